# Values the build hands to the core as generated headers.
file(READ ${PROJECT_SOURCE_DIR}/demo/SKYWHIRL.NFO SKYWHIRL_NFO_CONTENT HEX)
string(LENGTH "${SKYWHIRL_NFO_CONTENT}" SKYWHIRL_NFO_HEX_LENGTH)
math(EXPR SKYWHIRL_NFO_SIZE "${SKYWHIRL_NFO_HEX_LENGTH} / 2")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/demo/SKYWHIRL.NFO)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.h @ONLY)
set(SKYWHIRL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
