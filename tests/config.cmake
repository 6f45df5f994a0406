# config reader tests
morlaven_test(config_tests config_test.cpp)
