# The real DOS build: SETUP.COM and TUNEPICK.COM from the same core as the
# hosted programs, over platform/dos. Both land in the build folder's top,
# next to their ELF files (kept for disassembly and the symbol table).
enable_language(ASM)

find_program(SKYWHIRL_LLD ld.lld REQUIRED)
find_program(SKYWHIRL_OBJCOPY NAMES llvm-objcopy objcopy REQUIRED)
find_program(SKYWHIRL_NM NAMES llvm-nm nm REQUIRED)

set(DOS_DIR ${PROJECT_SOURCE_DIR}/platform/dos)

# Sections per function and datum, so that the linker keeps only what a
# program reaches: TUNEPICK.COM has a budget of one kilobyte.
set(DOS_COMPILE_FLAGS ${SKYWHIRL_REAL_MODE_FLAGS}
    -Oz -ffunction-sections -fdata-sections -fno-stack-protector)

function(add_dos_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE
    ${PROJECT_SOURCE_DIR} ${SKYWHIRL_GENERATED_DIR} ${DOS_DIR})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${DOS_COMPILE_FLAGS}> $<$<COMPILE_LANGUAGE:ASM>:-m16>)
  target_link_libraries(${name} PRIVATE project_warnings)
endfunction()

add_dos_objects(dos_platform
  ${DOS_DIR}/crt0.S ${DOS_DIR}/interrupt_entry.S ${DOS_DIR}/platform.cpp ${DOS_DIR}/runtime.cpp)
add_dos_objects(dos_core_setup ${CORE_SETUP_SOURCES})
add_dos_objects(dos_core_tunepick ${CORE_TUNEPICK_SOURCES})

set(CMAKE_CXX_LINK_EXECUTABLE "${SKYWHIRL_LLD} <LINK_FLAGS> <OBJECTS> -o <TARGET>")

# name: the program (SETUP makes SETUP.COM); core: its object library;
# stack: bytes of stack; refusal: the exit code when the machine cannot run
# it at all; disk/memory: budgets in bytes (memory counts everything from
# 100h to the top of the stack).
function(add_com_program name core stack refusal disk memory)
  string(TOLOWER ${name} lower)
  add_executable(${lower}.elf $<TARGET_OBJECTS:dos_platform> $<TARGET_OBJECTS:${core}>)
  set_target_properties(${lower}.elf PROPERTIES
    LINKER_LANGUAGE CXX
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    LINK_DEPENDS ${DOS_DIR}/com.ld)
  target_link_options(${lower}.elf PRIVATE
    -m elf_i386 -T ${DOS_DIR}/com.ld --gc-sections --no-undefined
    --defsym=__stack_size=${stack} --defsym=__refusal_exit_code=${refusal})
  add_custom_command(TARGET ${lower}.elf POST_BUILD
    COMMAND ${SKYWHIRL_OBJCOPY} -O binary $<TARGET_FILE:${lower}.elf> ${PROJECT_BINARY_DIR}/${name}.COM
    VERBATIM)
  # Runs on every build, so that the sizes are always in its output.
  add_custom_target(${lower}_size ALL
    COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${lower}.elf> -DCOM=${PROJECT_BINARY_DIR}/${name}.COM
            -DNM=${SKYWHIRL_NM} -DDISK_BUDGET=${disk} -DMEMORY_BUDGET=${memory}
            -P ${DOS_DIR}/check-size.cmake
    VERBATIM)
  add_dependencies(${lower}_size ${lower}.elf)
endfunction()

# Stacks: tests/e2e/test_dos_stack_depth.py measures every path of both
# programs in DOSBox and wants each within half of its stack (the texts of
# up to 255 bytes that the core passes and keeps by value take the most).
add_com_program(SETUP dos_core_setup 8192 1 40960 61440)

# TUNEPICK.COM is 8086 code, made from the core's tunepick by its own rules;
# the core's tunepick is still compiled above with the real-mode flags, so
# that it stays freestanding.
include(${DOS_DIR}/tunepick/tunepick.cmake)

# A program of the end-to-end tests, never shipped: it ends with interrupt
# vectors still pointing at itself (tests/e2e/test_dos_vectors.py).
add_dos_objects(dos_test_hook_and_exit ${PROJECT_SOURCE_DIR}/tests/e2e/dos/hook_and_exit.cpp)
add_com_program(HOOKEXIT dos_test_hook_and_exit 1024 0 4096 8192)

# A program of the end-to-end tests, never shipped, built for both platforms:
# it writes its command tail (tests/e2e/test_command_tail.py).
add_dos_objects(dos_test_tail_dump ${PROJECT_SOURCE_DIR}/tests/e2e/dos/tail_dump.cpp)
add_com_program(TAILDUMP dos_test_tail_dump 1024 0 4096 8192)
