# sources of the display service
