// Every real MIDI file of the sample corpus lists without a diagnostic, with
// one MTrk and one TrkEnd line per announced track, and lists the same when
// its bytes come in small blocks. Skipped where the corpus is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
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

// The reader takes channel events whole from the input block and goes byte
// by byte near its end: blocks of 1 byte (every byte through the source's getc) and of
// 7 (the longest such event, so ends fall inside events and deltas) give the
// listing, diagnostics and status of one block, for each file whole and cut
// short at two thirds (an error inside an event).
TEST(Corpus, SmallBlocksListTheSame) {
  const std::vector<std::string> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " CORPUS_DIR;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const size_t size : {whole.size(), whole.size() * 2 / 3}) {
      for (const std::vector<std::string>& flags :
           {std::vector<std::string>{}, std::vector<std::string>{"-bm"}, std::vector<std::string>{"-k"}}) {
        SCOPED_TRACE(file + ", " + std::to_string(size) + " bytes" + (flags.empty() ? "" : ", " + flags[0]));
        std::string want, want_err;
        const int status = list_bytes(whole.data(), size, flags, want, want_err, 0);
        for (const size_t block : {size_t{1}, size_t{7}}) {
          std::string out, err;
          EXPECT_EQ(list_bytes(whole.data(), size, flags, out, err, block), status) << block;
          EXPECT_EQ(err, want_err) << block;
          EXPECT_TRUE(out == want) << "block " << block;
        }
      }
    }
  }
}

}  // namespace
