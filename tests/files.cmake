# files
morlaven_test(files_tests names_test.cpp files_test.cpp replacement_test.cpp
              host_faults_test.cpp)
# The probe works through the file services in a process of its own.
add_executable(files_probe files_probe.cpp)
target_link_libraries(files_probe PRIVATE morlaven_driver)
target_compile_definitions(files_tests
                           PRIVATE FILES_PROBE="$<TARGET_FILE:files_probe>")
add_dependencies(files_tests files_probe)
