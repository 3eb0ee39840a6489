// The flag tables: the flag string made from a table scans every letter of it
// the way the row says (a letter in two rows fails the build), and --help is
// made from the rows by fixed rules (shown on a small table).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/arguments.h"
#include "lister/arguments.h"
#include "smf/flags.h"
#include "smf/usage.h"
#include "support.h"

namespace {

int applied = 0;
void apply_a(void*, const char*) { applied = 'a'; }
void apply_w(void*, const char*) { applied = 'w'; }

constexpr flag_row small_rows[] = {
    {"aAxX", nullptr, apply_a, "a plain setting"},
    {"wW", "width", apply_w, "a value"},
};
constexpr flag_string small_flags = make_flag_string(small_rows);

std::string help_text(const program_usage& usage) { return usage_text(usage); }

TEST(Usage, FlagStringMarksEveryValueLetter) { EXPECT_STREQ(small_flags.text, "aAxXw|W|"); }

TEST(Usage, HelpTextFromRows) {
  const program_usage usage{"prog", small_rows, "[in [out]]", "Does a thing.\n", "Closing words.\n"};
  EXPECT_EQ(help_text(usage),
            "Usage: prog [-a] [-w[width]] [--] [in [out]]\n"
            "Does a thing.\n"
            "  -a, -A, -x, -X  a plain setting\n"
            "  -w[width]       a value\n"
            "  -W[width]       the same as -w\n"
            "  --help          show this text\n"
            "  --version       show the version\n"
            "  --              end of the flags: names after it may begin with -\n"
            "Closing words.\n");
}

// Each letter of each program's table, alone and with a value glued to it:
// next_flag returns it, hands a value row "7", and the letter leads back to
// its own row.
TEST(Usage, ProgramTablesScanAsTheirRowsSay) {
  for (const program_usage* usage : {&mtxdis_usage, &mtxasm_usage}) {
    SCOPED_TRACE(usage->program);
    const flag_string flags = make_flag_string(usage->flags);
    const std::string help = help_text(*usage);
    for (const flag_row& row : usage->flags) {
      ASSERT_NE(row.help, nullptr);
      for (const char* p = row.letters; *p; ++p) {
        SCOPED_TRACE(std::string("-") + *p);
        EXPECT_EQ(find_flag(usage->flags, *p), &row);
        EXPECT_NE(help.find(std::string("-") + *p), std::string::npos);
        const std::string a1 = std::string("-") + *p + "7";
        const char* argv[] = {"prog", a1.c_str(), nullptr};
        flag_scanner scanner;
        std::string refused;
        ASSERT_EQ(scanner.next(2, argv, flags.text, 0, refused), *p);
        if (row.value) {
          EXPECT_STREQ(scanner.flag_value, "7");
          EXPECT_EQ(scanner.next(2, argv, flags.text, 0, refused), 0);
        } else {
          EXPECT_EQ(scanner.next(2, argv, flags.text, 1, refused), 0);  // the 7 is no flag
        }
      }
    }
    EXPECT_EQ(find_flag(usage->flags, '|'), nullptr);
  }
}

TEST(Usage, RowsApplyTheirSetting) {
  applied = 0;
  find_flag(small_rows, 'X')->apply(nullptr, nullptr);
  EXPECT_EQ(applied, 'a');
  find_flag(small_rows, 'W')->apply(nullptr, "1");
  EXPECT_EQ(applied, 'w');
  EXPECT_EQ(find_flag(small_rows, 'q'), nullptr);
}

}  // namespace
