// The in-process drivers: the library's calls on memory, with what the
// programs would print on standard error built from the diagnostics.
#include "harness.h"

#include <unistd.h>

#include "compiler/run.h"
#include "lister/lister.h"
#include "mtx/mtx.h"

// Bits past the end of by_bit are ignored, so a caller can use them for something else. With
// {"-n", "-v"} and pick 6 (binary 110), only bit 1 matches and the result is {"-v"}; bit 2 is left
// to the caller.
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
  // A capture's sink shares its file offset with descriptor 2, so what was written there left the
  // offset at the end. Going back to the start also lets a second call return the whole text
  // again.
  std::rewind(f);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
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
  // Set before the flags are parsed, so that a refused flag, which returns early, still leaves a
  // defined count.
  if (faults) *faults = 0;
  std::vector<const char*> argv{"mtxdis"};
  // The pointers borrow from flags, which must stay unchanged until the parse is done.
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
  // The lambda captures nothing, as a plain function pointer requires, so err travels through
  // context.
  const mtx::diagnostic_handler printer{
      [](void* context, const mtx::diagnostic& d) { *static_cast<std::string*>(context) += d.text + "\n"; }, &err};
  const mtx::compile_result r = compile_with_hooks(mtx::input::memory(text), parsed.options,
                                                   mtx::output::to_memory(out), &printer,
                                                   hooks ? *hooks : compile_hooks{});
  // The test is complete, not status: a text with errors can end with status 1 and still leave a
  // whole file, which is kept.
  if (!r.complete) out.clear();  // what mtxasm's discard leaves
  return r.status;
}

stderr_capture::stderr_capture() : sink_(std::tmpfile()) {
  if (!sink_) __builtin_trap();
  // Flushed before descriptor 2 is redirected, or text buffered earlier would land in the capture.
  std::fflush(stderr);
  saved_ = dup(2);
  if (saved_ < 0 || dup2(fileno(sink_), 2) < 0) __builtin_trap();
}

stderr_capture::~stderr_capture() {
  // Called for its effect: it puts descriptor 2 back before the sink is closed.
  if (saved_ >= 0) text();
  std::fclose(sink_);
}

std::string stderr_capture::text() {
  if (saved_ < 0) return read_stream(sink_);
  // Must come before dup2, while descriptor 2 still leads to the sink; later, buffered text would
  // go to the restored stream.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  // Marks the capture as ended: further calls only reread the sink, and the destructor does not
  // restore twice.
  saved_ = -1;
  return read_stream(sink_);
}
