// The inputs of a run: the SOURCE files and folders walked (entries sorted
// bytewise, symbolic links to folders followed only on request) or the
// paths read from standard input, each with the output it maps to under DEST.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"

struct input_file {
  std::string path;     // as the user names it: SOURCE joined with the path below it
  std::string output;   // DEST/...; empty when the input cannot be mirrored
  std::string problem;  // not empty: the file fails with these messages, unconverted
};

// Every input in walk order, filtered by --shard; two inputs with one output
// both get a problem.
std::vector<input_file> gather_inputs(const config& c);

// The rules the walk applies, open for tests.
uint64_t fnv1a_64(std::string_view bytes);
bool takes_name(std::string_view name, batch_mode mode);  // .mid .midi .kar .rmi .smf / .mtx, any case
std::string output_name(std::string_view name, batch_mode mode);  // extension replaced
// A path as given (--from0) as a relative path below DEST: leading '/' and
// "." components dropped; false when it has a ".." component or no name.
bool mirrored_path(std::string_view given, std::string& rel);
