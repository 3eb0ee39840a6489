// Converting one file in a worker: the library's call (mtx::list or
// mtx::compile) on the input's descriptor, its output into our temporary
// file, its diagnostics as values, kept as the program would have printed
// them.
#include "batch/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "batch/count.h"
#include "cli/open_or_die.h"
#include "cli/streams.h"
#include "mtx/mtx.h"
#include "smf/diagnostics.h"

namespace {

// Test hook: a worker aborts on the input whose path this variable names, so
// that the tests can show a crash being survived.
const char* crash_path = nullptr;

// The temporary file being written, for the signal handler: its name in
// the folder open as temp_dir.
char temp_base[64];
volatile sig_atomic_t temp_dir = -1;

// The output's folder, walked down from DEST one name at a time, each made
// if missing and opened without following a link: an output never lands
// outside DEST through a link planted in it.
struct output_folder {
  std::vector<int> fds;            // DEST, then each folder below it
  std::vector<std::string> names;  // the name of fds[i + 1] in fds[i]

  ~output_folder() { close_all(); }
  void close_all() {
    for (int fd : fds) close(fd);
    fds.clear();
    names.clear();
  }
  int fd() const { return fds.back(); }
  // Errors go to error; errno ENOENT (a folder removed meanwhile by another
  // worker) is worth another try.
  bool open(const config& c, std::string_view rel_dir, std::string& error, bool create = true) {
    close_all();
    const int top = ::open(c.dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
      error = "mtxbatch: cannot create the folder '" + c.dest + "': " + std::strerror(errno) + "\n";
      return false;
    }
    fds.push_back(top);
    std::string shown = c.dest;
    while (!rel_dir.empty()) {
      const size_t slash = rel_dir.find('/');
      const std::string name(rel_dir.substr(0, slash));
      rel_dir.remove_prefix(slash == std::string_view::npos ? rel_dir.size() : slash + 1);
      if (name.empty() || name == ".") continue;
      if (shown.back() != '/') shown += '/';
      shown += name;
      if (create && mkdirat(fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "mtxbatch: cannot create the folder '" + shown + "': " + std::strerror(errno) + "\n";
        return false;
      }
      const int next = openat(fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int e = errno;
        struct stat st;
        const bool link = fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        error = "mtxbatch: cannot create the folder '" + shown + "': " +
                (link ? std::string("a symbolic link is in the way") : std::strerror(e)) + "\n";
        errno = e;
        return false;
      }
      fds.push_back(next);
      names.push_back(name);
    }
    return true;
  }
  // A file that failed leaves no empty folder behind on its way from DEST:
  // each is removed, innermost first, while it is empty (another worker's
  // file keeps it, and that worker removes it if its own file fails).
  void remove_empty() {
    for (size_t i = names.size(); i-- > 0;)
      if (unlinkat(fds[i], names[i].c_str(), AT_REMOVEDIR) != 0) break;
  }
};

// A fresh random part for a temporary name; the pid alone is shared by
// workers of runs in other PID namespaces or on other hosts.
uint64_t random_word() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  static uint64_t counter = 0;
  const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
  return (static_cast<uint64_t>(t) ^ (static_cast<uint64_t>(getpid()) << 32)) + ++counter * 0x9e3779b97f4a7c15ull;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool newer(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

struct run_outcome {
  run_end end = run_end::exited;
  int status = 0;
};

// The diagnostics of a call, as the program prints them (each with its line
// end), cut at max_message_bytes as they come: a file of a million bad
// lines costs the worker no more than that.
struct said_text {
  std::string text;
  uint64_t size = 0;  // bytes said, also those left out
  void add(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    size += line.size() + 1;
    if (text.size() >= max_message_bytes) return;
    text += line;
    text += '\n';
    if (text.size() > max_message_bytes) text.resize(max_message_bytes);
  }
  std::string cut() const {
    std::string all = text;
    if (size > text.size())
      all += "\n[mtxbatch: " + std::to_string(size - text.size()) + " more bytes of diagnostics left out]\n";
    return all;
  }
};

void keep_diagnostic(void* context, const mtx::diagnostic& d) { static_cast<said_text*>(context)->add(d.text); }

// The converter's words as its program would get them: its name, the
// user's flags and, when given, the input's name.
std::vector<const char*> converter_argv(const char* program, const config& c, const std::string* input) {
  std::vector<const char*> argv{program};
  for (const std::string& flag : c.converter_flags) argv.push_back(flag.c_str());
  if (input) argv.push_back(input->c_str());
  return argv;
}

// What a program does with its arguments before it reads: the flags, the
// limit of two names. False (the status in o) when it stops there.
template <class Options>
bool take_arguments(const mtx::parsed_arguments<Options>& parsed, said_text& said, run_outcome& o) {
  for (const mtx::diagnostic& d : parsed.messages) said.add(d.text);
  if (parsed.status != 0) {
    o.status = parsed.status;
    return false;
  }
  if (parsed.names.size() > 2) {
    said.add(mf_error_text("Too many arguments"));
    o.status = 1;
    return false;
  }
  return true;
}

// What differs between the two converters: the program, its flag table, the
// call, and where the report's counts come from.
struct lister_converter {
  static constexpr const char* program = "mtxdis";
  static mtx::parsed_arguments<mtx::list_options> parse(int argc, const char* const* argv) {
    return mtx::parse_list_arguments(argc, argv);
  }
  // The call counts what it listed.
  static void convert(int in, const mtx::list_options& options, int fd, const mtx::diagnostic_handler& keep,
                      run_outcome& o, file_result& r, int32_t& repaired) {
    const mtx::list_result listed = mtx::list(mtx::input::descriptor(in), options, mtx::output::to_descriptor(fd), &keep);
    o.status = listed.status;
    repaired = listed.faults_repaired;
    if (listed.out_of_memory) o.end = run_end::alloc_failed;
    r.tracks = listed.tracks;
    r.events = listed.events;
  }
};

struct compiler_converter {
  static constexpr const char* program = "mtxasm";
  static mtx::parsed_arguments<mtx::compile_options> parse(int argc, const char* const* argv) {
    return mtx::parse_compile_arguments(argc, argv);
  }
  // The file is counted as the reader reads it back, as a split sysex is one event.
  static void convert(int in, const mtx::compile_options& options, int fd, const mtx::diagnostic_handler& keep,
                      run_outcome& o, file_result& r, int32_t&) {
    const mtx::compile_result compiled =
        mtx::compile(mtx::input::descriptor(in), options, mtx::output::to_descriptor(fd), &keep);
    // A fatal end leaves no file, as mtxasm's discard did.
    if (!compiled.complete && ftruncate(fd, 0) != 0) {
    }
    o.status = compiled.status;
    if (compiled.out_of_memory) o.end = run_end::alloc_failed;
    const file_counts counts = count_smf(fd);
    r.tracks = counts.tracks;
    r.events = counts.events;
  }
};

// The file converted into fd; r.messages gets what the program would have
// printed on standard error. The faults repaired (dis) come back in
// `repaired`; running out of memory, which the call tells by the kind of
// its diagnostic, is the run's end.
template <class Converter>
run_outcome convert_into(const config& c, const input_file& f, int fd, file_result& r, int32_t& repaired) {
  if (crash_path && f.path == crash_path) std::abort();
  // A name beginning with '-' would be read as flags.
  const std::string name = f.path[0] == '-' ? "./" + f.path : f.path;
  const std::vector<const char*> argv = converter_argv(Converter::program, c, &name);
  said_text said;
  run_outcome o;
  repaired = 0;
  try {
    const auto parsed = Converter::parse(static_cast<int>(argv.size()), argv.data());
    if (take_arguments(parsed, said, o)) {
      const std::string& input = parsed.names[0];
      if (const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC); in < 0) {
        said.add(open_failure_text(input.c_str(), errno));
        o.status = 1;
      } else {
        const mtx::diagnostic_handler keep{keep_diagnostic, &said};
        Converter::convert(in, parsed.options, fd, keep, o, r, repaired);
        close(in);
      }
    }
  } catch (const std::bad_alloc&) {
    o.end = run_end::alloc_failed;
  }
  r.messages += said.cut();
  return o;
}

template <class Converter>
bool accepts_flags(const config& c) {
  const std::vector<const char*> argv = converter_argv(Converter::program, c, nullptr);
  said_text said;
  run_outcome o;
  const bool accepted = take_arguments(Converter::parse(static_cast<int>(argv.size()), argv.data()), said, o);
  std::fputs(said.text.c_str(), stderr);
  return accepted;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

bool converter_accepts_flags(const config& c) {
  return c.mode == batch_mode::dis ? accepts_flags<lister_converter>(c) : accepts_flags<compiler_converter>(c);
}

void worker_setup() { crash_path = std::getenv("MTXBATCH_TEST_CRASH"); }

// An output's folder and name below DEST.
void split_output(const config& c, const input_file& f, std::string_view& rel_dir, std::string& name) {
  const size_t skip = c.dest.size() + (c.dest.back() == '/' ? 0 : 1);
  const std::string_view rel = std::string_view(f.output).substr(f.output.size() > skip ? skip : f.output.size());
  const size_t slash = rel.rfind('/');
  rel_dir = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

void remove_below_dest(const config& c, const input_file& f, const std::string& temp) {
  std::string_view rel_dir;
  std::string name;
  split_output(c, f, rel_dir, name);
  output_folder folder;
  std::string ignored;
  if (!folder.open(c, rel_dir, ignored, false)) return;
  if (!temp.empty()) unlinkat(folder.fd(), temp.substr(temp.rfind('/') + 1).c_str(), 0);
  if (c.delete_failed) unlinkat(folder.fd(), name.c_str(), 0);
  folder.remove_empty();
}

void remove_temp_now() {
  const int dir = temp_dir;
  if (dir >= 0) unlinkat(dir, temp_base, 0);
}

file_result convert_file(const config& c, const input_file& f, const temp_announcer& announce) {
  const auto t0 = std::chrono::steady_clock::now();
  file_result r;
  struct stat in_st, out_st;
  const bool have_in = stat(f.path.c_str(), &in_st) == 0;
  if (have_in && S_ISREG(in_st.st_mode)) r.bytes_in = in_st.st_size;
  const bool have_out = stat(f.output.c_str(), &out_st) == 0;
  if (have_in && have_out && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    r.messages = mf_error_text(same_file_text) + "\n";
    r.exit = 1;
    r.ms = ms_since(t0);
    return r;
  }
  // Only a regular file is an earlier output: a link there is replaced.
  struct stat out_lst;
  const bool regular_out = have_out && lstat(f.output.c_str(), &out_lst) == 0 && S_ISREG(out_lst.st_mode);
  if (!c.force && have_in && regular_out && newer(out_st, in_st)) {
    r.status = classify(run_end::up_to_date, 0, {});
    r.ms = ms_since(t0);
    return r;
  }
  // The output's folder and name below DEST.
  std::string_view rel_dir;
  std::string out_name;
  split_output(c, f, rel_dir, out_name);
  const std::string shown_dir = folder_of(f.output);
  output_folder folder;
  std::string temp;
  int fd = -1;
  int open_error = 0;
  std::string trouble;
  // Another worker may remove a folder it made for a failed file just as this
  // one finds it there: the folders are made again, until the temporary file
  // holds the folder. A name taken (by anyone) is never opened: another is drawn.
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    trouble.clear();
    if (!folder.open(c, rel_dir, trouble)) {
      if (errno == ENOENT) continue;
      break;
    }
    char base[sizeof temp_base];
    std::snprintf(base, sizeof base, ".mtxbatch-%ld-%016llx.tmp", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(random_word()));
    temp = (shown_dir.empty() ? std::string() : shown_dir + "/") + base;
    if (announce) announce(temp);  // before it exists: the parent removes it if this worker dies
    std::memcpy(temp_base, base, sizeof base);
    fd = openat(folder.fd(), base, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp_dir = folder.fd();  // only a file of ours is removed on a signal
    } else {
      open_error = errno;
      if (open_error != ENOENT && open_error != EEXIST) break;
    }
  }
  if (fd < 0) {
    r.messages = !trouble.empty() ? trouble : "mtxbatch: cannot create '" + temp + "': " + std::strerror(open_error) + "\n";
    r.ms = ms_since(t0);
    return r;
  }
  int32_t repaired = 0;
  const run_outcome o = c.mode == batch_mode::dis ? convert_into<lister_converter>(c, f, fd, r, repaired)
                                                  : convert_into<compiler_converter>(c, f, fd, r, repaired);
  if (o.end == run_end::exited) r.exit = static_cast<int16_t>(o.status);
  r.status = classify(o.end, o.status, r.messages, repaired);
  struct stat written;
  const bool have_written = fstat(fd, &written) == 0;
  if (have_written) r.bytes_out = written.st_size;
  close(fd);

  // From here to the report of the result, an interruption waits: an output
  // renamed into place is always reported.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  // The name must still be the file this worker made: anything else found
  // there is neither renamed into place nor removed.
  struct stat named;
  const bool ours = have_written && fstatat(folder.fd(), temp_base, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    named.st_dev == written.st_dev && named.st_ino == written.st_ino;
  if (!ours) {
    r.messages += "mtxbatch: the temporary file '" + temp + "' was replaced by another\n";
    r.status = file_status::error;
  } else if (info(r.status).keeps_output) {
    if (renameat(folder.fd(), temp_base, folder.fd(), out_name.c_str()) == 0) {
      r.wrote_output = true;
    } else {
      r.messages += "mtxbatch: cannot rename the output into place: " + std::string(std::strerror(errno)) + "\n";
      r.status = file_status::error;
    }
  }
  if (!r.wrote_output) {
    if (ours) unlinkat(folder.fd(), temp_base, 0);
    r.bytes_out = -1;
    if (c.delete_failed) unlinkat(folder.fd(), out_name.c_str(), 0);
    folder.remove_empty();
  }
  temp_dir = -1;
  if (!info(r.status).keeps_output) r.tracks = r.events = -1;
  r.ms = ms_since(t0);
  return r;
}
