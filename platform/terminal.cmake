# The terminal presenter, keyboard and timer, snapshots and signals.
target_sources(morlaven_platform PRIVATE signals.cpp cp437.cpp terminal.cpp
                                         keyboard.cpp snapshot.cpp)
