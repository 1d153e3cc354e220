# Pictures of the emulated display (hosted build only): the font taken from
# the system at build time, the renderer, the PNG writer, the camera, and
# the picture scaled for a screen.

set(SKYWHIRL_CONSOLE_FONT /usr/share/consolefonts/default8x16.psf.gz CACHE FILEPATH
    "8x16 PSF1 console font in code page 437 order (Debian package console-data)")

find_package(ZLIB)
if(NOT ZLIB_FOUND)
  message(FATAL_ERROR "The picture library needs zlib: install zlib1g-dev (make build-deps does)")
endif()
if(NOT EXISTS ${SKYWHIRL_CONSOLE_FONT})
  message(FATAL_ERROR "No console font at ${SKYWHIRL_CONSOLE_FONT}: install console-data "
                      "(make build-deps does) or point SKYWHIRL_CONSOLE_FONT at another 8x16 PSF1 font")
endif()

set(PICTURE_DIR ${PROJECT_SOURCE_DIR}/platform/hosted/picture)
set(PICTURE_FONT_HEADER ${PROJECT_BINARY_DIR}/picture/vga_font.h)

add_executable(fontgen ${PICTURE_DIR}/fontgen.cpp)
target_link_libraries(fontgen PRIVATE project_warnings ZLIB::ZLIB)

add_custom_command(
  OUTPUT ${PICTURE_FONT_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/picture
  COMMAND fontgen ${SKYWHIRL_CONSOLE_FONT} ${PICTURE_FONT_HEADER}
  DEPENDS fontgen ${SKYWHIRL_CONSOLE_FONT}
  COMMENT "Taking the VGA font from ${SKYWHIRL_CONSOLE_FONT}"
  VERBATIM)

add_library(hosted_picture STATIC
  ${PICTURE_DIR}/vga_picture.cpp ${PICTURE_DIR}/png.cpp ${PICTURE_DIR}/camera.cpp
  ${PICTURE_DIR}/scaling.cpp ${PICTURE_FONT_HEADER})
target_include_directories(hosted_picture PRIVATE ${PROJECT_BINARY_DIR})
target_link_libraries(hosted_picture PUBLIC hosted_machine ZLIB::ZLIB)
