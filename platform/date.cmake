target_sources(morlaven_platform PRIVATE date.cpp)
