Skywhirl 7 placeholder module 1 of 3 (slot sw7_1)
