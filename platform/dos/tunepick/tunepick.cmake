# TUNEPICK.COM, an 8086 program: trace_core runs the core's tunepick against
# a recording machine and writes its tables, GNU as assembles tunepick.s with
# the 8086's instruction set alone, ld.lld links it with com.ld like the
# other programs, and check_8086.py decodes the result on every build.
find_program(SKYWHIRL_GNU_AS NAMES x86_64-linux-gnu-as i686-linux-gnu-as as REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TUNEPICK_DIR ${DOS_DIR}/tunepick)
set(TUNEPICK_GENERATED ${SKYWHIRL_GENERATED_DIR}/tunepick)
file(MAKE_DIRECTORY ${TUNEPICK_GENERATED})
file(GLOB TUNEPICK_CORE_HEADERS CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tunepick/*.h ${PROJECT_SOURCE_DIR}/platform/*.h)

# A host program: the same clang, without the real-mode flags, linked by the
# compiler driver rather than by the .COM link rule.
add_custom_command(
  OUTPUT ${TUNEPICK_GENERATED}/trace_core
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror
          -I${PROJECT_SOURCE_DIR} -I${DOS_DIR}
          ${TUNEPICK_DIR}/trace_core.cpp ${CORE_TUNEPICK_SOURCES} -o ${TUNEPICK_GENERATED}/trace_core
  DEPENDS ${TUNEPICK_DIR}/trace_core.cpp ${CORE_TUNEPICK_SOURCES} ${TUNEPICK_CORE_HEADERS}
          ${DOS_DIR}/video_memory.h
  COMMENT "Building trace_core over the core's tunepick"
  VERBATIM)

add_custom_command(
  OUTPUT ${TUNEPICK_GENERATED}/tunepick_tables.inc
  COMMAND ${TUNEPICK_GENERATED}/trace_core ${TUNEPICK_GENERATED}/tunepick_tables.inc
  DEPENDS ${TUNEPICK_GENERATED}/trace_core
  COMMENT "Tracing the core's tunepick on every key"
  VERBATIM)

add_custom_command(
  OUTPUT ${TUNEPICK_GENERATED}/tunepick.o
  COMMAND ${SKYWHIRL_GNU_AS} --32 -I ${TUNEPICK_GENERATED} -I ${DOS_DIR}
          -o ${TUNEPICK_GENERATED}/tunepick.o ${TUNEPICK_DIR}/tunepick.s
  DEPENDS ${TUNEPICK_DIR}/tunepick.s ${TUNEPICK_GENERATED}/tunepick_tables.inc
          ${DOS_DIR}/no_memory_message.inc ${DOS_DIR}/stack_fill.inc
  VERBATIM)

# The stack is the same as before the program was rewritten, so that
# tests/e2e/test_dos_stack_depth.py keeps measuring it; a refusal (too little
# memory) ends with exit code 0, like every other path.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/tunepick.elf ${PROJECT_BINARY_DIR}/TUNEPICK.COM
  COMMAND ${SKYWHIRL_LLD} -m elf_i386 -T ${DOS_DIR}/com.ld --gc-sections --no-undefined
          --defsym=__stack_size=1024 --defsym=__refusal_exit_code=0
          ${TUNEPICK_GENERATED}/tunepick.o -o ${PROJECT_BINARY_DIR}/tunepick.elf
  COMMAND ${SKYWHIRL_OBJCOPY} -O binary ${PROJECT_BINARY_DIR}/tunepick.elf
          ${PROJECT_BINARY_DIR}/TUNEPICK.COM
  DEPENDS ${TUNEPICK_GENERATED}/tunepick.o ${DOS_DIR}/com.ld
  VERBATIM)

# Run on every build, like the size checks; either removes TUNEPICK.COM
# when it fails, so the next build makes it again.
add_custom_target(tunepick_size ALL
  COMMAND ${CMAKE_COMMAND} -DELF=${PROJECT_BINARY_DIR}/tunepick.elf
          -DCOM=${PROJECT_BINARY_DIR}/TUNEPICK.COM -DNM=${SKYWHIRL_NM}
          -DDISK_BUDGET=1024 -DMEMORY_BUDGET=4096 -P ${DOS_DIR}/check-size.cmake
  COMMAND ${Python3_EXECUTABLE} ${DOS_DIR}/check_8086.py
          ${PROJECT_BINARY_DIR}/tunepick.elf ${PROJECT_BINARY_DIR}/TUNEPICK.COM
  DEPENDS ${PROJECT_BINARY_DIR}/TUNEPICK.COM
  VERBATIM)
