# files tests
