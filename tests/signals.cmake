# Whole runs of the real program signalled mid-copy, and on a real terminal.
add_library(morlaven_realrun STATIC realrun_support.cpp)
target_compile_definitions(morlaven_realrun PUBLIC
  MORLAVEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The snapshot reader and the binary's path (and the binary built first)
# come from the headless harness; the shell check reports through GoogleTest.
target_link_libraries(morlaven_realrun PUBLIC morlaven_e2e GTest::gtest)

morlaven_test(signal_tests signals_test.cpp program_tmux_test.cpp)
target_link_libraries(signal_tests PRIVATE morlaven_realrun)
