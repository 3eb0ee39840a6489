// Command-line conventions of the programs outside the flag tables: --help
// and --version as the first argument, and at most two file names.
#pragma once

// When argv[1] is exactly "--help" or "--version", prints help (or
// "<program> <version>") on standard output and ends the run: status 0,
// or 1 after "Error: Output file error" when the text could not be written.
// Returns otherwise.
void answer_help_or_version(int argc, char** argv, const char* program, const char* help);

// "Error: Too many arguments" and the end of the run with status 1 when more
// than two names follow the flags.
void refuse_extra_names(int names);
