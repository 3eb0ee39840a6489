// The in-process drivers. Standard error is left alone (the fuzzers run with
// -close_fd_mask=2 to silence the programs' diagnostics, the tests capture
// it); output goes to memory or a temporary file.
#include "harness.h"

#include <unistd.h>

#include "compiler/run.h"
#include "lister/lister.h"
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

int run_lister(const uint8_t* data, size_t size, const std::vector<std::string>& flags, FILE* out,
               size_t block) {
  lister_reset();
  lister_set_input(data, size);
  lister_set_input_block(block);
  lister_set_output(out);
  return run_main(mtxdis_main, "mtxdis", flags);
}

void end_lister_run() {
  Mf_on_exit = nullptr;
  lister_reset();
}

int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out) {
  FILE* sink = std::tmpfile();
  if (!sink) __builtin_trap();
  const int status = run_lister(data, size, flags, sink);
  out = read_stream(sink);
  std::fclose(sink);
  end_lister_run();
  return status;
}

int list_bytes(const uint8_t* data, size_t size, const std::vector<std::string>& flags,
               std::string& out, std::string& err, size_t block) {
  FILE* sink = std::tmpfile();
  if (!sink) __builtin_trap();
  stderr_capture capture;
  const int status = run_lister(data, size, flags, sink, block);
  out = read_stream(sink);
  std::fclose(sink);
  end_lister_run();
  err = capture.text();
  return status;
}

int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out) {
  std::string err;
  return compile_text(text, flags, out, err);
}

int compile_text(const std::string& text, const std::vector<std::string>& flags,
                 std::string& out, std::string& err, const compile_hooks* hooks) {
  std::vector<const char*> argv{"mtxasm"};
  for (const std::string& f : flags) argv.push_back(f.c_str());
  const mtx::parsed_arguments<mtx::compile_options> parsed =
      mtx::parse_compile_arguments(static_cast<int>(argv.size()), argv.data());
  err.clear();
  out.clear();
  for (const mtx::diagnostic& d : parsed.messages) err += d.text + "\n";
  if (parsed.status != 0) return parsed.status;
  const mtx::diagnostic_handler printer{
      [](void* context, const mtx::diagnostic& d) { *static_cast<std::string*>(context) += d.text + "\n"; }, &err};
  const mtx::compile_result r = compile_with_hooks(mtx::input::memory(text), parsed.options,
                                                   mtx::output::to_memory(out), &printer,
                                                   hooks ? *hooks : compile_hooks{});
  if (!r.complete) out.clear();  // what mtxasm's discard leaves
  return r.status;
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
