# the window module pb_1
target_sources(morlaven_screen PRIVATE pb_1.cpp)
