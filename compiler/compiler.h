// mtxasm as a callable unit: the program's entry point, and the resets and
// stream overrides with which tests, fuzzers and other drivers run it many
// times in one process. The parsing itself lives in track.cpp and statements.cpp.
#pragma once
#include <cstdio>

#include "smf/usage.h"

// mtxasm's flag table and --help text (smf/usage.h).


// The whole program: flags, streams, header, tracks. Returns 0 when the run
// printed nothing, 1 when it printed any diagnostic (the output is complete
// all the same); every fatal end goes through mf_exit (an installed
// Mf_on_exit may throw out of it) after the output has been discarded: no
// temporary file stays behind, however the run ends. A second run in the same
// process needs compiler_reset first.
int mtxasm_main(int argc, char** argv);

// Everything back to its state at program start: compiler, writer hooks,
// scanner, meter, flag scanner; discards an output and closes streams that an
// interrupted run left open.
void compiler_reset();

// Streams used instead of standard input / standard output when no file is
// named; the caller keeps ownership (they are flushed, never closed, renamed
// or removed). The output override follows standard output's rules: a
// regular file is written in place (and cut back to its length at the start
// when the run fails), anything that cannot seek gets the whole SMF at the
// end of a run that reaches it, and nothing otherwise. Null restores the
// standard streams. compiler_reset keeps them.
void compiler_set_input(FILE* in);
void compiler_set_output(FILE* out);
