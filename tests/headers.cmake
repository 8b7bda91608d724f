# The public headers compile cleanly under strict warnings beside a host's jpeglib.h and glib.h,
# included before them and after them. A build failure is the test's failure.
pkg_check_modules(GLIB IMPORTED_TARGET glib-2.0)
if(GLIB_FOUND)
  foreach(order first last)
    add_library(public_headers_host_${order} OBJECT headers/public_headers.cpp)
    target_link_libraries(public_headers_host_${order} PRIVATE bex bexsound_api PkgConfig::GLIB
                                                                  JPEG::JPEG)
    target_compile_options(public_headers_host_${order} PRIVATE -Wall -Wextra -Wshadow -Werror)
    if(order STREQUAL "first")
      target_compile_definitions(public_headers_host_${order} PRIVATE HOST_HEADERS_FIRST)
    endif()
  endforeach()
endif()
