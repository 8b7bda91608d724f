# The desktop display system on a real X server: the OpenGL device against the software device,
# display modes, full-screen switching, device loss and the software fallback.
bex_add_test(test_gl_device SOURCES unit/test_gl_device.cpp
             LIBS platform_desktop_display platform_gl platform_soft platform_common
                  PkgConfig::SDL2 X11
             LABELS realwindow)
target_include_directories(test_gl_device PRIVATE ${PROJECT_SOURCE_DIR}/platform/gl)

# The OpenGL and the software device against each other on the same calls: formats, states,
# texel packing and unpacking, DXT textures through D3DX.
bex_add_test(test_device_parity SOURCES unit/test_device_parity.cpp
             LIBS platform_gl platform_soft platform_common PkgConfig::SDL2
             LABELS realwindow)
target_include_directories(test_device_parity PRIVATE ${PROJECT_SOURCE_DIR}/platform/gl)
