" Settings for MIDI text buffers: comments run from '#' to the end of a line
" (one after a statement ends it, as the line end would; only after hex data
" does it carry the data on to the next line, so such a comment goes on a line of its own).
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=#\ %s comments=:#
let b:undo_ftplugin = 'setlocal commentstring< comments<'
