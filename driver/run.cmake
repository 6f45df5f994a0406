target_sources(morlaven_driver PRIVATE morlaven.cpp install.cpp)
