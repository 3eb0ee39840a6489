// Round trip: bytes are listed (inputs the reader rejects end there), the
// listing is compiled, and the result listed again: both listings must match.
// Listings holding a form that does not compile back are skipped, as are
// files whose structure the text cannot carry (see listing_round_trips).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A listing compiles back to itself unless it holds a form that does not
// compile back (the four fixed ones, denominators above 127), a sysex without
// its final F7 (the re-read file then lacks the continuation), event times
// that decrease or jump by 2^28 or more, or a track count other than the
// header's.
bool listing_round_trips(const std::string& listing, bool measure_times) {
  size_t pos = 0;
  long announced = -1, tracks = 0;
  long long previous = 0;
  std::string_view last_event;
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
    // The writer closes every track with an end of track.
    if (line == "TrkEnd") {
      if (last_event != "Meta TrkEnd") return false;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    std::string_view body = line.substr(blank + 1);
    last_event = body;
    if (body.starts_with("SeqNr ") || body.starts_with("Meta Unrec") || body.starts_with("Arb")) return false;
    if (body == "SeqSpec" || (body.starts_with("Meta 0x") && body.size() == 9)) return false;
    if (body.starts_with("SysEx") && !ends_with(body, "f7")) return false;
    // Denominators above 127 (powers 7 to 14) list but are out of the statement's range.
    if (body.starts_with("TimeSig ") &&
        std::strtol(std::string(body.substr(body.find('/') + 1)).c_str(), nullptr, 10) > 127)
      return false;
    // Bend values past 14 bits come from data bytes above 127 and cannot be rebuilt.
    if (body.starts_with("Pb ") && std::strtol(std::string(body.substr(body.rfind('=') + 1)).c_str(), nullptr, 10) > 16383)
      return false;
    if (!measure_times) {
      const long long t = std::strtoll(std::string(line.substr(0, blank)).c_str(), nullptr, 10);
      if (t < previous || t - previous >= (1LL << 28)) return false;
      previous = t;
    }
  }
  return announced == tracks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  std::vector<std::string> flags;
  if (pick & 1) flags.push_back("-n");
  if (pick & 2) flags.push_back("-v");
  if (pick & 4) flags.push_back("-f" + std::to_string(20 + (pick >> 4) * 4));
  const bool measure_times = pick & 8;
  std::string first;
  if (list_bytes(data + 1, size - 1, flags, first) != 0) return 0;
  if (!listing_round_trips(first, false)) return 0;
  if (measure_times) {
    // Times as measure:beat:tick must compile back to the same ticks.
    flags.push_back("-b");
    if (list_bytes(data + 1, size - 1, flags, first) != 0) __builtin_trap();
  }
  std::string smf;
  if (compile_text(first, {}, smf) != 0) __builtin_trap();
  std::string second;
  if (list_bytes(reinterpret_cast<const uint8_t*>(smf.data()), smf.size(), flags, second) != 0)
    __builtin_trap();
  if (second != first) __builtin_trap();
  return 0;
}
