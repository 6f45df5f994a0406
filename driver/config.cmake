# config
target_sources(morlaven_driver PRIVATE config.cpp)
