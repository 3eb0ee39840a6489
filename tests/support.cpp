// The tests' files, hexdumps, MIDI byte builder and corpus finder; the child
// processes are run_program.cpp's.
#include "support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// A file that cannot be opened and an empty one give the same result, so callers cannot tell them
// apart.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// An existing file is replaced. The stream closes on return, so a test can reopen the path at
// once.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string temp_dir() {
  // mkdtemp overwrites the X's in place, so this must be a writable array; the return copies the
  // name out before the array goes away.
  char tmpl[] = "/tmp/mtx-test-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) std::abort();
  return d;
}

// Digits pair up across blanks, line ends and comments, and a single digit left at the end is
// dropped.
std::string hex(const std::string& text) {
  std::string out;
  int nibbles = 0, value = 0;
  bool comment = false;
  for (char c : text) {
    // This must come before the skip below, or a comment would never end.
    if (c == '\n') comment = false;
    if (comment) continue;
    if (c == '#') {
      comment = true;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      // Setting bit 0x20 lowers a letter, so "4D" gives 4 * 16 + 13 = 77, the same as "4d".
      value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
      if (++nibbles == 2) {
        out += static_cast<char>(value);
        nibbles = value = 0;
      }
    }
  }
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  // Unsigned, because a negative char would shift to a negative index.
  for (const unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

std::string be32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string le32(uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// The length counts the body alone, not the id or the length itself.
std::string chunk(const std::string& id, const std::string& body) {
  return id + be32(static_cast<uint32_t>(body.size())) + body;
}

std::string track_bytes(const std::string& body) { return chunk("MTrk", body); }
std::string track(const std::string& events) { return track_bytes(hex(events)); }
std::string mthd(const std::string& words) { return chunk("MThd", hex(words)); }
// No end-of-track event is added; callers put it in the events if they want one.
std::string song(const std::string& events) { return mthd("0000 0001 0060") + track(events); }

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code, a missing folder yields an empty range instead of an exception. The
  // extension must match in case.
  for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".mid") files.push_back(entry.path().string());
  // Directory order is unspecified; sorting keeps it the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}
