// Command-line parsing of mtxbatch. Words with a single minus sign (other than
// -j) are the converter's flags and are checked by the converter itself; long
// options are mtxbatch's. Options may stand anywhere before "--".
#include "batch/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "compiler/arguments.h"

namespace {

// Callers rely on this never returning: the code after each check takes the tested condition as
// settled, and take_long_option ends in a call to it without a return value.
[[noreturn]] void usage_error(const std::string& text) {
  std::fprintf(stderr, "mtxbatch: %s\nTry 'mtxbatch --help'.\n", text.c_str());
  std::exit(2);
}

// Takes decimal digits only, the whole word. The first-character test is needed because strtoull
// skips blanks and accepts a sign, so "-1" would wrap to a huge number; it also refuses "". errno
// catches overflow and the end pointer catches a tail, as in "12x". value may be overwritten even
// when the result is false.
bool parse_unsigned(const char* s, uint64_t& value) {
  if (*s < '0' || *s > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(s, &end, 10);
  return errno == 0 && *end == '\0';
}

// The first-character test keeps out signs, blanks, "inf" and "nan", which strtod would accept.
// Fractions and exponents pass: ".5" gives 0.5 and "1e3" gives 1000. A lone "." fails because
// strtod then stops where it began. An overflow yields infinity, which the upper bound refuses.
bool parse_seconds(const char* s, double& value) {
  if ((*s < '0' || *s > '9') && *s != '.') return false;
  char* end = nullptr;
  value = std::strtod(s, &end);
  return *end == '\0' && value >= 0 && value < 1e9;
}

// The options: name, the letter of a short form, the value's name (null:
// none), one line of help (null: listed with the closing lines). --help and
// the completion test (tests/flag_tables) are made from this table.
// FLAG TABLE: completion/mtx.bash and docs/mtxbatch.1 name them.
enum class option_id : uint8_t {
  jobs, report, all, follow, from0, force, delete_failed, max_seconds, max_mb, shard,
  progress, quiet, help, version,
};
struct option_rule {
  std::string_view name;
  option_id id;
  char letter;  // 0: no short form
  const char* value;
  const char* help;
};
constexpr option_rule option_rules[] = {
    {"--jobs", option_id::jobs, 'j', "N", "worker processes (default: one per core)"},
    {"--report", option_id::report, 0, "FILE", "JSON Lines report, one object per input"},
    {"--all", option_id::all, 0, nullptr, "take every regular file, whatever its name"},
    {"--follow", option_id::follow, 0, nullptr, "walk symbolic links to folders"},
    {"--from0", option_id::from0, 0, nullptr, "read NUL-separated input paths from standard input"},
    {"--force", option_id::force, 0, nullptr, "convert even when the output is newer than the input"},
    {"--delete-failed", option_id::delete_failed, 0, nullptr, "remove an earlier output of a file that fails"},
    {"--max-seconds", option_id::max_seconds, 0, "S", "time limit per file (default 60, 0: none)"},
    {"--max-mb", option_id::max_mb, 0, "M", "memory limit per file in MiB (default 1024, 0: none)"},
    {"--shard", option_id::shard, 0, "K/N", "take only the K-th of N shares of the files"},
    {"--progress", option_id::progress, 0, nullptr, "progress line even when standard error is no terminal"},
    {"--quiet", option_id::quiet, 0, nullptr, "no progress line and no summary"},
    {"--help", option_id::help, 0, nullptr, nullptr},
    {"--version", option_id::version, 0, nullptr, nullptr},
};

// Evaluated at compile time: a rule given a letter but a null value name stops the build.
constexpr bool short_forms_take_values() {
  for (const option_rule& r : option_rules)
    if (r.letter && !r.value) return false;
  return true;
}
static_assert(short_forms_take_values(), "parse_command_line reads a value after every short form");

// The help column: one blank after the longest "-j, --jobs N".
void print_batch_usage(FILE* out) {
  char names[std::size(option_rules)][40];
  int column = 0;
  for (size_t i = 0; i < std::size(option_rules); ++i) {
    const option_rule& r = option_rules[i];
    // Four blanks are as wide as "-j, ", so the long names line up whether or not there is a short
    // form.
    char lead[8] = "    ";
    if (r.letter) std::snprintf(lead, sizeof lead, "-%c, ", r.letter);
    // A string_view promises no terminating NUL, hence the explicit length. The result is the
    // untruncated length, which the column width is built on.
    const int n = std::snprintf(names[i], sizeof names[i], "%s%.*s%s%s", lead, static_cast<int>(r.name.size()),
                                r.name.data(), r.value ? " " : "", r.value ? r.value : "");
    // The longest entries, "    --max-seconds S" and "    --delete-failed", have 19 characters, so
    // the column becomes 20.
    column = std::max(column, n + 1);
  }
  std::fputs("Usage: mtxbatch dis [mtxdis flags] [options] SOURCE... DEST\n"
             "       mtxbatch asm ", out);
  std::fputs(flag_synopsis(mtxasm_usage.flags).c_str(), out);
  std::fputs(" [options] SOURCE... DEST\n"
             "       mtxbatch dis|asm [flags] [options] --from0 DEST < NUL-separated paths\n"
             "Converts every MIDI file (dis) or MIDI text (asm) under the SOURCE files and\n"
             "folders into a mirrored tree under DEST, on every core.\n", out);
  // A second pass, since the column is known only once every name has been measured.
  for (size_t i = 0; i < std::size(option_rules); ++i)
    if (option_rules[i].help) std::fprintf(out, "  %-*s%s\n", column, names[i], option_rules[i].help);
  std::fputs("      --help, --version\nSee mtxbatch(1), mtxdis(1) and mtxasm(1).\n", out);
}

// name is the spelling the user typed (-j or --jobs) and serves only the error messages. value
// must not be null for a rule that has a value name; the callers see to that. A repeated option
// overwrites the earlier setting.
void apply_option(config& c, option_id id, const std::string& name, const char* value) {
  uint64_t n = 0;
  switch (id) {
    case option_id::jobs:
      // n is looked at only after a successful parse, and the upper bound makes the narrowing to
      // unsigned lossless. 0 is refused here although config uses it for one worker per core:
      // leaving the option out is the way to get that.
      if (!parse_unsigned(value, n) || n < 1 || n > 4096)
        usage_error(name + " needs a number of workers from 1 to 4096");
      c.jobs = static_cast<unsigned>(n);
      break;
    case option_id::report:
      if (!*value) usage_error(name + " needs a file name");
      c.report = value;
      break;
    case option_id::all: c.all_files = true; break;
    case option_id::follow: c.follow_links = true; break;
    case option_id::from0: c.from0 = true; break;
    case option_id::force: c.force = true; break;
    case option_id::delete_failed: c.delete_failed = true; break;
    case option_id::max_seconds:
      // Written straight into the config, which is harmless on failure because usage_error ends
      // the process.
      if (!parse_seconds(value, c.max_seconds)) usage_error(name + " needs a number of seconds");
      break;
    case option_id::max_mb:
      // The bound keeps the later conversion to bytes within 64 bits: 2^40 MiB shifted left by 20
      // is 2^60. 0 passes and means no limit.
      if (!parse_unsigned(value, n) || n > (uint64_t{1} << 40)) usage_error(name + " needs a number of MiB");
      c.max_mb = n;
      break;
    case option_id::shard: {
      const char* slash = std::strchr(value, '/');
      uint64_t k = 0;
      // parse_unsigned wants its number to end at a NUL, so K is copied out from before the slash.
      const std::string first(value, slash ? static_cast<size_t>(slash - value) : 0);
      // "2/8" gives k = 2 and n = 8. The missing slash is tested first, as slash + 1 must not be
      // formed from null. "3/" and "2/4/8" fail on the second number, and K = 0 is refused because
      // shares are picked by k - 1.
      if (!slash || !parse_unsigned(first.c_str(), k) || !parse_unsigned(slash + 1, n) || n < 1 ||
          k < 1 || k > n)
        usage_error(name + " needs K/N with 1 <= K <= N");
      c.shard_k = k;
      c.shard_n = n;
      break;
    }
    // --progress and --quiet set the same field, so the later one on the command line wins.
    case option_id::progress: c.progress = config::progress_mode::on; break;
    case option_id::quiet: c.progress = config::progress_mode::off; break;
    case option_id::help:
      print_batch_usage(stdout);
      // Output is buffered, so a failed write may show only at the flush; the exit status is then
      // 1.
      std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    case option_id::version:
      std::printf("mtxbatch %s\n", MTX_VERSION);
      std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
  }
}

// The option with short form -letter, or null: a converter's flag.
const option_rule* short_option(char letter) {
  // Rules without a short form hold 0, which must not match as a letter.
  for (const option_rule& r : option_rules)
    if (r.letter && r.letter == letter) return &r;
  return nullptr;
}

// A long option, "--name value" or "--name=value"; returns the words used.
int take_long_option(config& c, int argc, char** argv, int i) {
  const std::string_view word = argv[i];
  // Only the first '=' separates: "--report=a=b" names the file "a=b". Without one, eq is npos and
  // the name is the whole word.
  const size_t eq = word.find('=');
  const std::string name(word.substr(0, eq));
  for (const option_rule& r : option_rules) {
    if (r.name != name) continue;
    if (!r.value) {
      // Even an empty value, as in "--quiet=", is refused.
      if (eq != std::string_view::npos) usage_error(name + " takes no value");
      apply_option(c, r.id, name, nullptr);
      return 1;
    }
    if (eq != std::string_view::npos) {
      apply_option(c, r.id, name, argv[i] + eq + 1);
      return 1;
    }
    // The next word is the value whatever it looks like: "--report --all" writes to a file called
    // "--all".
    if (i + 1 >= argc) usage_error(name + " needs a value");
    apply_option(c, r.id, name, argv[i + 1]);
    return 2;
  }
  usage_error("unknown option " + name);
}

}  // namespace

std::vector<std::string> own_option_words() {
  std::vector<std::string> words;
  for (const option_rule& r : option_rules) {
    if (!r.help) continue;
    // The braces matter: with parentheses, '-' would be taken as a repeat count for the letter.
    if (r.letter) words.push_back(std::string{'-', r.letter});
    words.emplace_back(r.name);
  }
  return words;
}

config parse_command_line(int argc, char** argv) {
  config c;
  // Handled ahead of the mode so that neither needs one; apply_option exits, so control does not
  // come back here.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0))
    take_long_option(c, argc, argv, 1);
  if (argc < 2) usage_error("dis or asm expected");
  const std::string_view verb = argv[1];
  if (verb == "dis") {
    c.mode = batch_mode::dis;
  } else if (verb == "asm") {
    c.mode = batch_mode::asm_;
  } else {
    usage_error("dis or asm expected, not '" + std::string(verb) + "'");
  }
  std::vector<std::string> operands;
  bool options_done = false;
  // Each branch advances i itself, since an option uses up one or two words.
  for (int i = 2; i < argc;) {
    const char* a = argv[i];
    // A lone "-" and an empty word count as operands, as does everything after "--".
    if (options_done || a[0] != '-' || a[1] == '\0') {
      operands.emplace_back(a);
      ++i;
    } else if (std::strcmp(a, "--") == 0) {
      options_done = true;
      ++i;
    } else if (a[1] == '-') {
      i += take_long_option(c, argc, argv, i);
    } else if (const option_rule* r = short_option(a[1])) {
      // "-jN" or "-j N"; the short forms all take a value.
      const std::string name{'-', a[1]};
      // "-j8" passes "8"; "-j=8" passes "=8", which the number check refuses.
      if (a[2]) {
        apply_option(c, r->id, name, a + 2);
        ++i;
      } else {
        if (i + 1 >= argc) usage_error(name + " needs a value");
        apply_option(c, r->id, name, argv[i + 1]);
        i += 2;
      }
    } else {
      c.converter_flags.emplace_back(a);
      ++i;
    }
  }
  // These checks wait until all words are read, because --from0 may follow the operands. The last
  // operand is the destination: "a b out" gives the sources a and b and the destination out.
  if (operands.empty()) usage_error("no destination folder given");
  c.dest = operands.back();
  operands.pop_back();
  if (c.dest.empty()) usage_error("the destination folder has an empty name");
  if (c.from0 && !operands.empty()) usage_error("--from0 takes its sources from standard input only");
  if (!c.from0 && operands.empty()) usage_error("no source given");
  c.sources = std::move(operands);
  // A misspelt SOURCE stops the run before anything is made: no DEST, no report.
  bool missing = false;
  for (const std::string& s : c.sources) {
    struct stat st;
    // Only errors that prove the path absent count; others, such as a denied permission, do not
    // stop the run here. stat follows links, so a dangling link is reported as missing.
    if (stat(s.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      std::fprintf(stderr, "mtxbatch: the source '%s' does not exist\n", s.c_str());
      missing = true;
    }
  }
  // Exits after the loop so that every missing source is named in one go, with a single hint.
  if (missing) {
    std::fputs("Try 'mtxbatch --help'.\n", stderr);
    std::exit(2);
  }
  return c;
}
