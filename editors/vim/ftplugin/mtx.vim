" Settings for MIDI text buffers: comments run from '#' to the end of a line
" (on lines of their own: a comment after a statement joins it to the next line).
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=#\ %s comments=:#
let b:undo_ftplugin = 'setlocal commentstring< comments<'
