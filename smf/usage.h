// Command-line conventions both programs share, outside the flag scanner:
// --help and --version as the first argument, and at most two file names.
#pragma once

// When argv[1] is exactly "--help" or "--version", prints usage (or
// "<program> <version>") on standard output and ends the run: status 0, or 1
// after "Error: Output file error" when the text could not be written.
// Returns otherwise.
void answer_help_or_version(int argc, char** argv, const char* program, const char* usage);

// "Error: Too many arguments" and the end of the run with status 1 when more
// than two arguments follow the flags (first_name: the first of them).
void refuse_extra_names(int argc, int first_name);
