# console and screen-cell routines
target_sources(morlaven_screen PRIVATE cells.cpp console.cpp)
