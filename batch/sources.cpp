// The walk over the sources and the mapping of each input to its output. Only
// names are gathered here: reading, converting and the up-to-date test happen
// in the workers.
#include "batch/sources.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

// .rmi: a RIFF file around a Standard MIDI File, which mtxdis unwraps.
constexpr std::string_view midi_extensions[] = {".mid", ".midi", ".kar", ".rmi", ".smf"};
constexpr std::string_view text_extensions[] = {".mtx"};

// Folds ASCII letters alone, independent of the locale: "Song.MID" matches ".mid".
bool ends_with_nocase(std::string_view name, std::string_view ext) {
  if (name.size() <= ext.size()) return false;  // ".mid" alone is a hidden name, no extension
  const std::string_view tail = name.substr(name.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string s(dir);
  if (!s.empty() && s.back() != '/') s += '/';
  s += name;
  return s;
}

// Whether the folder's entry itself says the name is a regular file; systems
// whose entries carry no type leave every name to a lookup.
bool listed_as_regular(const dirent* e) {
#ifdef DT_REG
  return e->d_type == DT_REG;
#else
  (void)e;
  return false;
#endif
}

// Device and inode together identify a folder by whatever path it is reached; inode numbers alone
// repeat across file systems.
struct file_id {
  dev_t dev;
  ino_t ino;
  bool operator==(const file_id&) const = default;
};

struct file_id_less {
  bool operator()(const file_id& a, const file_id& b) const {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  }
};

struct walker {
  const config& c;
  std::vector<input_file>& inputs;
  // Per input, the name its shard is chosen by. Shards are taken only after
  // the whole walk, so that every shard sees the same collisions.
  std::vector<std::string> shard_keys;
  file_id dest_id{};
  bool have_dest_id = false;
  // Every folder walked, with the path it was first walked by: a real folder
  // is walked once, however many links lead to it.
  std::map<file_id, std::string, file_id_less> walked;

  void add(std::string path, std::string_view rel) {
    shard_keys.emplace_back(rel);
    std::string out = c.dest;
    const size_t slash = rel.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (!dir.empty()) out = join(out, dir);
    out = join(out, output_name(name, c.mode));
    inputs.push_back({std::move(path), std::move(out), {}});
  }

  void add_problem(std::string path, std::string_view rel, std::string problem) {
    shard_keys.emplace_back(rel);
    inputs.push_back({std::move(path), {}, std::move(problem)});
  }

  void walk(const std::string& path, const std::string& rel) {
    DIR* d = opendir(path.c_str());
    if (!d) {
      add_problem(path, rel, "mtxbatch: cannot read the folder: " + std::string(std::strerror(errno)) + "\n");
      return;
    }
    // Names with their type from the folder itself, so that a regular file
    // costs no stat here.
    std::vector<std::pair<std::string, bool>> names;
    errno = 0;
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name, listed_as_regular(e));
      errno = 0;
    }
    const int read_error = errno;
    closedir(d);
    if (read_error) {
      add_problem(path, rel, "mtxbatch: cannot read the folder: " + std::string(std::strerror(read_error)) + "\n");
      return;
    }
    std::sort(names.begin(), names.end());  // bytewise: char_traits<char> compares as unsigned
    for (const auto& [name, regular] : names) {
      const bool wanted = c.all_files || takes_name(name, c.mode);
      if (regular) {
        if (wanted) add(join(path, name), rel.empty() ? name : rel + "/" + name);
        continue;
      }
      const std::string child = join(path, name);
      const std::string child_rel = rel.empty() ? name : rel + "/" + name;
      if (too_long(child, child_rel)) continue;
      struct stat st;
      if (lstat(child.c_str(), &st) != 0) {
        // Gone since the listing: a file with a MIDI name fails as one that
        // cannot be opened; anything else unreadable is recorded as such.
        if (errno == ENOENT) {
          if (wanted) add(child, child_rel);
        } else {
          add_problem(child, child_rel, "mtxbatch: cannot read the entry: " + std::string(std::strerror(errno)) + "\n");
        }
        continue;
      }
      bool is_link = S_ISLNK(st.st_mode);
      if (is_link && stat(child.c_str(), &st) != 0) {
        // A dangling link with a MIDI name is an input that cannot be opened.
        if (wanted) add(child, child_rel);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (is_link && !c.follow_links) continue;
        const file_id id{st.st_dev, st.st_ino};
        if (have_dest_id && id == dest_id) continue;  // DEST inside a SOURCE
        walk_once(id, child, child_rel);
      } else if (S_ISREG(st.st_mode) && wanted) {
        add(child, child_rel);
      }
    }
  }

  // A second path to a folder (a link back up, two links to one folder)
  // is one failed input: its files are those of the first.
  void walk_once(const file_id& id, const std::string& path, const std::string& rel) {
    const auto [it, fresh] = walked.emplace(id, path);
    if (!fresh) {
      add_problem(path, rel, "mtxbatch: folder already walked as " + it->second + "\n");
      return;
    }
    walk(path, rel);
  }

  // A path the system cannot take fails with that reason, not as a file
  // that cannot be opened.
  bool too_long(const std::string& path, std::string_view rel) {
    if (path.size() < PATH_MAX) return false;
    add_problem(path, rel, "mtxbatch: the path is longer than PATH_MAX (" + std::to_string(PATH_MAX) + " bytes)\n");
    return true;
  }

  void take_source(const std::string& source) {
    if (too_long(source, source)) return;
    struct stat st;
    if (stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      walk_once({st.st_dev, st.st_ino}, source, "");
      return;
    }
    // A file (a SOURCE that does not exist is a usage error, found before).
    std::string_view name = source;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    add(source, name);
  }

  void take_given(const std::string& given) {
    if (too_long(given, given)) return;
    std::string rel;
    if (mirrored_path(given, rel)) {
      std::string path = given;
      shard_keys.push_back(given);
      std::string out = join(c.dest, rel);
      const size_t slash = out.rfind('/');
      out = out.substr(0, slash + 1) + output_name(std::string_view(out).substr(slash + 1), c.mode);
      inputs.push_back({std::move(path), std::move(out), {}});
    } else {
      add_problem(given, given, "mtxbatch: the path cannot be mirrored under the destination folder\n");
    }
  }
};

