# The examples, each run from its script on the headless desktop; the frame it captures must
# match the committed reference (BEX_UPDATE_REFERENCES=1 ctest -L examples renews them).
add_executable(frame_check examples/frame_check.cpp)
target_include_directories(frame_check PRIVATE ${PROJECT_SOURCE_DIR}/platform/common)
target_link_libraries(frame_check PRIVATE platform_common)
set_target_properties(frame_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BEX_TEST_DIR})

get_property(examples GLOBAL PROPERTY BEX_EXAMPLES)
foreach(example ${examples})
  add_test(NAME example_${example}
           COMMAND frame_check $<TARGET_FILE:example_${example}>
                   ${CMAKE_CURRENT_SOURCE_DIR}/examples/${example}.script ${example}.png
                   ${CMAKE_CURRENT_SOURCE_DIR}/examples/${example}.png)
  set_tests_properties(example_${example} PROPERTIES LABELS examples TIMEOUT 120
                       ENVIRONMENT BEX_SOFT_THREADS=1)
endforeach()

# A desktop program without a display, and with a wrong script for the headless desktop: each
# ends at once with status 1 and one line saying why.
add_test(NAME desktop_refusals
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/examples/desktop_refusals.sh
                 $<TARGET_FILE:example_sprite>)
set_tests_properties(desktop_refusals PROPERTIES LABELS examples TIMEOUT 120)

# The engine installed and used from projects of their own (find_package, pkg-config,
# add_subdirectory). Sanitizer builds install libraries a plain consumer cannot link.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME consumer_projects
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/examples/consumer.sh ${PROJECT_SOURCE_DIR}
                   ${PROJECT_BINARY_DIR} $<TARGET_FILE:frame_check>)
  set_tests_properties(consumer_projects PROPERTIES LABELS examples TIMEOUT 900
                       ENVIRONMENT BEX_SOFT_THREADS=1)
endif()
