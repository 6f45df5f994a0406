# screen tests
morlaven_test(screen_tests cells_test.cpp console_test.cpp)
