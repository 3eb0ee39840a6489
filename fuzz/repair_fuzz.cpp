// Fuzzes the keep-going lister: any bytes listed with -k give either one of
// the fatal errors (no listing past an MFile line) or a repaired listing that
// mtxasm compiles with status 0 and nothing on standard error.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

long number_at(std::string_view s, size_t pos) {
  return std::strtol(std::string(s.substr(pos)).c_str(), nullptr, 10);
}

bool outside_7bit(long v) { return v < 0 || v > 127; }

// Lines that do not compile cleanly whether or not -k made the listing: the
// forms the compiler does not read as listed yet, values a statement refuses
// although the strict reader passes them (key signatures beyond 7, SMPTE and
// TimeSig fields of 128 and up, denominators above 127) and times that wrap
// or jump by 2^28 or more. They are taken out before the compile, so that
// every diagnostic left is one the repair is to blame for.
std::string without_known_gaps(const std::string& listing) {
  std::string kept;
  long long previous = 0;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    // Folded data: continuation lines belong to the line before.
    while (end > pos && listing[end - 1] == '\\' && end < listing.size()) {
      const size_t next = listing.find('\n', end + 1);
      end = next == std::string::npos ? listing.size() : next;
    }
    const std::string_view line(listing.data() + pos, end - pos);
    pos = end + 1;
    bool keep = true;
    const size_t blank = line.find(' ');
    if (line == "MTrk") previous = 0;
    if (!line.empty() && line[0] != '#' && !line.starts_with("M") && line != "TrkEnd" &&
        blank != std::string_view::npos) {
      const std::string_view body = line.substr(blank + 1);
      const long long t = std::strtoll(std::string(line.substr(0, blank)).c_str(), nullptr, 10);
      if (body.starts_with("SeqNr ") || body.starts_with("Meta Unrec") || body.starts_with("Arb") ||
          body == "SeqSpec" || (body.starts_with("Meta 0x") && body.size() == 9))
        keep = false;
      if (body.starts_with("KeySig ")) keep = keep && std::labs(number_at(body, 7)) <= 7;
      if (body.starts_with("SMPTE")) {
        size_t p = 5;
        for (int i = 0; i < 5 && p < body.size(); ++i, p = body.find(' ', p + 1))
          if (outside_7bit(number_at(body, p))) keep = false;
      }
      if (body.starts_with("TimeSig ")) {
        const size_t slash = body.find('/');
        const size_t c = body.find(' ', slash);
        const size_t b = body.find(' ', c + 1);
        if (outside_7bit(number_at(body, slash + 1)) || outside_7bit(number_at(body, c)) ||
            outside_7bit(number_at(body, b)))
          keep = false;
      }
      if (t < previous || t - previous >= (1LL << 28)) keep = false;
      if (keep) previous = t;
    }
    if (keep) {
      kept.append(line);
      kept += '\n';
    }
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  std::vector<std::string> flags{"-k"};
  if (pick & 1) flags.push_back("-n");
  if (pick & 2) flags.push_back("-v");
  if (pick & 4) flags.push_back("-m");
  if (pick & 8) flags.push_back("-f" + std::to_string(20 + (pick >> 4) * 4));
  std::string listing;
  const int status = list_bytes(data + 1, size - 1, flags, listing);
  if (status != 0 && status != 1) __builtin_trap();
  // Fatal: nothing listed, or only the MFile line of a format above 2.
  if (!listing.starts_with("MFile ")) {
    if (!listing.empty()) __builtin_trap();
    return 0;
  }
  if (listing[6] != '0' && listing[6] != '1' && listing[6] != '2') return 0;
  if (listing.size() > 7 && listing[7] != ' ') return 0;  // format 10 and up
  std::string smf, err;
  const int compiled = compile_text(without_known_gaps(listing), {}, smf, err);
  if (compiled != 0 || !err.empty()) __builtin_trap();
  return 0;
}
