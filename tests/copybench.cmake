# The copy benchmark (not a CTest test): `cmake --build <dir> --target
# copybench` runs tests/bench/copybench.sh on the program and prints figures.
add_custom_target(copybench
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/bench/copybench.sh
          $<TARGET_FILE:morlaven> ${CMAKE_BINARY_DIR}
  DEPENDS morlaven
  USES_TERMINAL
  COMMENT "Copy benchmark: the program headless and on tmux against cp")
