// The in-process drivers. Standard error is left alone (the fuzzers run with
// -close_fd_mask=2 to silence the programs' diagnostics, the tests capture
// it); output goes to memory or a temporary file.
#include "harness.h"

#include <unistd.h>

#include "compiler/compiler.h"
#include "lister/lister.h"
#include "mtx/mtx.h"
#include "cli/fail.h"

void throw_run_exit(int status) { throw run_exit{status}; }

namespace {

int run_main(int (*main_fn)(int, char**), const char* name, const std::vector<std::string>& words) {
  std::vector<std::string> all{name};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& w : all) argv.push_back(w.data());
  argv.push_back(nullptr);
  Mf_on_exit = throw_run_exit;
  try {
    return main_fn(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const run_exit& e) {
    return e.status;
  }
}

}  // namespace

std::vector<std::string> picked_flags(uint8_t pick, std::initializer_list<const char*> by_bit) {
  std::vector<std::string> flags;
  unsigned bit = 1;
  for (const char* flag : by_bit) {
    if (pick & bit) flags.emplace_back(flag);
    bit <<= 1;
  }
  return flags;
}

std::string read_stream(FILE* f) {
  std::string s;
  std::fflush(f);
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

int run_compiler(const std::vector<std::string>& words, FILE* in, FILE* out) {
  compiler_reset();
  compiler_set_input(in);
  compiler_set_output(out);
  return run_main(mtxasm_main, "mtxasm", words);
}

void end_compiler_run() {
  Mf_on_exit = nullptr;
  compiler_reset();
  compiler_set_input(nullptr);
  compiler_set_output(nullptr);
}

int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out) {
  std::string err;
  return list_bytes(data, size, flags, out, err, 0);
}

int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out, std::string& err, size_t block, int32_t* faults) {
  out.clear();
  err.clear();
  if (faults) *faults = 0;
  std::vector<const char*> argv{"mtxdis"};
  for (const std::string& f : flags) argv.push_back(f.c_str());
  const mtx::parsed_arguments<mtx::list_options> parsed =
      mtx::parse_list_arguments(static_cast<int>(argv.size()), argv.data());
  for (const mtx::diagnostic& d : parsed.messages) err += d.text + "\n";
  if (parsed.status != 0) return parsed.status;
  const mtx::list_result r =
      list_in_blocks(mtx::input::memory(data, size), parsed.options, mtx::output::to_memory(out), nullptr, block);
  for (const mtx::diagnostic& d : r.diagnostics) err += d.text + "\n";
  if (faults) *faults = r.faults_repaired;
  return r.status;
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
  std::vector<std::string> words = flags;
  words.insert(words.end(), {in_name, out_name});
  const int status = run_compiler(words);
  end_compiler_run();  // closes whatever an early exit left open
  FILE* f = std::fopen(out_name, "rb");
  out = f ? read_stream(f) : std::string();
  if (f) std::fclose(f);
  unlink(in_name);
  unlink(out_name);
  return status;
}

int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out, std::string& err) {
  stderr_capture capture;
  const int status = compile_text(text, flags, out);
  err = capture.text();
  return status;
}

stderr_capture::stderr_capture() : sink_(std::tmpfile()) {
  if (!sink_) __builtin_trap();
  std::fflush(stderr);
  saved_ = dup(2);
  if (saved_ < 0 || dup2(fileno(sink_), 2) < 0) __builtin_trap();
}

stderr_capture::~stderr_capture() {
  if (saved_ >= 0) text();
  std::fclose(sink_);
}

std::string stderr_capture::text() {
  if (saved_ < 0) return read_stream(sink_);
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  saved_ = -1;
  return read_stream(sink_);
}
