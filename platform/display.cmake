# sources of the display service
target_sources(morlaven_platform PRIVATE display.cpp)
