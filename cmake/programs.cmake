# Shared link settings of the two programs.
function(mtx_program target)
  if(MTX_STATIC)
    # A static binary starts in a fraction of the time of one that loads the
    # shared C++ runtime; batch conversions start thousands of processes.
    target_link_options(${target} PRIVATE -static)
  endif()
  # TEMPORARY: the old place in the build tree, for scripts not yet moved.
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${CMAKE_COMMAND} -E create_symlink
    $<TARGET_FILE:${target}> ${CMAKE_CURRENT_BINARY_DIR}/${target})
endfunction()
