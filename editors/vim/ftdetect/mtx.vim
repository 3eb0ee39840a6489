" MIDI text files (mtxdis output, mtxasm input) end in .mtx.
autocmd BufRead,BufNewFile *.mtx setfiletype mtx
