// In-process drivers for the fuzzers: run the lister or the compiler on bytes
// in memory, turning every process exit into an exception that ends the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct run_exit {
  int status;
};

// Lists bytes with the given flags; returns the exit status, the listing in out.
int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out);
// Compiles text with the given flags; returns the exit status, the SMF in out.
int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out);
// The same, with what the compiler wrote on standard error in err.
int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out, std::string& err);
