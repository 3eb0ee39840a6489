// The fuzzers' drivers. Standard error is left alone (run with -close_fd_mask=2
// to silence the programs' diagnostics); output goes to memory or a temp file.
#include "harness.h"

#include <unistd.h>

#include <cstdio>

#include "compiler/compiler.h"
#include "lister/lister.h"
#include "smf/fail.h"

namespace {

[[noreturn]] void throw_exit(int status) { throw run_exit{status}; }

int run_main(int (*main_fn)(int, char**), const char* name, const std::vector<std::string>& flags,
             const std::vector<std::string>& files) {
  std::vector<std::string> words{name};
  words.insert(words.end(), flags.begin(), flags.end());
  words.insert(words.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Mf_on_exit = throw_exit;
  try {
    return main_fn(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const run_exit& e) {
    return e.status;
  }
}

std::string slurp(FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

}  // namespace

int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out) {
  FILE* sink = std::tmpfile();
  lister_reset();
  lister_set_input(data, size);
  lister_set_output(sink);
  const int status = run_main(mtxdis_main, "mtxdis", flags, {});
  std::fflush(sink);
  out = slurp(sink);
  std::fclose(sink);
  lister_reset();
  return status;
}

int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out) {
  char in_name[] = "/tmp/mtx-fuzz-in-XXXXXX";
  char out_name[] = "/tmp/mtx-fuzz-out-XXXXXX";
  const int in_fd = mkstemp(in_name);
  const int out_fd = mkstemp(out_name);
  if (in_fd < 0 || out_fd < 0) __builtin_trap();
  if (!text.empty() && write(in_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    __builtin_trap();
  close(in_fd);
  close(out_fd);
  compiler_reset();
  const int status = run_main(mtxasm_main, "mtxasm", flags, {in_name, out_name});
  compiler_reset();  // closes whatever an early exit left open
  FILE* f = std::fopen(out_name, "rb");
  out = f ? slurp(f) : std::string();
  if (f) std::fclose(f);
  unlink(in_name);
  unlink(out_name);
  return status;
}

int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out, std::string& err) {
  FILE* sink = std::tmpfile();
  if (!sink) __builtin_trap();
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(fileno(sink), 2);
  const int status = compile_text(text, flags, out);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  err = slurp(sink);
  std::fclose(sink);
  return status;
}
