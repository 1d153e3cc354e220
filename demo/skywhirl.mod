Skywhirl 7 placeholder module 2 of 3 (slot sw7_2)
