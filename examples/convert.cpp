// Lists a Standard MIDI File in memory and compiles the listing back, with the
// installed mtx library: the round trip of mtxdis and mtxasm without a
// process, a file or a standard stream. Build it against the installed
// package (CMakeLists.txt beside it):
//   cmake -S examples -B /tmp/convert && cmake --build /tmp/convert
//   /tmp/convert/convert examples/song.mid
// (add -DCMAKE_PREFIX_PATH=PREFIX to the first command when the package is
// installed under another prefix than /usr or /usr/local).
#include <mtx/mtx.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: convert FILE.mid\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  // The listing, as mtxdis prints it with -n (note names).
  mtx::list_options options;
  options.note_names = true;
  std::string text;
  const mtx::list_result listed = mtx::list(mtx::input::memory(bytes), options, mtx::output::to_memory(text));
  for (const mtx::diagnostic& d : listed.diagnostics) std::fprintf(stderr, "%s\n", d.text.c_str());
  if (listed.status != 0) return listed.status;
  std::printf("%lld tracks, %lld events, %zu bytes of text\n", static_cast<long long>(listed.tracks),
              static_cast<long long>(listed.events), text.size());

  // And back: the same bytes (the example file uses running status, -r).
  mtx::compile_options compile_options;
  compile_options.running_status = true;
  std::string compiled;
  const mtx::compile_result back =
      mtx::compile(mtx::input::memory(text), compile_options, mtx::output::to_memory(compiled));
  for (const mtx::diagnostic& d : back.diagnostics) std::fprintf(stderr, "%s\n", d.text.c_str());
  std::printf("compiled back: %s\n", compiled == bytes ? "the same bytes" : "different bytes");
  return back.status;
}
