" Vim syntax file for MIDI text (.mtx), as mtxdis prints it and mtxasm reads
" it: keywords, time prefixes, note names, numbers, strings, hex data and
" comments. Filetype detection is in ftdetect/mtx.vim.
" Installed under /usr/share/vim/vimfiles; from a source tree, add editors/vim
" to 'runtimepath' (mtxtext(5), FILES).

if exists('b:current_syntax')
  finish
endif

syntax case ignore

" SAME KEYWORDS: the keywords below are those of the scanner's table
" (compiler/scanner.cpp).

" Numbers: decimal, 0x hexadecimal and dollar numerals ($ then 1-8 or A-H).
syntax match mtxNumber /[-+]\=\<\d\+\>/
syntax match mtxNumber /\<0x\x\+\>/
syntax match mtxNumber /\$[1-8a-h]\+\>/

" A note letter, an optional sharp (# +) or flat (b -), and the octave.
syntax match mtxNote /\<[a-g][#+b-]\=\d\+\>/

" The time at the start of an event line: ticks or measure:beat:tick.
syntax match mtxTime /^\s*[-+]\=\d\+\%([:/][-+]\=\d\+[:/][-+]\=\d\+\)\=\ze\%(\s\|$\)/

syntax keyword mtxStructure MFile MTrk TrkEnd
syntax keyword mtxStatement On Off PoPr PolyPr Par Param PrCh ProgCh ChPr ChanPr Pb
syntax keyword mtxStatement SysEx Arb Meta SeqNr Tempo SMPTE TimeSig KeySig SeqSpec
syntax keyword mtxType Text Copyright SeqName TrkName InstrName Lyric Marker Cue
syntax keyword mtxType minor major
" Argument keywords end at their '=' whatever follows (ch=10).
syntax match mtxArgument /\<\%(ch\|n\|note\|v\|val\|vol\|c\|con\|p\|prog\)=/

" Event data after SysEx, Arb, SeqSpec and Meta <type> (not Meta TrkEnd): hex
" bytes to the end of the line, going on after a continuation backslash or a
" comment. Data that are a string are a string: after it a comment ends the line.
syntax region mtxData start=/\%(\<\%(sysex\|arb\|seqspec\)\)\@<=\s\%(\s*"\)\@!/
      \ start=/\%(\<meta\s\+\%(trkend\>\)\@!\S\+\)\@<=\s\%(\s*"\)\@!/
      \ skip=/\\\s*$\|#.*$/ end=/$/ keepend
      \ contains=mtxHexByte,mtxString,mtxComment,mtxContinuation
syntax match mtxHexByte /\x\x\=/ contained

" Strings: escapes \0 \n \r \t \xhh and backslash-anything; an escaped line
" end continues the string, a bare one ends it.
syntax region mtxString start=/"/ skip=/\\\\\|\\"\|\\$/ end=/"/ end=/$/ contains=mtxEscape
" The escaped line end is left to the skip pattern, so that the string goes on.
syntax match mtxEscape /\\\%(x\x\x\=\|.\)/ contained

syntax match mtxContinuation /\\\s*$/
" Last, so that a number sign inside a note name (c#5) stays with the note.
syntax match mtxComment /#.*$/ contains=@Spell

highlight default link mtxStructure Structure
highlight default link mtxStatement Statement
highlight default link mtxType Type
highlight default link mtxArgument Identifier
highlight default link mtxTime Label
highlight default link mtxNote Constant
highlight default link mtxNumber Number
highlight default link mtxHexByte Number
highlight default link mtxString String
highlight default link mtxEscape SpecialChar
highlight default link mtxContinuation Special
highlight default link mtxComment Comment

let b:current_syntax = 'mtx'
