// The emulated VGA's text memory is an ordinary array of the hosted PC.
#pragma once

#include <stdint.h>

typedef uint8_t VideoByte;
