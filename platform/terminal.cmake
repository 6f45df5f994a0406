target_sources(morlaven_platform PRIVATE signals.cpp)
