# files
target_sources(morlaven_driver PRIVATE files.cpp)
