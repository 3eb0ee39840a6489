// mtxasm as a callable unit: the program's entry point, and the resets and
// stream overrides with which tests and fuzzers run it many times in one
// process. The parsing itself lives in track.cpp and statements.cpp.
#pragma once
#include <cstdio>

// The whole program: flags, streams, header, tracks; ends through mf_exit
// (an installed Mf_on_exit may throw out of it) or returns 0. A second run in
// the same process needs compiler_reset first.
int mtxasm_main(int argc, char** argv);

// Everything back to its state at program start: compiler, writer hooks,
// scanner, meter, flag scanner; closes streams an interrupted run left open.
void compiler_reset();

// Streams used instead of standard input / standard output when no file is
// named; the caller keeps ownership (they are flushed, never closed). Null
// restores the standard streams. compiler_reset keeps them.
void compiler_set_input(FILE* in);
void compiler_set_output(FILE* out);
