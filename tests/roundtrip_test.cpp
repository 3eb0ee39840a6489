// Every file of the shared corpus, listed, compiled and listed again, must
// give the same listing, with nothing on standard error. Skipped when the
// corpus folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct variant {
  std::vector<std::string> lister_flags;
  std::vector<std::string> compiler_flags;
};
// Plain listing, running status, and the listing forms that change the text
// most (measure times, note names, long keywords, folded data).
const variant variants[] = {
    {{}, {}},
    {{}, {"-r"}},
    {{"-b", "-n", "-v", "-f40"}, {}},
};

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".mid") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> with(std::vector<std::string> flags, const std::vector<std::string>& files) {
  flags.insert(flags.end(), files.begin(), files.end());
  return flags;
}

TEST(RoundTrip, CorpusListsBackTheSame) {
  const std::vector<std::string> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
  const std::string dir = temp_dir();
  const std::string text = dir + "/a.txt";
  const std::string compiled = dir + "/g.mid";
  for (const std::string& file : files) {
    for (const variant& v : variants) {
      SCOPED_TRACE(file + " " + testing::PrintToString(v.lister_flags) + " " +
                   testing::PrintToString(v.compiler_flags));
      const run_result first = run_program(MTXDIS_PATH, with(v.lister_flags, {file}));
      ASSERT_EQ(first.status, 0);
      ASSERT_EQ(first.err, "");
      write_file(text, first.out);
      const run_result compile = run_program(MTXASM_PATH, with(v.compiler_flags, {text, compiled}));
      EXPECT_EQ(compile.status, 0);
      EXPECT_EQ(compile.err, "");
      const run_result second = run_program(MTXDIS_PATH, with(v.lister_flags, {compiled}));
      EXPECT_EQ(second.status, 0);
      EXPECT_EQ(second.err, "");
      EXPECT_TRUE(second.out == first.out) << "listings differ";
    }
  }
}

}  // namespace
