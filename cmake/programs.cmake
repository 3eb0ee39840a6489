# Shared link settings of the programs.
function(mtx_program target)
  # Unused functions dropped (everything is built a function per section):
  # less of the static binary lies between the functions a run calls, and
  # fewer of the 64 KiB windows the kernel maps at each page fault count into
  # peak memory (bench/'s mixed listing: mtxasm 840 KiB instead of 1040).
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(MTX_STATIC)
    # A static binary starts in a fraction of the time of one that loads the
    # shared C++ runtime; batch conversions start thousands of processes.
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
