// The end-to-end test (filled in next).
