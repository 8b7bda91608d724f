# The real programs in real windows: each script starts an X server of its own (Xvfb) through
# realwindow/lib.sh, runs a copy of dist/ and plays it with xdotool, and looks at screenshots and
# the log. Real windows run one at a time: a loaded machine makes their timing unreliable.
# Screenshots are kept in test-artifacts/realwindow-<script>/ next to dist/.
if(TARGET zelgame)
  foreach(script zelgame_window game_play game_from_anywhere startup_log alt_enter)
    add_test(NAME realwindow_${script}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/realwindow/${script}.sh ${BEX_DIST_DIR})
    set_tests_properties(realwindow_${script} PROPERTIES LABELS realwindow TIMEOUT 240
                         RUN_SERIAL TRUE)
  endforeach()
endif()
