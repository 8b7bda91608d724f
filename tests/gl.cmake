# The desktop display system on a real X server: the OpenGL device against the software device,
# display modes, full-screen switching, device loss and the software fallback.
bex_add_test(test_gl_device SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_gl_device.cpp
             LIBS platform_desktop_display platform_gl platform_soft platform_common PkgConfig::SDL2 X11 LABELS realwindow)
target_include_directories(test_gl_device PRIVATE ${PROJECT_SOURCE_DIR}/platform/gl
                                                  ${CMAKE_CURRENT_SOURCE_DIR}/support)

# The OpenGL and the software device against each other on the same calls: formats, states,
# texel packing, DXT textures through D3DX.
bex_add_test(test_device_parity SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_device_parity.cpp
             LIBS platform_gl platform_soft platform_common PkgConfig::SDL2 LABELS realwindow)
target_include_directories(test_device_parity PRIVATE ${PROJECT_SOURCE_DIR}/platform/gl
                                                      ${CMAKE_CURRENT_SOURCE_DIR}/support)

# The game itself on a real X server: start-up log lines, Alt+Enter, device loss, refused switch.
foreach(script startup_log alt_enter)
  add_test(NAME realwindow_gl_${script}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/realwindow-gl/${script}.sh ${BEX_DIST_DIR})
  set_tests_properties(realwindow_gl_${script} PROPERTIES LABELS realwindow TIMEOUT 240
                       RUN_SERIAL TRUE)
endforeach()
