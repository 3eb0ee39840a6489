// The report's JSON string escaping: fixed cases, and every one- and two-byte
// input (and the three- and four-byte edges of UTF-8) read back by Python's
// json module with "surrogateescape" as the very bytes that went in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/json.h"
#include "support.h"

namespace {

std::string escaped(const std::string& bytes) {
  std::string out;
  append_json_string(out, bytes);
  return out;
}

struct escape_case {
  std::string bytes;
  std::string json;
};
const escape_case escape_cases[] = {
    {"", R"("")"},
    {"plain name.mid", R"("plain name.mid")"},
    {"q\"b\\", R"("q\"b\\")"},
    {"a\nb\tc\r\b\f", R"("a\nb\tc\r\b\f")"},
    {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
    {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x8e\xb5", "\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x8e\xb5\""},  // ü € 🎵 kept
    {"x\xff.mid", R"("x\udcff.mid")"},
    {"\xc0\xaf", R"("\udcc0\udcaf")"},               // overlong '/'
    {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},     // a surrogate in UTF-8 form
    {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // above U+10FFFF
    {"\xe2\x82", R"("\udce2\udc82")"},               // cut short at the end
    {"\xe2\x82" "A", R"("\udce2\udc82A")"},          // cut short before a character
    {"\x80", R"("\udc80")"},                         // a lone continuation byte
};

TEST(Json, EscapesCases) {
  for (const escape_case& c : escape_cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(escaped(c.bytes), c.json);
  }
}

// Every one- and two-byte input, and three- and four-byte ones around the
// edges of UTF-8's lead and second bytes.
std::vector<std::string> short_inputs() {
  std::vector<std::string> inputs;
  auto c = [](int v) { return static_cast<char>(v); };
  for (int a = 0; a < 256; ++a) {
    inputs.emplace_back(1, c(a));
    for (int b = 0; b < 256; ++b) inputs.push_back({c(a), c(b)});
  }
  for (int lead : {0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5})
    for (int second = 0x70; second < 0xD0; ++second)
      for (int last : {0x41, 0x80, 0xBF, 0xC0}) {
        inputs.push_back({c(lead), c(second), c(last)});
        inputs.push_back({c(lead), c(second), c(0x80), c(last)});
      }
  return inputs;
}

TEST(Json, PythonReadsBackEveryShortInput) {
  const std::vector<std::string> inputs = short_inputs();
  std::string lines, expected;
  for (const std::string& bytes : inputs) {
    lines += escaped(bytes) + "\n";
    expected += to_hex(bytes) + "\n";
  }
  const std::string dir = temp_dir();
  write_file(dir + "/lines.json", lines);
  // Each line must be valid UTF-8 and JSON; Python prints the bytes it reads.
  const char* script =
      "import json, sys\n"
      "for raw in open(sys.argv[1], 'rb'):\n"
      "    s = json.loads(raw.decode('utf-8'))\n"
      "    print(s.encode('utf-8', 'surrogateescape').hex())\n";
  const run_result r = run_program("/usr/bin/python3", {"-c", script, dir + "/lines.json"});
  if (r.status == 127) GTEST_SKIP() << "no /usr/bin/python3";
  ASSERT_EQ(r.err, "");
  EXPECT_TRUE(r.out == expected) << "Python reads other bytes back";
}

}  // namespace
