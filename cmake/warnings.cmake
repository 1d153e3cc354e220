# Warnings for every target of ours, as errors.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Werror)

# Sanitizers for the hosted programs and the tests; never for real-mode code.
add_library(project_sanitize INTERFACE)
if(SKYWHIRL_SANITIZE)
  target_compile_options(project_sanitize INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_sanitize INTERFACE -fsanitize=address,undefined)
endif()

# The flags of the real-mode build. -fno-pic matters: Debian's clang builds
# position-independent code by default, which reaches globals through
# call/pop sequences that make no sense in a .COM file. -nostdlibinc keeps the
# host's libc headers out of reach, so only the compiler's own freestanding
# headers (stdint.h and friends) can be included.
set(SKYWHIRL_REAL_MODE_FLAGS
    -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -nostdlib
    -fno-pic -nostdlibinc -fno-asynchronous-unwind-tables)
