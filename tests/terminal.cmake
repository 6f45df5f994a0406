# terminal tests: presenter, keyboard, snapshots and signals in-process
morlaven_test(terminal_tests terminal_test.cpp)
target_link_libraries(terminal_tests PRIVATE util)

# The probe for the real-terminal checks in tmux.
add_executable(present_probe present_probe.cpp)
target_link_libraries(present_probe PRIVATE morlaven_driver)

# What a user sees on a real terminal (tmux), and the terminal after signals.
morlaven_script_test(terminal_tmux terminal_tmux.sh $<TARGET_FILE:present_probe>)
set_tests_properties(terminal_tmux PROPERTIES TIMEOUT 120)
