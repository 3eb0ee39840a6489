// In-process drivers, shared by the fuzzers and the unit tests: run the lister
// (mtx::list) or the compiler on bytes in memory, the compiler's every
// process exit turned into an exception that ends the run, and capture what
// a call writes on stderr.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// What an exit ends an in-process run with: the status mf_exit was given.
struct run_exit {
  int status;
};
// An Mf_on_exit that throws run_exit.
[[noreturn]] void throw_run_exit(int status);

// One run of mtxasm's main on `words` (flags, then file names); in and out,
// when not null, stand for standard input and output. Returns the exit
// status; reset before the run, not after, as run_lister (compiler_reset
// clears it).
int run_compiler(const std::vector<std::string>& words, FILE* in = nullptr, FILE* out = nullptr);

// After a run: the program back at its state at start, its stream presets
// and the exit hook included.
void end_compiler_run();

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
// Compiles text from a named file into a named file with the given flags;
// returns the exit status, the SMF in out.
int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out);
// The same, with what the compiler wrote on standard error in err.
int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out, std::string& err);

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
