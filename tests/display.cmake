# display tests
morlaven_test(display_tests display_test.cpp)
