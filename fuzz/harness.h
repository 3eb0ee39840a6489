// In-process drivers, shared by the fuzzers and the unit tests: run the lister
// or the compiler on bytes in memory (the lister's every process exit turned
// into an exception that ends the run), and capture what a call writes on
// stderr.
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

// One run of mtxdis's main on bytes in memory, the listing into out; returns
// the exit status. The lister is reset before the run, not after: what the
// run's end left behind can be looked at (lister_reset clears it).
// With `block` nonzero the bytes are served in blocks of that many bytes
// (lister_set_input_block).
int run_lister(const uint8_t* data, size_t size, const std::vector<std::string>& flags, FILE* out,
               size_t block = 0);

// After a run: the program back at its state at start, its stream presets
// and the exit hook included.
void end_lister_run();

// Lists bytes with the given flags; returns the exit status, the listing in out.
int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out);
// The same in blocks of `block` bytes, with what the lister wrote on
// standard error in err.
int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out, std::string& err, size_t block);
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
