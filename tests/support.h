// What the GoogleTest suites share: the programs run as child processes or in
// this process (the fuzzers' drivers), an exact capture of standard error,
// files and hexdumps, MIDI bytes built chunk by chunk, and the sample corpus.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"

// ---- Child processes (run_program.cpp).

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs a program as a child process, feeding stdin and capturing stdout,
// stderr and the exit status: the unit of the command-line tests.
run_result run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& input = "");

// ---- Files and hexdumps.

// Whole file contents ("" when unreadable) and writing one.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// A fresh scratch directory for one test.
std::string temp_dir();

// Bytes from a commented hexdump: pairs of hex digits, blanks anywhere, and
// '#' starting a comment that runs to the end of the line.
std::string hex(const std::string& text);
// Bytes as lower-case hex digits, without blanks.
std::string to_hex(const std::string& bytes);

// ---- MIDI bytes (a std::string holds them).

std::string be32(uint32_t n);
std::string le32(uint32_t n);  // RIFF's lengths
// A chunk: its four-letter id, its 32-bit big-endian length, its body.
std::string chunk(const std::string& id, const std::string& body);
// A track chunk around event bytes, or around events given as a hexdump.
std::string track_bytes(const std::string& body);
std::string track(const std::string& events);
// The header chunk: format, track count and division as hex words.
std::string mthd(const std::string& words);
// Format 0, one track, 96 ticks per quarter, and the events of that track.
std::string song(const std::string& events);
std::vector<uint8_t> bytes_of(const std::string& s);

// ---- The sample corpus.

// Its MIDI files, sorted; none where the folder is absent (the tests skip).
std::vector<std::string> corpus_files();
