# date services and field lookup
target_sources(morlaven_calendar PRIVATE dates.cpp fields.cpp)
