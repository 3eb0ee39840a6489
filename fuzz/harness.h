// In-process drivers, shared by the fuzzers and the unit tests: run the lister
// (mtx::list) or the compiler (mtx::compile) on bytes in memory, and give
// what a call would print on stderr.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// Lists bytes with mtxdis's flags (mtx::list, in memory); returns the exit
// status mtxdis would end with, the listing in out.
int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out);
// The same with the bytes served in blocks of `block` bytes (0: all at
// once), and in err what mtxdis would print on standard error: each
// diagnostic's text and a line end, the usage messages of refused flags too.
// faults, when given, receives the faults repaired.
int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out, std::string& err, size_t block, int32_t* faults = nullptr);
// Compiles text in memory with mtxasm's flags (mtx::compile); returns the
// status mtxasm would end with, the SMF in out as mtxasm would leave it
// (nothing after a fatal error).
int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out);
// The same, with the diagnostics as mtxasm prints them (each with its line
// end) in err; hooks, when given, are the test-only settings of the run.
int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out, std::string& err, const struct compile_hooks* hooks = nullptr);

// The flags a fuzz input's first byte picks: by_bit[i] where bit i is set.
std::vector<std::string> picked_flags(uint8_t pick, std::initializer_list<const char*> by_bit);

// The whole of a stream from its start.
std::string read_stream(FILE* f);

// Everything written on standard error (stdio's stderr and descriptor 2)
// from construction until text() or the destruction, byte for byte.
class stderr_capture {
 public:
  stderr_capture();
  ~stderr_capture();
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;
  // Ends the capture; what was written meanwhile.
  std::string text();

 private:
  FILE* sink_;
  int saved_ = -1;
};
