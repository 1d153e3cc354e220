# The page build: the core and the emulated PC compiled to WebAssembly with
# Emscripten, one module holding both programs, and the page around it.
# make web configures it with the `web` preset and copies the page's files to
# build/web/.

set(CORE_INCLUDE_DIRS ${PROJECT_SOURCE_DIR} ${SKYWHIRL_GENERATED_DIR})
set(WEB_DIR ${PROJECT_SOURCE_DIR}/platform/hosted/web)
set(PICTURE_DIR ${PROJECT_SOURCE_DIR}/platform/hosted/picture)

set(SKYWHIRL_CONSOLE_FONT /usr/share/consolefonts/default8x16.psf.gz CACHE FILEPATH
    "8x16 PSF1 console font in code page 437 order (Debian package console-data)")
if(NOT EXISTS ${SKYWHIRL_CONSOLE_FONT})
  message(FATAL_ERROR "No console font at ${SKYWHIRL_CONSOLE_FONT}: install console-data")
endif()

# The font tool runs at build time on this machine, so it is compiled by the
# machine's own compiler, not by Emscripten.
find_program(SKYWHIRL_BUILD_MACHINE_CXX NAMES clang++ c++ g++ REQUIRED)
set(WEB_FONTGEN ${PROJECT_BINARY_DIR}/fontgen)
set(PICTURE_FONT_HEADER ${PROJECT_BINARY_DIR}/picture/vga_font.h)
add_custom_command(
  OUTPUT ${WEB_FONTGEN}
  COMMAND ${SKYWHIRL_BUILD_MACHINE_CXX} -std=c++17 -O1 -Wall -Wextra -Werror
          ${PICTURE_DIR}/fontgen.cpp -o ${WEB_FONTGEN} -lz
  DEPENDS ${PICTURE_DIR}/fontgen.cpp
  COMMENT "Building the font tool for this machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${PICTURE_FONT_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/picture
  COMMAND ${WEB_FONTGEN} ${SKYWHIRL_CONSOLE_FONT} ${PICTURE_FONT_HEADER}
  DEPENDS ${WEB_FONTGEN} ${SKYWHIRL_CONSOLE_FONT}
  COMMENT "Taking the VGA font from ${SKYWHIRL_CONSOLE_FONT}"
  VERBATIM)

# The emulated PC as the other hosted builds have it, with the few POSIX
# calls Emscripten's libc lacks declared (and given) by the page's own
# sources.
file(GLOB WEB_MACHINE_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/platform/hosted/*.cpp ${PROJECT_SOURCE_DIR}/platform/hosted/pc/*.cpp)
add_library(web_machine STATIC ${WEB_MACHINE_SOURCES} ${PICTURE_DIR}/vga_picture.cpp
                               ${PICTURE_FONT_HEADER})
target_include_directories(web_machine PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/hosted
                                              ${PROJECT_BINARY_DIR})
target_compile_options(web_machine PRIVATE -include ${WEB_DIR}/posix_extras.h)
target_link_libraries(web_machine PUBLIC project_warnings)

# Both programs live in one module, so that the page loads one runtime; each
# program's entry gets a name of its own when it is compiled for it.
function(add_web_core name entry)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${CORE_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/platform/hosted)
  target_compile_definitions(${name} PRIVATE programMain=${entry})
  target_link_libraries(${name} PUBLIC project_warnings)
endfunction()
add_web_core(web_core_setup setupProgramMain ${CORE_SETUP_SOURCES})
add_web_core(web_core_tunepick tunepickProgramMain ${CORE_TUNEPICK_SOURCES})

file(GLOB WEB_FRONT_END_SOURCES CONFIGURE_DEPENDS ${WEB_DIR}/*.cpp)
list(APPEND WEB_FRONT_END_SOURCES ${PROJECT_SOURCE_DIR}/platform/hosted/text/cp437.cpp)
add_executable(skywhirl_pc ${WEB_FRONT_END_SOURCES})
target_link_libraries(skywhirl_pc PRIVATE web_core_setup web_core_tunepick web_machine)
set_target_properties(skywhirl_pc PROPERTIES OUTPUT_NAME skywhirl-pc SUFFIX ".js"
                                             RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/page)
# ASYNCIFY turns the machine's waits into returns to the browser's event
# loop; MODULARIZE gives one fresh PC for every run of a program.
target_link_options(skywhirl_pc PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sASYNCIFY_IMPORTS=waitInPage
  -sMODULARIZE=1 -sEXPORT_NAME=createPc -sENVIRONMENT=web
  -sINITIAL_MEMORY=33554432 -sTOTAL_STACK=1048576
  -sFORCE_FILESYSTEM=1
  -sEXPORTED_RUNTIME_METHODS=FS,HEAPU8,UTF8ToString,stringToUTF8,lengthBytesUTF8
  -sEXPORTED_FUNCTIONS=_main,_malloc,_free)

# The demo folder the page starts from, and the page's own files beside the
# module.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB WEB_DEMO_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/demo/*)
set(WEB_SHIPPED_FOLDER ${PROJECT_BINARY_DIR}/page/shipped-folder.js)
add_custom_command(
  OUTPUT ${WEB_SHIPPED_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/page
  COMMAND ${Python3_EXECUTABLE} ${WEB_DIR}/pack_folder.py ${PROJECT_SOURCE_DIR}/demo ${WEB_SHIPPED_FOLDER}
  DEPENDS ${WEB_DIR}/pack_folder.py ${WEB_DEMO_FILES}
  COMMENT "Packing the demo folder for the page"
  VERBATIM)
set(WEB_PAGE_SOURCES ${WEB_DIR}/index.html ${WEB_DIR}/page.js ${WEB_DIR}/disk.js)
set(WEB_PAGE_COPIES)
foreach(source ${WEB_PAGE_SOURCES})
  get_filename_component(name ${source} NAME)
  list(APPEND WEB_PAGE_COPIES ${PROJECT_BINARY_DIR}/page/${name})
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/page/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/page/${name}
    DEPENDS ${source}
    VERBATIM)
endforeach()
add_custom_target(web_page ALL DEPENDS ${WEB_SHIPPED_FOLDER} ${WEB_PAGE_COPIES} skywhirl_pc)
