// Runs one of the programs as a child process, feeding stdin and capturing
// stdout, stderr and the exit status: the unit of the command-line tests.
#pragma once
#include <string>
#include <vector>

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

run_result run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& input = "");

// Whole file contents ("" when unreadable) and writing one.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Bytes from a commented hexdump: pairs of hex digits, blanks anywhere, and
// '#' starting a comment that runs to the end of the line.
std::string hex(const std::string& text);

// A fresh scratch directory for one test.
std::string temp_dir();
