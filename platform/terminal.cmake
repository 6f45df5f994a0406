# sources of the terminal service
