# date services and field lookup
