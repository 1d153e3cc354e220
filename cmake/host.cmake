# The hosted build: the core over the emulated PC on Linux, and the tests.

set(CORE_INCLUDE_DIRS ${PROJECT_SOURCE_DIR} ${SKYWHIRL_GENERATED_DIR})

function(add_core_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${CORE_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/platform/hosted)
  target_link_libraries(${name} PUBLIC project_warnings project_sanitize)
endfunction()

add_core_objects(core_setup ${CORE_SETUP_SOURCES})
add_core_objects(core_tunepick ${CORE_TUNEPICK_SOURCES})

# Every core file once more with the real-mode flags, so that nothing hosted
# (a libc call, a host header, an exception) creeps into the core unnoticed.
add_library(core_real_mode_check OBJECT ${CORE_SETUP_SOURCES} ${CORE_TUNEPICK_SOURCES})
target_include_directories(core_real_mode_check PRIVATE
  ${CORE_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/platform/dos)
target_compile_options(core_real_mode_check PRIVATE ${SKYWHIRL_REAL_MODE_FLAGS})
target_link_libraries(core_real_mode_check PRIVATE project_warnings)

# The emulated PC.
file(GLOB HOSTED_MACHINE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/hosted/pc/*.cpp)
# Pacing by the host's clock, for the front ends people watch.
list(APPEND HOSTED_MACHINE_SOURCES ${PROJECT_SOURCE_DIR}/platform/hosted/pacing.cpp)
file(GLOB HOSTED_TERMINAL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/hosted/terminal/*.cpp)
file(GLOB HOSTED_SCRIPTED_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/hosted/scripted/*.cpp)

add_library(hosted_machine STATIC ${HOSTED_MACHINE_SOURCES})
target_include_directories(hosted_machine PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/hosted)
target_link_libraries(hosted_machine PUBLIC project_warnings project_sanitize)

# Code page 437 and UTF-8, for every front end that meets the host's text.
add_library(hosted_text STATIC ${PROJECT_SOURCE_DIR}/platform/hosted/text/cp437.cpp)
target_link_libraries(hosted_text PUBLIC hosted_machine)

add_library(hosted_terminal STATIC ${HOSTED_TERMINAL_SOURCES})
target_link_libraries(hosted_terminal PUBLIC hosted_machine hosted_text)

add_library(hosted_scripted STATIC ${HOSTED_SCRIPTED_SOURCES})
target_link_libraries(hosted_scripted PUBLIC hosted_machine)

# Keys by position (USB usages and the web's names) for the front ends that
# know where a key sits.
add_library(hosted_keys STATIC ${PROJECT_SOURCE_DIR}/platform/hosted/key_positions.cpp)
target_link_libraries(hosted_keys PUBLIC hosted_machine hosted_text)

include(platform/hosted/picture/picture.cmake)
include(tools/pictures/pictures.cmake)

function(add_hosted_program name core)
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${core} hosted_terminal hosted_machine)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

add_hosted_program(setup core_setup)
add_hosted_program(tunepick core_tunepick)

# A program of the end-to-end tests, never shipped, built for both platforms:
# it writes its command tail (tests/e2e/test_command_tail.py).
add_core_objects(test_tail_dump ${PROJECT_SOURCE_DIR}/tests/e2e/dos/tail_dump.cpp)
add_hosted_program(taildump test_tail_dump)

# The window front end, where SDL2 is found (Debian: libsdl2-dev): the same
# programs showing the VGA's real picture.
find_package(SDL2 QUIET)
if(SDL2_FOUND)
  file(GLOB HOSTED_WINDOW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/hosted/window/*.cpp)
  list(FILTER HOSTED_WINDOW_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  add_library(hosted_window STATIC ${HOSTED_WINDOW_SOURCES})
  # Xlib for what SDL leaves out: the window's class, and its background
  # painted by the X server.
  find_package(X11 REQUIRED)
  target_link_libraries(hosted_window PUBLIC hosted_keys hosted_text hosted_picture hosted_machine
                        SDL2::SDL2 X11::X11)
  foreach(program setup tunepick)
    add_executable(${program}-window ${PROJECT_SOURCE_DIR}/platform/hosted/window/main.cpp)
    target_link_libraries(${program}-window PRIVATE core_${program} hosted_window)
    target_compile_definitions(${program}-window PRIVATE SKYWHIRL_WINDOW_PROGRAM="${program}")
    set_target_properties(${program}-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  endforeach()
else()
  message(STATUS "No SDL2 (Debian: libsdl2-dev): setup-window and tunepick-window are not built")
endif()

include(bench/bench.cmake)

enable_testing()
add_subdirectory(tests)

# The fuzz targets need the sanitizers' runtime and clang's libFuzzer.
if(SKYWHIRL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_subdirectory(fuzz)
endif()

target_link_libraries(test_picture PRIVATE hosted_picture ZLIB::ZLIB)
target_compile_definitions(test_picture PRIVATE SKYWHIRL_CONSOLE_FONT="${SKYWHIRL_CONSOLE_FONT}")