// A path may be split between two reads, so pending lives outside the loop. Empty names, as from
// doubled NULs, are dropped.
std::vector<std::string> read_given_paths() {
  std::vector<std::string> paths;
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == '\0') {
        if (!pending.empty()) paths.push_back(std::move(pending));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        pending.clear();
      } else {
        pending += buf[i];
      }
    }
  }
  // The last path needs no NUL after it.
  if (!pending.empty()) paths.push_back(std::move(pending));
  return paths;
}

// Inputs sharing an output, or an output that is another input, fail unconverted.
void mark_collisions(std::vector<input_file>& inputs) {
  // Both tables hold views into the strings of inputs, so the vector must not grow and no path or
  // output may change while they are in use.
  std::unordered_map<std::string_view, size_t> first_with;
  std::unordered_set<std::string_view> input_paths;
  for (const input_file& f : inputs) input_paths.insert(f.path);
  for (size_t i = 0; i < inputs.size(); ++i) {
    input_file& f = inputs[i];
    if (f.output.empty()) continue;
    // Compared as exact text. Such an input does not claim its output in first_with.
    if (input_paths.count(f.output)) {
      f.problem = "mtxbatch: the output is also an input: " + f.output + "\n";
      continue;
    }
    auto [it, fresh] = first_with.emplace(f.output, i);
    if (fresh) continue;
    input_file& other = inputs[it->second];
    const std::string text = "mtxbatch: another input has the same output: ";
    // When a.mid, a.midi and a.kar share a.mtx, the first names the second, and the second and
    // third both name the first. An earlier problem of the first is kept.
    if (other.problem.empty()) other.problem = text + f.path + "\n";
    f.problem = text + other.path + "\n";
  }
  // Outputs are cleared only now because first_with's keys point into them and the messages above
  // still needed the text.
  for (input_file& f : inputs)
    if (!f.problem.empty()) f.output.clear();
}

}  // namespace

// The shard split rests on this value: any change to it moves files between shards, and runs with
// the old and new hash would overlap or leave gaps.
uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;  // FNV offset basis
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;  // FNV prime; unsigned, so the product wraps
  }
  return h;
}

bool takes_name(std::string_view name, batch_mode mode) {
  if (mode == batch_mode::dis) {
    for (std::string_view ext : midi_extensions)
      if (ends_with_nocase(name, ext)) return true;
    return false;
  }
  for (std::string_view ext : text_extensions)
    if (ends_with_nocase(name, ext)) return true;
  return false;
}

// Only the last extension goes: "song.v2.mid" gives "song.v2.mtx" in dis mode. A name without a
// dot, or with only a leading one, keeps all of it: ".mid" gives ".mid.mtx".
std::string output_name(std::string_view name, batch_mode mode) {
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::string out(stem);
  out += mode == batch_mode::dis ? ".mtx" : ".mid";
  return out;
}

// Rebuilds the path from its plain parts: "./a//b.mid" gives "a/b.mid", and "/x/b.mid" gives
// "x/b.mid". A ".." is refused because it could lead out of the destination. On false, rel may
// hold a partial path.
bool mirrored_path(std::string_view given, std::string& rel) {
  rel.clear();
  size_t i = 0;
  while (i < given.size()) {
    size_t j = given.find('/', i);
    if (j == std::string_view::npos) j = given.size();
    const std::string_view part = given.substr(i, j - i);
    // Steps past the slash; after the last part this exceeds the size and ends the loop.
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    if (!rel.empty()) rel += '/';
    rel += part;
  }
  // A trailing slash or "." names a folder, not a file.
  return !rel.empty() && given.back() != '/' && !given.ends_with("/.") && given != ".";
}

std::vector<input_file> gather_inputs(const config& c) {
  std::vector<input_file> inputs;
  walker w{c, inputs, {}, {}, false, {}};
  struct stat st;
  if (stat(c.dest.c_str(), &st) == 0) {
    w.dest_id = {st.st_dev, st.st_ino};
    w.have_dest_id = true;
  }
  if (c.from0) {
    for (const std::string& p : read_given_paths()) w.take_given(p);
  } else {
    for (const std::string& s : c.sources) w.take_source(s);
  }
  mark_collisions(inputs);
  if (c.shard_n <= 1) return inputs;
  std::vector<input_file> mine;
  for (size_t i = 0; i < inputs.size(); ++i)
    if (fnv1a_64(w.shard_keys[i]) % c.shard_n == c.shard_k - 1) mine.push_back(std::move(inputs[i]));
  return mine;
}
