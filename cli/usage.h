// Command-line conventions of the programs outside the flag tables: --help
// and --version as the first argument, and at most two file names.
#pragma once
#include <string>

// When argv[1] is exactly "--help" or "--version", prints the help text
// (made by `help` for the program's name, only then) or "<program>
// <version>" on standard output and ends the run: status 0, or 1 after
// "Error: Output file error" when the text could not be written. Returns
// otherwise.
void answer_help_or_version(int argc, char** argv, const char* program, std::string (*help)(const char* program));

// "Error: Too many arguments" and the end of the run with status 1 when more
// than two names follow the flags.
void refuse_extra_names(int names);
