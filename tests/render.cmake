# The frame that the Windows build's Wine test compares its Direct3D 8 frame with:
# render_scene on the software device (the program is tests/windows/render_scene.cpp).
add_executable(render_scene windows/render_scene.cpp)
target_link_libraries(render_scene PRIVATE bex platform_headless platform_soft)
target_include_directories(render_scene PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support
                                                ${CMAKE_CURRENT_SOURCE_DIR}/support/headless)
set_target_properties(render_scene PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BEX_TEST_DIR})
