// mtxbatch's command line: the mode (dis or asm), the converter's own flags,
// mtxbatch's options, the sources and the destination folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class batch_mode : uint8_t { dis, asm_ };

struct config {
  batch_mode mode = batch_mode::dis;
  std::vector<std::string> converter_flags;  // handed to mtxdis / mtxasm as given
  std::vector<std::string> sources;
  std::string dest;
  std::string report;  // empty: no report
  unsigned jobs = 0;   // 0: one per core
  bool all_files = false;      // every regular file, not only the usual extensions
  bool follow_links = false;   // walk symbolic links to folders
  bool from0 = false;          // NUL-separated paths on standard input
  bool force = false;          // convert even when the output is newer
  bool delete_failed = false;  // remove an earlier output of a file that failed
  double max_seconds = 60;     // per file; 0: no limit
  uint64_t max_mb = 1024;      // per worker, above its size at start; 0: no limit
  uint64_t shard_k = 1, shard_n = 1;  // take files with hash % n == k - 1
  enum class progress_mode : uint8_t { automatic, on, off } progress = progress_mode::automatic;
};

// Reads the command line. --help and --version print and exit 0; a usage
// error (a SOURCE that does not exist among them) prints "mtxbatch: <reason>"
// and a hint, and exits 2.
config parse_command_line(int argc, char** argv);

// mtxbatch's own options that --help lists, as completion offers them after
// the mode: each short form (-j) before its long one.
std::vector<std::string> own_option_words();
