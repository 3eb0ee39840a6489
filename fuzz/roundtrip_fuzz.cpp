// Round trip: bytes are listed (inputs the reader rejects end there), the
// listing is compiled, and the result listed again: both listings must match.
// Every listed form compiles back; skipped are only files whose structure the
// text cannot carry (see structure_carried). Values that the statements report
// (data bytes above 127 of damaged files) may make mtxasm exit 1, never change
// the listing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "smf/midi_format.h"

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

long number_at(std::string_view s, size_t pos) {
  return std::strtol(std::string(s.substr(pos)).c_str(), nullptr, 10);
}

// A channel value as listed: a number, or a note name (c#5: semitone + 12 x octave).
long channel_value(std::string_view s) {
  static constexpr int semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // a-g
  if (s.empty() || s[0] < 'a' || s[0] > 'g') return number_at(s, 0);
  size_t digits = 1;
  int note = semitones[s[0] - 'a'];
  if (s.size() > 1 && s[1] == '#') ++note, ++digits;
  return note + 12 * number_at(s, digits);
}

// Whether an event line holds a value that mtxasm reports but still writes
// as it is: a channel value above 127 (a bend above 16383), or a key
// signature outside -7..7. Damaged files hold such data bytes.
bool reports_range(std::string_view body) {
  if (body.starts_with("KeySig ")) {
    const long sharps = number_at(body, 7);
    return sharps < -7 || sharps > 7;
  }
  // A channel line: keyword, " ch=", then the values after each '='.
  const size_t channel = body.find(' ');
  if (channel == std::string_view::npos || body.substr(channel, 4) != " ch=") return false;
  const long limit = body.starts_with("Pb ") ? 16383 : 127;
  for (size_t eq = body.find('=', channel + 4); eq != std::string_view::npos; eq = body.find('=', eq + 1))
    if (channel_value(body.substr(eq + 1)) > limit) return true;
  return false;
}

// Whether the text can carry the file's structure, which the compiler
// writes its own way: the header's track count (the writer writes the
// announced tracks), an end of track closing every track (the writer adds
// one), a merged sysex that ends in F7 (one without it compiles to a packet
// that the reader expects to be continued), times that neither go back nor
// jump by 2^28 or more (wrapped or over-long delta times), and bends up to
// 32767 (above, from a second data byte 0xFF and a first one of 0x80 or
// more, value div 128 is no byte). `damaged` tells whether mtxasm will
// report a value.
bool structure_carried(const std::string& listing, bool& damaged) {
  size_t pos = 0;
  long announced = -1, tracks = 0;
  long long previous = 0;
  std::string_view last_event;
  damaged = false;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) return false;
    std::string_view line(listing.data() + pos, end - pos);
    pos = end + 1;
    // Folded data: the continuation lines belong to the line before.
    while (ends_with(line, "\\") && pos < listing.size()) {
      end = listing.find('\n', pos);
      if (end == std::string::npos) return false;
      line = std::string_view(listing.data() + (line.data() - listing.data()), end - (line.data() - listing.data()));
      pos = end + 1;
    }
    if (line.starts_with("MFile ")) {
      long format = 0;
      if (std::sscanf(std::string(line).c_str(), "MFile %ld %ld", &format, &announced) != 2) return false;
      continue;
    }
    if (line == "MTrk") {
      ++tracks;
      previous = 0;
      last_event = {};
      continue;
    }
    if (line == "TrkEnd") {
      if (last_event != "Meta TrkEnd") return false;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    std::string_view body = line.substr(blank + 1);
    last_event = body;
    if (body.starts_with("SysEx") && !ends_with(body, "f7")) return false;
    if (body.starts_with("Pb ") && number_at(body, body.rfind('=') + 1) > 32767) return false;
    damaged = damaged || reports_range(body);
    const long long t = std::strtoll(std::string(line.substr(0, blank)).c_str(), nullptr, 10);
    if (t < previous || t - previous >= varlen_limit) return false;
    previous = t;
  }
  return announced == tracks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  std::vector<std::string> flags = picked_flags(pick, {"-n", "-v"});
  if (pick & 4) flags.push_back("-f" + std::to_string(20 + (pick >> 4) * 4));
  const bool measure_times = pick & 8;
  std::string first;
  if (list_bytes(data + 1, size - 1, flags, first) != 0) return 0;
  bool damaged = false;
  if (!structure_carried(first, damaged)) return 0;
  if (measure_times) {
    // Times as measure:beat:tick must compile back to the same ticks.
    flags.push_back("-b");
    if (list_bytes(data + 1, size - 1, flags, first) != 0) __builtin_trap();
  }
  std::string smf;
  const int status = compile_text(first, {}, smf);
  if (status != 0 && !(status == 1 && damaged)) __builtin_trap();
  std::string second;
  if (list_bytes(reinterpret_cast<const uint8_t*>(smf.data()), smf.size(), flags, second) != 0)
    __builtin_trap();
  if (second != first) __builtin_trap();
  return 0;
}
