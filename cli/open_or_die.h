// Opening a named file or ending the run with the system's reason.
#pragma once
#include <cstdio>
#include <string>

// Opens name in mode; on failure prints the two-line report on standard error
// and ends the run with status 1.
FILE* open_or_die(const char* name, const char* mode);
// The same two-line report for a failure found otherwise (err is the error
// number), then the end of the run with status 1.
[[noreturn]] void open_failed(const char* name, int err);

// The two lines of that report, each with its line end.
std::string open_failure_text(const char* name, int err);

// True when the system's message table has a text of its own for err (else
// the report says "Unknown error!").
bool has_system_message(int err);
