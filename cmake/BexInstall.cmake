# Installing the engine: headers under include/bex/, the libraries and the sound library, the
# tools, a CMake package (find_package(Bex) gives Bex::engine and the parts below) and bex.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed names of the libraries: target, package name (Bex::...), file name.
set(BEX_INSTALLED_LIBRARIES
    bex core bex
    platform_common platform bex_platform
    platform_soft soft bex_soft
    platform_headless headless bex_headless
    platform_scripted scripted bex_scripted
    platform_sdl sdl bex_sdl
    platform_gl gl bex_gl
    platform_screen screen bex_screen
    platform_desktop_display desktop_display bex_desktop_display
    platform_desktop desktop bex_desktop)
set(BEX_INSTALLED_TARGETS bex_engine bexbass)
# A platform installs the backends it builds.
while(BEX_INSTALLED_LIBRARIES)
  list(POP_FRONT BEX_INSTALLED_LIBRARIES target export_name file_name)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name}
                                               OUTPUT_NAME ${file_name})
    list(APPEND BEX_INSTALLED_TARGETS ${target})
  endif()
endwhile()
if(BEX_TOOLS)
  list(APPEND BEX_INSTALLED_TARGETS bexpack bexfont)
endif()

set(BEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Bex)
install(TARGETS ${BEX_INSTALLED_TARGETS} EXPORT BexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT BexTargets NAMESPACE Bex:: DESTINATION ${BEX_CMAKE_DIR})

file(GLOB BEX_ENGINE_HEADERS ${PROJECT_SOURCE_DIR}/engine/*.h)
install(FILES ${BEX_ENGINE_HEADERS} ${PROJECT_BINARY_DIR}/engine/include/bexVersion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bex)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bex)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/BexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/BexConfig.cmake
                              INSTALL_DESTINATION ${BEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BexConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/BexConfig.cmake ${PROJECT_BINARY_DIR}/BexConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/BexFunctions.cmake
        DESTINATION ${BEX_CMAKE_DIR})

if(NOT WIN32)
  # bex.pc finds the prefix from its own place, so an installed tree may be moved.
  file(RELATIVE_PATH BEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/bex.pc.in ${PROJECT_BINARY_DIR}/bex.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/bex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
