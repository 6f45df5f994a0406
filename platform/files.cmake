# sources of the files service
target_sources(morlaven_platform PRIVATE dos_files.cpp)
