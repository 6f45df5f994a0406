# sources of the files service
