target_sources(morlaven_platform PRIVATE error.cpp)
