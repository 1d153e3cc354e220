// In real mode the program keeps FS = B800h for its whole run (crt0 loads it),
// and clang's address space 257 turns every access through this type into an
// FS-relative one, so the core reaches video memory through a near-looking
// pointer whose value is the offset into segment B800h.
#pragma once

#include <stdint.h>

typedef volatile uint8_t __attribute__((address_space(257))) VideoByte;
