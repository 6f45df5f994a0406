# the window module pb_1
