# terminal tests
