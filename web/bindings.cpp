// The page's way into the library: a few C functions that JavaScript calls
// with bytes in the WebAssembly memory. They convert types and nothing
// more; what they produce goes out through the imports of library.js as it
// is made (the listing block by block, never copied whole inside the module).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mtx/mtx.h"

extern "C" {
// library.js
void mtx_web_text(const uint8_t* bytes, size_t size);
void mtx_web_diagnostic(int kind, const char* text, size_t size, int32_t line, double byte);
void mtx_web_file(const uint8_t* bytes, size_t size);
void mtx_web_header(int format, int division, uint32_t tracks);
void mtx_web_notes(const double* rows, size_t count);
void mtx_web_meters(const double* rows, size_t count);
void mtx_web_text_event(uint32_t track, uint32_t type, const char* bytes, size_t size);
}

namespace {

// The bits of mtx_web_list's flags, in the order of the page's controls.
enum : uint32_t {
  flag_measures = 1,
  flag_note_names = 2,
  flag_long_keywords = 4,
  flag_seconds = 8,
  flag_utf8 = 16,
  flag_keep_going = 32,
  flag_split_sysex = 64,
};

void report(void*, const mtx::diagnostic& d) {
  mtx_web_diagnostic(static_cast<int>(d.kind), d.text.data(), d.text.size(), d.line,
                     static_cast<double>(d.byte));
}
const mtx::diagnostic_handler to_page{report, nullptr};

mtx::output::write_result write_text(void*, const uint8_t* bytes, size_t size) {
  mtx_web_text(bytes, size);
  return mtx::output::write_result::ok;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE uint8_t* mtx_web_alloc(size_t size) {
  return static_cast<uint8_t*>(std::malloc(size ? size : 1));
}

EMSCRIPTEN_KEEPALIVE void mtx_web_free(void* p) { std::free(p); }

// mtxdis on the bytes; the listing goes to mtx_web_text. Returns the status.
EMSCRIPTEN_KEEPALIVE int mtx_web_list(const uint8_t* data, size_t size, uint32_t flags,
                                      int32_t fold) {
  mtx::list_options options;
  options.measures = flags & flag_measures;
  options.note_names = flags & flag_note_names;
  options.long_keywords = flags & flag_long_keywords;
  options.seconds = flags & flag_seconds;
  options.utf8 = flags & flag_utf8;
  options.keep_going = flags & flag_keep_going;
  options.split_sysex = flags & flag_split_sysex;
  options.fold = static_cast<int16_t>(std::clamp<int32_t>(fold, 0, INT16_MAX));
  return mtx::list(mtx::input::memory(data, size), options,
                   mtx::output::to_callback(write_text, nullptr), &to_page)
      .status;
}

// mtxasm on the text; the file goes to mtx_web_file unless a fatal error
// left none (mtxasm writes no file then). Returns the status.
EMSCRIPTEN_KEEPALIVE int mtx_web_compile(const uint8_t* data, size_t size) {
  std::string file;
  const mtx::compile_result r =
      mtx::compile(mtx::input::memory(data, size), {}, mtx::output::to_memory(file), &to_page);
  if (r.complete) mtx_web_file(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  return r.status;
}

// The score of a file: its header, its notes as rows of eight numbers
// (track, channel, pitch, velocity, start, end, start and end in seconds),
// its time signatures as rows of three (time, numerator, denominator), its
// text events. Returns the status.
EMSCRIPTEN_KEEPALIVE int mtx_web_read(const uint8_t* data, size_t size, int keep_going) {
  mtx::read_options options;
  options.keep_going = keep_going != 0;
  const mtx::read_result r = mtx::read(mtx::input::memory(data, size), options, &to_page);
  const mtx::score& s = r.score;
  mtx_web_header(s.format, s.division, s.track_count);
  {
    std::vector<double> rows;
    rows.reserve(s.notes.size() * 8);
    for (const mtx::note& n : s.notes)
      rows.insert(rows.end(), {double(n.track), double(n.channel), double(n.pitch),
                               double(n.velocity), double(n.start), double(n.end), n.start_s,
                               n.end_s});
    mtx_web_notes(rows.data(), s.notes.size());
  }
  {
    std::vector<double> rows;
    for (const mtx::time_signature& t : s.time_signatures)
      rows.insert(rows.end(), {double(t.time), double(t.numerator), double(t.denominator)});
    mtx_web_meters(rows.data(), s.time_signatures.size());
  }
  for (const mtx::text_event& t : s.texts)
    mtx_web_text_event(t.track, t.type, t.raw.data(), t.raw.size());
  return r.status;
}

}  // extern "C"
