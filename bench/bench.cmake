# The benchmarks' programs (make bench runs them through bench/run.py).
find_package(Threads REQUIRED)

# setup on a pseudo-terminal, timed; the linker routes write(2) through its
# counter.
add_executable(bench_pacing ${PROJECT_SOURCE_DIR}/bench/pacing.cpp)
target_link_libraries(bench_pacing PRIVATE core_setup hosted_terminal hosted_machine
                      Threads::Threads)
target_link_options(bench_pacing PRIVATE -Wl,--wrap=write)

# The core on a PC of almost no cost of its own, for callgrind's counts.
add_executable(bench_frames ${PROJECT_SOURCE_DIR}/bench/frames.cpp ${CORE_SETUP_SOURCES})
target_include_directories(bench_frames PRIVATE ${CORE_INCLUDE_DIRS}
                           ${PROJECT_SOURCE_DIR}/platform/hosted)
target_link_libraries(bench_frames PRIVATE project_warnings)
