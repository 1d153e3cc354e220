# Prints the size of a .COM program on disk and in memory and fails the
# build, removing the file, when either is over its budget.
file(SIZE ${COM} disk)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-fA-F]+) [A-Za-z] __stack_top" found "${symbols}")
if(NOT found)
  message(FATAL_ERROR "${ELF} has no __stack_top")
endif()
math(EXPR memory "0x${CMAKE_MATCH_1} - 0x100")
get_filename_component(program ${COM} NAME)
message(STATUS "${program}: ${disk} bytes on disk (budget ${DISK_BUDGET}), "
               "${memory} bytes in memory with .bss and stack (budget ${MEMORY_BUDGET})")
if(disk GREATER DISK_BUDGET OR memory GREATER MEMORY_BUDGET)
  file(REMOVE ${COM})
  message(FATAL_ERROR "${program} is over its budget")
endif()
