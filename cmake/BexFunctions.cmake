# bex_add_game(TARGET): makes an executable a Bex game. It links Bex::engine (the engine with
# the desktop backends) and copies the sound library next to the executable after every build,
# where the engine looks for it; without it the game runs silent.
function(bex_add_game target)
  target_link_libraries(${target} PRIVATE Bex::engine)
  if(TARGET Bex::sound)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Bex::sound>
                               $<TARGET_FILE_DIR:${target}>
                       VERBATIM)
  endif()
endfunction()
