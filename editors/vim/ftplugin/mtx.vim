" Settings for MIDI text buffers: comments run from '#' to the end of a line
" (one after a statement ends it, as the line end would; only after hex data
" does it carry the data on to the next line, so such a comment goes on a line of its own).
" :make compiles the buffer's file (the bytes go nowhere) and lists mtxasm's
" messages: "N: text" and "Error: text at line N" jump to line N, the token
" line "*** ... ***" after the first form is left out.
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=#\ %s comments=:#
setlocal makeprg=mtxasm\ %:S\ /dev/null
setlocal errorformat=Error:\ %m\ at\ line\ %l,%l:\ %m,%-G***\ %.%#\ ***
let b:undo_ftplugin = 'setlocal commentstring< comments< makeprg< errorformat<'
