morlaven_test(driver_tests percentage_test.cpp)

# Whole runs of the real program.
add_library(morlaven_e2e STATIC e2e_support.cpp)
target_compile_definitions(morlaven_e2e PUBLIC MORLAVEN_BINARY="$<TARGET_FILE:morlaven>")
add_dependencies(morlaven_e2e morlaven)

morlaven_test(run_tests run_test.cpp install_test.cpp)
target_link_libraries(run_tests PRIVATE morlaven_e2e)

morlaven_script_test(fatal_tmux fatal_tmux.sh)
