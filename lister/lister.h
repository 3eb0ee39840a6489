// mtxdis as a callable unit: the whole program, and the hooks a test harness
// or fuzzer needs to run it repeatedly in one process on bytes in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "smf/usage.h"

// mtxdis's flag table and --help text (smf/usage.h).


// The whole program: flags, streams, listing, exit (through mf_exit, which an
// installed Mf_on_exit may turn into a throw).
int mtxdis_main(int argc, char** argv);

// Everything back to program start: lister settings and streams (files it
// opened are closed), reader state, meter, flag scanner.
void lister_reset();

// The next mtxdis_main reads these bytes instead of a file or standard input.
// The bytes must outlive the run. Cleared by lister_reset.
void lister_set_input(const uint8_t* data, size_t size);

// Test switch: bytes in memory (those of lister_set_input, and the input
// that -k or -s hold) are served in blocks of at most n bytes, 0 meaning all
// at once, so that block ends fall where a test wants them (1: every byte
// goes through Mf_getc). Cleared by lister_reset.
void lister_set_input_block(size_t n);

// The listing goes to out instead of standard output (a named output file
// still wins). The stream stays the caller's: written and flushed, never
// closed, and it keeps what was listed when a run fails. Cleared by
// lister_reset.
void lister_set_output(FILE* out);

// Faults that -k repaired in the last run of mtxdis_main (each one reported on
// standard error and in the listing); 0 without -k or when none was found.
// A run that repaired any ends with status 1, its listing complete.
int32_t lister_faults_repaired();
