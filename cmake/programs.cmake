# Shared link settings of the two programs.
function(mtx_program target)
  if(MTX_STATIC)
    # A static binary starts in a fraction of the time of one that loads the
    # shared C++ runtime; batch conversions start thousands of processes.
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
