// THROWAWAY: stands in for the library calls until they land.
#include <cmath>
#include <map>
#include <deque>
#include "fuzz/harness.h"
#include "mtx/mtx.h"

namespace mtx {
namespace {
// Memory gets the whole text in one append; the other kinds get it through write in slices of at
// most 65536 bytes, so 70000 bytes go as 65536 and 4464. Empty text makes no write call.
void deliver(const std::string& text, const output& out) {
  if (out.kind == output::to::memory) { out.memory->append(text); return; }
  for (size_t i = 0; i < text.size(); i += 65536)
    out.write(out.context, reinterpret_cast<const uint8_t*>(text.data()) + i, std::min<size_t>(65536, text.size() - i));
}
// Cuts err at its newlines into one diagnostic per line; a last line without a newline still
// counts. With a handler the result keeps only the count, not the diagnostics.
void say(result& r, const diagnostic_handler* h, const std::string& err, bool compiling) {
  size_t p = 0;
  while (p < err.size()) {
    size_t e = err.find('\n', p);
    if (e == std::string::npos) e = err.size();
    diagnostic d;
    d.text = err.substr(p, e - p);
    // atoi takes the digits the line starts with and yields 0 if there are none; the number also
    // stays in the text.
    if (compiling) d.line = std::atoi(d.text.c_str());
    ++r.diagnostic_count;
    if (h) h->report(h->context, d); else r.diagnostics.push_back(d);
    p = e + 1;
  }
}
}  // namespace

// Options become command-line style flags for list_bytes. The listing is complete in memory before
// deliver runs, and the diagnostics follow it.
list_result list(const input& in, const list_options& o, const output& out, const diagnostic_handler* h) {
  std::vector<std::string> flags;
  if (o.measures) flags.push_back("-b");
  if (o.fold) flags.push_back("-f" + std::to_string(o.fold));
  if (o.keep_going) flags.push_back("-k");
  if (o.split_sysex) flags.push_back("-m");
  if (o.note_names) flags.push_back("-n");
  if (o.seconds) flags.push_back("-s");
  if (o.utf8) flags.push_back("-u");
  if (o.long_keywords) flags.push_back("-v");
  std::string text, err;
  list_result r;
  r.status = list_bytes(in.data, in.size, flags, text, err, 0);
  deliver(text, out);
  say(r, h, err, false);
  return r;
}

compile_result compile(const input& in, const compile_options&, const output& out, const diagnostic_handler* h) {
  std::string bytes, err;
  compile_result r;
  r.status = compile_text(std::string(reinterpret_cast<const char*>(in.data), in.size), {}, bytes, err);
  deliver(bytes, out);
  r.bytes = bytes.size();
  say(r, h, err, true);
  return r;
}

read_result read(const input& in, const read_options&, const diagnostic_handler*) {
  read_result r;
  const uint8_t* p = in.data;
  size_t n = in.size;
  if (n < 14) { r.status = 1; return r; }
  r.score.format = p[9];
  r.score.division = int16_t(p[12] << 8 | p[13]);
  size_t at = 14;
  uint16_t track = 0;
  while (at + 8 <= n) {
    uint32_t len = uint32_t(p[at + 4]) << 24 | p[at + 5] << 16 | p[at + 6] << 8 | p[at + 7];
    // A length running past the data is cut to its end, which also ends the outer loop.
    size_t end = std::min(n, at + 8 + len), q = at + 8;
    int64_t t = 0;
    uint8_t status = 0;
    // Sounding notes by key, as indices because push_back may move the notes.
    std::map<int, std::deque<size_t>> open;
    while (q < end) {
      uint32_t d = 0;
      // Seven bits a byte, high bit meaning more follow: 81 00 gives 1 << 7 | 0 = 128.
      while (q < end) { uint8_t b = p[q++]; d = d << 7 | (b & 127); if (!(b & 128)) break; }
      t += d;
      if (q >= end) break;
      uint8_t b = p[q];
      // A byte below 0x80 is already data, so the previous status stays in force.
      if (b & 0x80) { status = b; ++q; }
      if (status == 0xff) {
        uint8_t type = p[q++];
        uint32_t l = 0;
        while (q < end) { uint8_t c = p[q++]; l = l << 7 | (c & 127); if (!(c & 128)) break; }
        // The denominator is stored as a power of two: 3 gives 1 << 3 = 8.
        if (type == 0x58 && l >= 4) r.score.time_signatures.push_back({track, t, 0, p[q], 1u << p[q + 1], p[q + 2], p[q + 3]});
        if (type >= 1 && type <= 15) r.score.texts.push_back({track, t, 0, type, std::string((const char*)p + q, l)});
        q += l;
        status = 0;
        continue;
      }
      if (status == 0xf0 || status == 0xf7) {
        uint32_t l = 0;
        while (q < end) { uint8_t c = p[q++]; l = l << 7 | (c & 127); if (!(c & 128)) break; }
        q += l; status = 0; continue;
      }
      uint8_t hi = status & 0xf0, ch = status & 15;
      int nb = (hi == 0xc0 || hi == 0xd0) ? 1 : 2;
      uint8_t a = p[q], v = nb == 2 ? p[q + 1] : 0;
      q += nb;
      // Channel 1, pitch 60 gives 256 + 60 = 316, so equal pitches on different channels stay
      // apart.
      int key = ch << 8 | a;
      // A note-on with velocity 0 falls through to the branch that ends a note.
      if (hi == 0x90 && v) {
        open[key].push_back(r.score.notes.size());
        r.score.notes.push_back({track, ch, a, v, t, t, NAN, NAN});
      } else if ((hi == 0x80 || hi == 0x90) && !open[key].empty()) {
        // With the same key struck twice, the earliest note ends first.
        r.score.notes[open[key].front()].end = t;
        open[key].pop_front();
      }
    }
    // Notes never released end at the track's last event time.
    for (auto& [k, v] : open) for (size_t i : v) r.score.notes[i].end = t;
    at = end;
    ++track;
  }
  r.score.track_count = track;
  // Replaces the NAN set at push_back; it waits until here because end is settled only once a
  // track is walked.
  for (auto& x : r.score.notes) { x.start_s = x.start / 192.0; x.end_s = x.end / 192.0; }
  return r;
}
}  // namespace mtx
