// The flag scanner on whole argument vectors: the sequence of results, the values
// handed out, where scanning stops, and the message for an unlisted letter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smf/flags.h"
#include "support.h"

namespace {

// Flag strings as a program could write them by hand; the programs make
// theirs from their flag tables (usage_test.cpp).
constexpr const char* lister_flags = "F|f|BbNnTtVvMm";
constexpr const char* compiler_flags = "Rr";

struct flags_case {
  std::vector<std::string> args;  // after the program name "prog"
  const char* flags;
  int16_t ignore_unlisted;
  const char* trace;   // each result: the letter, "(value)" after a value flag,
                       // "end@N" for 0 with arg_index N, "fail" for -1
  const char* stderr_text;
};

const flags_case flags_cases[] = {
    {{}, compiler_flags, 0, "end@1", ""},
    {{"-r", "in.txt", "out.mid"}, compiler_flags, 0, "r end@2", ""},
    {{"in.txt", "-r"}, compiler_flags, 0, "end@1", ""},
    {{"-r"}, compiler_flags, 0, "r end@2", ""},
    {{"-rR", "x"}, compiler_flags, 0, "r R end@2", ""},
    {{"-F60"}, lister_flags, 0, "F(60) end@2", ""},
    {{"-nF60"}, lister_flags, 0, "n F(60) end@2", ""},
    {{"-F60n", "-b"}, lister_flags, 0, "F(60n) b end@3", ""},
    {{"-F", "72"}, lister_flags, 0, "F() end@2", ""},
    {{"-f", "-n"}, lister_flags, 0, "f() n end@3", ""},
    {{"-r", "-", "-R", "x"}, compiler_flags, 0, "r R end@4", ""},
    // "--" ends the flags where a new argument is taken up: the names after
    // it may begin with '-'; after a name, or a second time, it is a name.
    {{"--"}, compiler_flags, 0, "end@2", ""},
    {{"--", "-r", "x"}, compiler_flags, 0, "end@2", ""},
    {{"-r", "--", "--", "-R"}, compiler_flags, 0, "r end@3", ""},
    {{"-n", "--", "-x"}, lister_flags, 0, "n end@3", ""},
    {{"in.txt", "--"}, compiler_flags, 0, "end@1", ""},
    {{"-r--"}, compiler_flags, 0, "r fail", "prog: no such flag: --\n"},
    {{"--x"}, lister_flags, 0, "fail", "prog: no such flag: -x\n"},
    {{"---"}, lister_flags, 0, "fail", "prog: no such flag: --\n"},
    {{"-rx"}, compiler_flags, 0, "r fail", "prog: no such flag: x\n"},
    {{"-nqv"}, lister_flags, 0, "n fail", "prog: no such flag: qv\n"},
    // The lookup finds the first value marker of the whole string.
    {{"-|"}, lister_flags, 0, "| end@2", ""},
    {{"-|"}, compiler_flags, 0, "fail", "prog: no such flag: |\n"},
    // Ignoring an unlisted letter drops the rest of its argument.
    {{"-xr", "-R", "f"}, compiler_flags, 1, "R end@3", ""},
    {{"-x"}, compiler_flags, 1, "end@2", ""},
};

TEST(Flags, Sequences) {
  for (const flags_case& c : flags_cases) {
    std::string words = "prog";
    for (const auto& a : c.args) words += " " + a;
    SCOPED_TRACE(words + " with " + c.flags);
    std::vector<std::string> args{"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    flag_scanner scanner;
    std::string refused, trace;
    for (int calls = 0; calls < 20; ++calls) {
      const int16_t r = scanner.next(static_cast<int16_t>(args.size()), argv.data(), c.flags, c.ignore_unlisted, refused);
      if (!trace.empty()) trace += ' ';
      if (r == 0) {
        trace += "end@" + std::to_string(scanner.arg_index);
        break;
      }
      if (r < 0) {
        trace += "fail";
        break;
      }
      trace += static_cast<char>(r);
      if (r == 'F' || r == 'f') trace += std::string("(") + scanner.flag_value + ")";
    }
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(refused.empty() ? refused : refused + "\n", c.stderr_text);
  }
}

TEST(Flags, ValueStaysUntilTheNextValueFlag) {
  const char* argv[] = {"prog", "-F60", "-n", nullptr};
  flag_scanner scanner;
  std::string refused;
  EXPECT_EQ(scanner.next(3, argv, lister_flags, 0, refused), 'F');
  EXPECT_EQ(scanner.next(3, argv, lister_flags, 0, refused), 'n');
  EXPECT_STREQ(scanner.flag_value, "60");
  EXPECT_EQ(scanner.next(3, argv, lister_flags, 0, refused), 0);
}

}  // namespace
