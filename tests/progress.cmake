# progress display, error report and whole runs, in-process
morlaven_test(progress_tests progress_test.cpp report_test.cpp)
