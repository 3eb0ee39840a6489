// The flag table's lookups and --help text; --help, --version and the limit of
// two file names, for both programs.
#include "smf/usage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "smf/fail.h"
#include "smf/report.h"
#include "smf/streams.h"

const flag_row* find_flag(std::span<const flag_row> rows, int16_t letter) {
  if (letter <= 0) return nullptr;
  for (const flag_row& r : rows)
    if (std::strchr(r.letters, letter)) return &r;
  return nullptr;
}

std::string flag_synopsis(std::span<const flag_row> rows) {
  std::string plain, valued;
  for (const flag_row& r : rows) {
    if (r.value) {
      valued += std::string(" [-") + r.letters[0] + "[" + r.value + "]]";
    } else {
      plain += r.letters[0];
    }
  }
  return (plain.empty() ? "" : "[-" + plain + "]") + valued;
}

std::string usage_text(const program_usage& usage) {
  struct line {
    std::string name;
    std::string help;
  };
  std::vector<line> lines;
  for (const flag_row& r : usage.flags) {
    if (r.value) {
      // -f[width] with its help, then -F[width], "the same as -f".
      const std::string first = std::string("-") + r.letters[0];
      for (const char* p = r.letters; *p; ++p)
        lines.push_back({std::string("-") + *p + "[" + r.value + "]",
                         p == r.letters ? r.help : "the same as " + first});
    } else {
      std::string names;
      for (const char* p = r.letters; *p; ++p) names += std::string(names.empty() ? "-" : ", -") + *p;
      lines.push_back({names, r.help});
    }
  }
  lines.push_back({"--help", "show this text"});
  lines.push_back({"--version", "show the version"});
  size_t column = 0;
  for (const line& l : lines) column = std::max(column, l.name.size() + 2);

  std::string text = std::string("Usage: ") + usage.program + " " + flag_synopsis(usage.flags);
  text += std::string(" ") + usage.names + "\n" + usage.purpose;
  for (const line& l : lines) text += "  " + l.name + std::string(column - l.name.size(), ' ') + l.help + "\n";
  return text + usage.closing;
}

void answer_help_or_version(int argc, char** argv, const program_usage& usage) {
  if (argc < 2) return;
  const bool help = std::strcmp(argv[1], "--help") == 0;
  if (!help && std::strcmp(argv[1], "--version") != 0) return;
  if (help) {
    std::fputs(usage_text(usage).c_str(), stdout);
  } else {
    std::printf("%s %s\n", usage.program, MTX_VERSION);
  }
  // Text sent into a closed descriptor 1 (now /dev/null) was not written either.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || standard_output_closed()) output_failed();
  mf_exit(0);
}

void refuse_extra_names(int argc, int first_name) {
  if (argc - first_name <= 2) return;
  mf_report_error("Too many arguments");
  mf_exit(1);
}
