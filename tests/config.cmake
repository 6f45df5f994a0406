# config reader tests
