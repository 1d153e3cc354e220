// What setup's exit code tells the batch file that started it. Every part of
// setup that ends the program uses these.
#pragma once

#include <stdint.h>

// The options file is written and complete: the demo may start with it.
constexpr uint8_t EXIT_DEMO_MAY_RUN = 0;
// The demo must not start: a quit, the help text, a refused check, a missing
// info file, or no room for the options file.
constexpr uint8_t EXIT_DO_NOT_RUN = 1;
