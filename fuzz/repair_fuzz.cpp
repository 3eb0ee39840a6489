// Fuzzes the keep-going lister: any bytes listed with -k give either one of
// the fatal errors (no listing past an MFile line) or a repaired listing that
// mtxasm compiles, as it stands, with status 0 and nothing on standard error,
// into a file that the strict reader lists without a fault.
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "smf/midi_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  std::vector<std::string> flags = picked_flags(pick, {"-n", "-v", "-m"});
  if (pick & 8) flags.push_back("-f" + std::to_string(20 + (pick >> 4) * 4));
  std::vector<std::string> repair = flags;
  repair.push_back("-k");
  std::string listing;
  const int status = list_bytes(data + 1, size - 1, repair, listing);
  if (status != 0 && status != 1) __builtin_trap();
  // Fatal: nothing listed, or only the MFile line of a format above 2.
  if (!listing.starts_with("MFile ")) {
    if (!listing.empty()) __builtin_trap();
    return 0;
  }
  if (listing[6] != '0' && listing[6] != '1' && listing[6] != '2') return 0;
  if (listing.size() > 7 && listing[7] != ' ') return 0;  // format 10 and up
  std::string smf, err;
  const int compiled = compile_text(listing, {}, smf, err);
  if (compiled != 0 || !err.empty()) __builtin_trap();
  // The repaired file is undamaged.
  std::string again;
  if (list_bytes(reinterpret_cast<const uint8_t*>(smf.data()), smf.size(), flags, again) != 0)
    __builtin_trap();
  return 0;
}
