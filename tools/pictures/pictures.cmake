# The tools that take the README's pictures (make pictures runs them).
set(PICTURE_TOOLS_DIR ${PROJECT_SOURCE_DIR}/tools/pictures)

add_executable(setup_pictures ${PICTURE_TOOLS_DIR}/setup_pictures.cpp)
target_link_libraries(setup_pictures PRIVATE core_setup hosted_picture hosted_scripted hosted_machine)

add_executable(tunepick_pictures ${PICTURE_TOOLS_DIR}/tunepick_pictures.cpp)
target_link_libraries(tunepick_pictures PRIVATE core_tunepick hosted_picture hosted_scripted
                      hosted_machine)
