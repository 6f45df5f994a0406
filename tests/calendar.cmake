# calendar tests
morlaven_test(calendar_tests calendar_tests.cpp)
