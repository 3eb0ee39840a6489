// The library's one fatal-error routine, and the one way any part of either
// program ends the process, so that a test harness or fuzzer can catch it.
#pragma once

// Receives the text of every fatal library error, reader and writer alike.
extern void (*Mf_on_error)(const char* text);
// Called by mf_exit with the status. Programs leave it unset (the process
// exits); a harness installs one that throws. If it returns, the process exits.
extern void (*Mf_on_exit)(int status);

// Reports text to Mf_on_error (when installed), then ends with status 1.
[[noreturn]] void mf_fail(const char* text);
// Ends the run with the status: first discards an SMF output not yet
// committed (cli/streams.h), so that no end of a run, a thrown one included,
// leaves a partial file; then Mf_on_exit, or std::exit.
[[noreturn]] void mf_exit(int status);
