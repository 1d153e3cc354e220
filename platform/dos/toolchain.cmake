# Cross build of the real-mode .COM programs with the host's clang: the code
# is 16-bit (-m16), linked by ld.lld with platform/dos/com.ld at 100h.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
# The compiler checks must not try to link a host program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(SKYWHIRL_DOS ON CACHE BOOL "Build the real DOS programs" FORCE)
