Skywhirl 7 placeholder module 3 of 3 (slot sw7_3, for the Ultrasound)
