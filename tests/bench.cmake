# bench tests
if(benchmark_FOUND)
  # Not a CTest test: run build/tests/files_bench by hand for the figures.
  add_executable(files_bench files_bench.cpp)
  target_link_libraries(files_bench PRIVATE morlaven_driver benchmark::benchmark)
endif()
