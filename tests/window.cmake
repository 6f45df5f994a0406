# window tests
morlaven_test(window_tests window_test.cpp)
