# console and screen-cell routines
