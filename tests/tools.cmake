# The tools: the font generator and the pack builder.
bex_add_test(test_tool_bexfont SOURCES unit/test_tool_bexfont.cpp LIBS PNG::PNG PkgConfig::FREETYPE
             LABELS tools)
add_dependencies(test_tool_bexfont bexfont)
bex_add_test(test_tool_bexpack SOURCES unit/test_tool_bexpack.cpp LIBS bex ZLIB::ZLIB LABELS tools)
add_dependencies(test_tool_bexpack bexpack)
