// Every real MIDI file of the sample corpus lists without a diagnostic, with
// one MTrk and one TrkEnd line per announced track. Skipped where the corpus is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

namespace {

size_t count_lines(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find("\n" + line + "\n", pos)) != std::string::npos; ++pos) ++n;
  return n;
}

TEST(Corpus, EveryFileLists) {
  const std::vector<std::string> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " CORPUS_DIR;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"-bnv", "-f"}}) {
      std::vector<std::string> args = flags;
      args.push_back(file);
      const run_result r = run_program(MTXDIS_PATH, args, "");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      ASSERT_EQ(r.out.rfind("MFile ", 0), 0u);
      unsigned format = 0, announced = 0;
      ASSERT_EQ(std::sscanf(r.out.c_str(), "MFile %u %u", &format, &announced), 2);
      EXPECT_EQ(count_lines(r.out, "MTrk"), announced);
      EXPECT_EQ(count_lines(r.out, "TrkEnd"), announced);
    }
  }
}

}  // namespace
