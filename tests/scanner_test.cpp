// Token streams of the MIDI text scanner, scanned in-process from memory:
// rule priorities, numerals, note names, strings, the data state, line
// counting, input conventions, buffer growth and the fatal stops.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "compiler/scanner.h"
#include "support.h"

using namespace std::literals;

namespace {

// A scanner on a text in memory, or read from a descriptor, and what it said.
struct scanning {
  mtx::compile_result said;
  mf_diagnostics diagnostics{nullptr, &said};
  scanner_ptr sc;
  explicit scanning(const mtx::input& in) : sc(make_scanner(in, diagnostics)) {}
  // The diagnostics as mtxasm prints them.
  std::string err() const {
    std::string all;
    for (const mtx::diagnostic& d : said.diagnostics) all += d.text + "\n";
    return all;
  }
};

// A descriptor that reads the text from a regular file.
struct text_descriptor {
  int fd = -1;
  explicit text_descriptor(std::string_view text) {
    FILE* f = std::tmpfile();
    if (!f) return;
    fd = dup(fileno(f));
    std::fclose(f);
    if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    lseek(fd, 0, SEEK_SET);
  }
  ~text_descriptor() { close(fd); }
};

// A pipe that a thread fills with the text; what the scanner leaves unread
// (after a Ctrl-Z) is refused to the writer when the reading end closes.
struct text_pipe {
  int fd = -1;
  std::thread writer;
  explicit text_pipe(std::string text) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    fd = ends[0];
    writer = std::thread([w = ends[1], text = std::move(text)] {
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(w, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(w);
    });
  }
  ~text_pipe() {
    close(fd);
    writer.join();
  }
};

constexpr int16_t DATA_AT_START = 0;  // want_data before the first call
constexpr int16_t NO_DATA = -100;

struct token_name {
  int16_t code;
  const char* name;
};
constexpr token_name token_names[] = {
    {ENDINPUT, "END"}, {SLASH, "SLASH"},     {OFF, "OFF"},         {ON, "ON"},
    {POPR, "POPR"},    {PAR, "PAR"},         {PRCH, "PRCH"},       {CHPR, "CHPR"},
    {PB, "PB"},        {SYSEX, "SYSEX"},     {MFILE, "MFILE"},     {MTRK, "MTRK"},
    {TRKEND, "TRKEND"}, {ARB, "ARB"},        {MINOR, "MINOR"},     {MAJOR, "MAJOR"},
    {CH, "CH"},        {NOTE, "NOTE"},       {VAL, "VAL"},         {CON, "CON"},
    {PROG, "PROG"},    {INT, "INT"},         {STRING, "STRING"},   {UNKNOWN, "UNKNOWN"},
    {NOTENAME, "NOTENAME"}, {EOL, "EOL"},    {META, "META"},       {SEQNR, "SEQNR"},
    {TEXT, "TEXT"},    {COPYRIGHT, "COPYRIGHT"}, {SEQNAME, "SEQNAME"}, {INSTRNAME, "INSTRNAME"},
    {LYRIC, "LYRIC"},  {MARKER, "MARKER"},   {CUE, "CUE"},         {TEMPO, "TEMPO"},
    {SMPTE, "SMPTE"},  {TIMESIG, "TIMESIG"}, {KEYSIG, "KEYSIG"},   {SEQSPEC, "SEQSPEC"},
};

std::string name_of(int16_t code) {
  for (const auto& t : token_names)
    if (t.code == code) return t.name;
  return "code" + std::to_string(code);
}

// Token text made readable: control bytes and 0x80-0xFF as escapes.
std::string shown(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : text) {
    if (c == '\n') s += "\\n";
    else if (c == '\t') s += "\\t";
    else if (c == '\\') s += "\\\\";
    else if (c < 0x20 || c >= 0x7F) s += "\\x"s + hex[c >> 4] + hex[c & 15];
    else s += static_cast<char>(c);
  }
  return s;
}

struct scan_result {
  std::string tokens;  // e.g. "INT:0 ON CH INT:1 EOL @2 END"
  std::string err;     // everything written to stderr
};

// Scans text from memory up to ENDINPUT and renders the tokens: INT with
// its value, words, note names and strings with their text, EOL with its text
// unless it is the bare line end, and " @n" wherever lineno changes. Checks the
// invariants every token must keep on the way.
// With long_bytes, comments and numerals longer than that are not held, and
// every INT shows its whole text as well.
scan_result scan_input(const mtx::input& in, size_t size, int16_t data_after, size_t long_bytes = 0) {
  scanning run(in);
  scanner& s = *run.sc;
  if (long_bytes) s.long_token_bytes = long_bytes;
  std::string out;
  int32_t line = 1;
  if (data_after == DATA_AT_START) s.want_data = 1;
  for (size_t n = 0; n <= size + 1; ++n) {
    const int32_t value_before = s.yylval;
    const int16_t code = s.lex();
    EXPECT_EQ(s.want_data, 0);
    EXPECT_EQ(s.eol_seen, code == EOL ? 1 : 0) << name_of(code);
    EXPECT_EQ(s.yytext[s.yyleng], '\0');
    if (code != INT) {
      EXPECT_EQ(s.yylval, value_before) << name_of(code);
    }
    if (!out.empty()) out += ' ';
    out += name_of(code);
    const std::string_view t(s.yytext, static_cast<size_t>(s.yyleng));
    if (code == INT) out += ":" + std::to_string(s.yylval);
    if (code == INT && long_bytes) {
      std::string text;
      s.append_token_text(text);
      EXPECT_EQ(text.size(), s.token_length());
      out += "'" + shown(text) + "'";
    }
    if (code == UNKNOWN || code == NOTENAME || code == STRING || (code == EOL && t != "\n"))
      out += "'" + shown(t) + "'";
    if (s.lineno != line) out += " @" + std::to_string(line = s.lineno);
    if (code == ENDINPUT) {
      EXPECT_EQ(s.yyleng, 0);
      EXPECT_EQ(s.lex(), ENDINPUT);  // and silently: err shows one message at most
      EXPECT_EQ(s.lex(), ENDINPUT);
      break;
    }
    if (code == data_after) s.want_data = 1;
  }
  return {out, run.err()};
}

// The same scan from memory and from a descriptor must agree; so must scans
// that hold no comment or numeral longer than a byte, from memory, a regular
// file (read again where needed) and a pipe (kept in a scratch file).
scan_result scan(std::string_view text, int16_t data_after = NO_DATA) {
  const scan_result r = scan_input(mtx::input::memory(text.data(), text.size()), text.size(), data_after);
  const text_descriptor fd(text);
  const scan_result from_fd = scan_input(mtx::input::descriptor(fd.fd), text.size(), data_after);
  EXPECT_TRUE(from_fd.tokens == r.tokens && from_fd.err == r.err) << "read from a descriptor";
  const scan_result held = scan_input(mtx::input::memory(text.data(), text.size()), text.size(), data_after, SIZE_MAX);
  for (const size_t long_bytes : {size_t{1}, size_t{40000}}) {
    const text_descriptor again(text);
    const text_pipe piped{std::string(text)};
    const scan_result streamed[] = {
        scan_input(mtx::input::memory(text.data(), text.size()), text.size(), data_after, long_bytes),
        scan_input(mtx::input::descriptor(again.fd), text.size(), data_after, long_bytes),
        scan_input(mtx::input::descriptor(piped.fd), text.size(), data_after, long_bytes),
    };
    for (const scan_result& s : streamed)
      EXPECT_TRUE(s.tokens == held.tokens && s.err == held.err) << "long tokens not held: " << long_bytes;
  }
  return r;
}

struct stream_case {
  std::string_view text;
  std::string_view tokens;
  std::string_view err = "";
  int16_t data_after = NO_DATA;
};

void check_streams(const stream_case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const stream_case& c = cases[i];
    SCOPED_TRACE("input: " + shown(c.text));
    const scan_result r = scan(c.text, c.data_after);
    EXPECT_EQ(r.tokens, c.tokens);
    EXPECT_EQ(r.err, c.err);
  }
}

// ---------------------------------------------------------------- keywords

TEST(Scanner, EveryKeywordSpellingInAnyCase) {
  struct kw {
    std::string_view text;
    int16_t code;
  };
  const kw spellings[] = {
      {"Off", OFF}, {"On", ON}, {"PoPr", POPR}, {"PolyPr", POPR}, {"Par", PAR},
      {"Param", PAR}, {"PrCh", PRCH}, {"ProgCh", PRCH}, {"ChPr", CHPR}, {"ChanPr", CHPR},
      {"Pb", PB}, {"SysEx", SYSEX}, {"MFile", MFILE}, {"MTrk", MTRK}, {"TrkEnd", TRKEND},
      {"Arb", ARB}, {"minor", MINOR}, {"major", MAJOR}, {"ch=", CH}, {"n=", NOTE},
      {"note=", NOTE}, {"v=", VAL}, {"val=", VAL}, {"vol=", VAL}, {"c=", CON},
      {"con=", CON}, {"p=", PROG}, {"prog=", PROG}, {"Meta", META}, {"SeqNr", SEQNR},
      {"Text", TEXT}, {"Copyright", COPYRIGHT}, {"SeqName", SEQNAME}, {"TrkName", SEQNAME},
      {"InstrName", INSTRNAME}, {"Lyric", LYRIC}, {"Marker", MARKER}, {"Cue", CUE},
      {"Tempo", TEMPO}, {"SMPTE", SMPTE}, {"TimeSig", TIMESIG}, {"KeySig", KEYSIG},
      {"SeqSpec", SEQSPEC}};
  for (const auto& k : spellings) {
    std::string lower(k.text), upper(k.text), mixed(k.text);
    for (size_t i = 0; i < mixed.size(); ++i) {
      lower[i] = static_cast<char>(std::tolower(lower[i]));
      upper[i] = static_cast<char>(std::toupper(upper[i]));
      mixed[i] = static_cast<char>(i % 2 ? std::tolower(mixed[i]) : std::toupper(mixed[i]));
    }
    for (const std::string& s : {std::string(k.text), lower, upper, mixed}) {
      SCOPED_TRACE(s);
      // Followed by a digit the keyword ends; followed by a letter it is a word
      // (a spelling ending in '=' ends there whatever follows).
      EXPECT_EQ(scan(s + "7").tokens, name_of(k.code) + " INT:7 END");
      EXPECT_EQ(scan(s + "x").tokens,
                s.back() == '=' ? name_of(k.code) + " UNKNOWN'x' END"
                                : "UNKNOWN'" + s + "x' END");
    }
  }
}

TEST(Scanner, WordsAndNoteNames) {
  static const stream_case cases[] = {
      {"Onx On5 ch=10", "UNKNOWN'Onx' ON INT:5 CH INT:10 END"},
      {"note Note Chan Program Seq", "UNKNOWN'note' UNKNOWN'Note' UNKNOWN'Chan' UNKNOWN'Program' "
                                     "UNKNOWN'Seq' END"},
      {"chx= c=4 NOTE=c4", "UNKNOWN'chx' UNKNOWN'=' CON INT:4 NOTE NOTENAME'c4' END"},
      {"c4 C#4 Bb3 e-1 g+2 a10 BB0 fb12",
       "NOTENAME'c4' NOTENAME'C#4' NOTENAME'Bb3' NOTENAME'e-1' NOTENAME'g+2' NOTENAME'a10' "
       "NOTENAME'BB0' NOTENAME'fb12' END"},
      {"c Bb H4 cbb4 c4x", "UNKNOWN'c' UNKNOWN'Bb' UNKNOWN'H' INT:4 UNKNOWN'cbb' INT:4 "
                           "NOTENAME'c4' UNKNOWN'x' END"},
      {"Ca4 Gb4 Hb4", "UNKNOWN'Ca' INT:4 NOTENAME'Gb4' UNKNOWN'Hb' INT:4 END"},
      // An accidental without digits: the letters are the word, the rest is
      // rescanned (here a comment, which ends the word's line).
      {"C#x\nOn", "UNKNOWN'C' EOL @2 ON END"},
      {"Ab#4\nOn", "UNKNOWN'Ab' EOL @2 ON END"},
      {"e-x g+", "UNKNOWN'e' UNKNOWN'-' UNKNOWN'x' UNKNOWN'g' UNKNOWN'+' END"},
      {"c#", "UNKNOWN'c' UNKNOWN'#' END"},
      {"5On 5c4", "INT:5 ON INT:5 NOTENAME'c4' END"},
  };
  check_streams(cases, std::size(cases));
}

TEST(Scanner, Numerals) {
  static const stream_case cases[] = {
      {"1:2:3 1/2/3", "INT:1 SLASH INT:2 SLASH INT:3 INT:1 SLASH INT:2 SLASH INT:3 END"},
      {"-5 - 5 +7 +-5 007 -0", "INT:-5 UNKNOWN'-' INT:5 INT:7 UNKNOWN'+' INT:-5 INT:7 INT:0 END"},
      {"0x7F 0xFFFFFFFF 0X1f 0xabcdef",
       "INT:127 INT:-1 INT:31 INT:11259375 END"},
      // A 0x without a hex digit is the decimal 0 and a word.
      {"0x 0xg 00x1", "INT:0 UNKNOWN'x' INT:0 UNKNOWN'xg' INT:0 UNKNOWN'x' INT:1 END"},
      {"0x1On", "INT:1 ON END"},
      {"$H8 $A1 $B3 $11 $2 $h8 $", "INT:63 INT:0 INT:10 INT:0 INT:1 INT:63 UNKNOWN'$' END"},
      {"$0 $9 $I", "UNKNOWN'$' INT:0 UNKNOWN'$' INT:9 UNKNOWN'$' UNKNOWN'I' END"},
      // Beyond 32 bits the low 32 bits are kept, and said once; a minus
      // negates modulo 2^32. Dollar numerals wrap without a word.
      {"4294967296 4294967297 -2147483648 2147483648 -4294967295 99999999999",
       "INT:0 INT:1 INT:-2147483648 INT:-2147483648 INT:1 INT:1215752191 END",
       "Error: Number too large at line 1\nError: Number too large at line 1\nError: Number too large at line 1\n"},
      {"0x123456789 $HHHHHHHHHHHH", "INT:591751049 INT:-1 END", "Error: Number too large at line 1\n"},
      {"1\n\n4294967296\n", "INT:1 EOL @2 EOL @3 INT:0 EOL @4 END", "Error: Number too large at line 3\n"},
      // The sign and leading zeros do not count: these all fit.
      {"4294967295 -4294967295 00000000004294967295 0xFFFFFFFF 0x000000000ffffffff -2147483649",
       "INT:-1 INT:1 INT:-1 INT:-1 INT:-1 INT:2147483647 END"},
      {"-4294967296 +4294967296 0x100000000 4294967300",
       "INT:0 INT:0 INT:0 INT:4 END",
       "Error: Number too large at line 1\nError: Number too large at line 1\nError: Number too large at line 1\nError: Number too large at line 1\n"},
      // Note-name octaves are no numerals.
      {"c99999999999", "NOTENAME'c99999999999' END"},
  };
  check_streams(cases, std::size(cases));
}

TEST(Scanner, LinesCommentsAndContinuations) {
  static const stream_case cases[] = {
      {"", "END"},
      {"\n\n", "EOL @2 EOL @3 END"},
      // A comment alone on its line vanishes with its line end (the line is
      // counted); after a token on the same line it ends that line: EOL.
      {"# only\nOn # c\nOff\n", "ON @2 EOL @3 OFF EOL @4 END"},
      {"On#c\n#d\n", "ON EOL @2 END @3"},
      {"\n# c\n", "EOL @2 END @3"},
      // Physical lines: after a continuation's or a string's escaped line end
      // only a token returned since counts.
      {"On \\\n# c\nOff", "ON OFF @3 END"},
      {"\"a\\\nb\" # c\nOn", "STRING'a\\\\\\nb\"' @2 EOL @3 ON END"},
      {"\"ab\n# c\nOn", "EOL'ab\\n' @2 ON @3 END", "Error: unterminated string\n"},
      {"#abc", "UNKNOWN'#' UNKNOWN'abc' END"},
      {"#a $", "UNKNOWN'#' UNKNOWN'a' UNKNOWN'$' END"},  // the text after '#' is read again
      {"On \\  \t\nOff", "ON OFF @2 END"},
      {"\\x \\ x\n", "UNKNOWN'\\\\' UNKNOWN'x' UNKNOWN'\\\\' UNKNOWN'x' EOL @2 END"},
      {"On \\  ", "ON UNKNOWN'\\\\' END"},
      // CR dropped everywhere, even inside a word; Ctrl-Z ends the input.
      {"O\rn\r\n", "ON EOL @2 END"},
      {"On\x1a Off\n", "ON END"},
      {"\x1a", "END"},
      // NUL and bytes above 0x7F are other characters.
      {"On\0Off\x80\xff"sv, "ON UNKNOWN'\\x00' OFF UNKNOWN'\\x80' UNKNOWN'\\xff' END"},
      {"= ; ~", "UNKNOWN'=' UNKNOWN';' UNKNOWN'~' END"},
      // A UTF-8 byte order mark is dropped at the very start only, before CR
      // and Ctrl-Z are looked at.
      {"\xEF\xBB\xBFOn\n", "ON EOL @2 END"},
      {"\xEF\xBB\xBF", "END"},
      {"\xEF\xBB\xBF\r\x1aOn", "END"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "UNKNOWN'\\xef' UNKNOWN'\\xbb' UNKNOWN'\\xbf' END"},
      {"\xEF\xBBOn", "UNKNOWN'\\xef' UNKNOWN'\\xbb' ON END"},
      {"\xEF\r\xBB\xBF", "UNKNOWN'\\xef' UNKNOWN'\\xbb' UNKNOWN'\\xbf' END"},
      {"On \xEF\xBB\xBF", "ON UNKNOWN'\\xef' UNKNOWN'\\xbb' UNKNOWN'\\xbf' END"},
  };
  check_streams(cases, std::size(cases));
}

TEST(Scanner, Strings) {
  static const stream_case cases[] = {
      {"\"a\\\"b\" On", "STRING'a\\\\\"b\"' ON END"},
      {"\"\"", "STRING'\"' END"},
      {"\"a#b/c\"", "STRING'a#b/c\"' END"},
      // Kept undecoded: the escaped line end and the blanks after it stay in the text.
      {"\"ab\\\n\tcd\" On", "STRING'ab\\\\\\n\\tcd\"' @2 ON END"},
      {"\"x\\\\\" On", "STRING'x\\\\\\\\\"' ON END"},
      {"\"a\r\nb\"", "EOL'a\\n' @2 UNKNOWN'b' END",
       "Error: unterminated string\nError: EOF in string\n"},
      {"\"abc\nOn", "EOL'abc\\n' @2 ON END", "Error: unterminated string\n"},
      {"\"abc", "END", "Error: EOF in string\n"},
      {"\"", "END", "Error: EOF in string\n"},
      {"\"ab\x1a\"", "END", "Error: EOF in string\n"},
      {"\"ab\\\n", "END @2", "Error: EOF in string\n"},
  };
  check_streams(cases, std::size(cases));
}

TEST(Scanner, DataState) {
  constexpr int16_t D = DATA_AT_START;
  static const stream_case cases[] = {
      {"f0 41 10 42 12 40 00 7f 00 41 f7\n",
       "INT:240 INT:65 INT:16 INT:66 INT:18 INT:64 INT:0 INT:127 INT:0 INT:65 INT:247 EOL @2 END",
       "", D},
      // Comments and continuations keep the data state; a line end ends it.
      {"f0 41 # c\n10 f7\n10", "INT:240 INT:65 INT:16 @2 INT:247 EOL @3 INT:10 END", "", D},
      // Text that ends the data state leaves a comment to end the line.
      {"f0 zz # c\nOn", "INT:240 UNKNOWN'zz' EOL @2 ON END", "", D},
      {"\"ab\" # c\nOn", "STRING'ab\"' EOL @2 ON END", "", D},
      {"f0 41 \\\n\t10", "INT:240 INT:65 INT:16 @2 END", "", D},
      {"f0411042 123 ab CD", "INT:240 INT:65 INT:16 INT:66 INT:18 INT:3 INT:171 INT:205 END",
       "", D},
      {"123456789abcdef01", "INT:18 INT:52 INT:86 INT:120 INT:154 INT:188 INT:222 INT:240 INT:1 END", "", D},
      // Text that is no data ends the state as UNKNOWN; the rest is normal text.
      {"f0 Meta On", "INT:240 UNKNOWN'Meta' ON END", "", D},
      {"0x41", "INT:0 UNKNOWN'x' INT:41 END", "", D},
      {"Arb", "INT:10 UNKNOWN'rb' END", "", D},
      {"g 10", "UNKNOWN'g' INT:10 END", "", D},
      {"ag", "INT:10 UNKNOWN'g' END", "", D},
      {"- 10", "UNKNOWN'-' INT:10 END", "", D},
      {"= 10", "UNKNOWN'=' INT:10 END", "", D},
      {"\\ 10", "UNKNOWN'\\\\' INT:10 END", "", D},
      {"f0 # no end", "INT:240 UNKNOWN'#' UNKNOWN'no' UNKNOWN'end' END", "", D},
      {"f0 \"ab\" 10", "INT:240 STRING'ab\"' INT:10 END", "", D},
      {"f0 \"ab\n10", "INT:240 EOL'ab\\n' @2 INT:10 END", "Error: unterminated string\n", D},
      // want_data takes effect for the call after the parser sets it.
      {"0 SysEx f0 7e\nf0", "INT:0 SYSEX INT:240 INT:126 EOL @2 NOTENAME'f0' END", "", SYSEX},
  };
  check_streams(cases, std::size(cases));
}

// A line end handed back comes again with its text, counted once; other
// tokens are not handed back, and the end of input repeats by itself.
TEST(Scanner, UnreadLineEnd) {
  for (const std::string_view text : {"On\nOff"sv, "\"ab\nOff"sv, "On # c\nOff"sv}) {
    SCOPED_TRACE(shown(text));
    scanning run(mtx::input::memory(text.data(), text.size()));
    scanner& s = *run.sc;
    int16_t code;
    while ((code = s.lex()) != EOL) ASSERT_NE(code, ENDINPUT);
    const std::string eol_text(s.yytext, static_cast<size_t>(s.yyleng));
    s.unread_token(EOL);
    s.want_data = 1;  // a data request meets the line end too
    EXPECT_EQ(s.lex(), EOL);
    EXPECT_EQ(std::string(s.yytext, static_cast<size_t>(s.yyleng)), eol_text);
    EXPECT_EQ(s.eol_seen, 1);
    EXPECT_EQ(s.lineno, 2);
    s.unread_token(EOL);
    EXPECT_EQ(s.lex(), EOL);
    EXPECT_EQ(s.lineno, 2);
    s.unread_token(OFF);  // ignored
    EXPECT_EQ(s.lex(), OFF);
    EXPECT_EQ(s.eol_seen, 0);
    EXPECT_EQ(s.lex(), ENDINPUT);
    s.unread_token(ENDINPUT);
    EXPECT_EQ(s.lex(), ENDINPUT);
  }
}

// ---------------------------------------------------------------- every byte

// The token a single byte gives as the whole input, in the normal or data state.
std::string lone_byte_tokens(int b, bool data) {
  const std::string byte(1, static_cast<char>(b));
  if (b == ' ' || b == '\t' || b == '\r' || b == 0x1A || b == '"') return "END";
  if (b == '\n') return "EOL @2 END";
  if (!data && (b == '/' || b == ':')) return "SLASH END";
  if (b >= '0' && b <= '9') return "INT:" + std::to_string(b - '0') + " END";
  if (data && std::isxdigit(b))
    return "INT:" + std::to_string(std::stoi(byte, nullptr, 16)) + " END";
  return "UNKNOWN'" + shown(byte) + "' END";
}

TEST(Scanner, EveryByteFirstInEachState) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    SCOPED_TRACE("byte " + std::to_string(b));
    for (const bool data : {false, true}) {
      const scan_result r = scan(byte, data ? DATA_AT_START : NO_DATA);
      EXPECT_EQ(r.tokens, lone_byte_tokens(b, data)) << (data ? "data" : "normal");
      EXPECT_EQ(r.err, b == '"' ? "Error: EOF in string\n" : "");
    }
    // In a string every byte but the quote, the backslash, the line end, CR and
    // Ctrl-Z is kept as it is.
    const scan_result s = scan("\"" + byte + "\"");
    if (b == '"' || b == '\\' || b == 0x1A) {
      EXPECT_EQ(s.err, "Error: EOF in string\n");
    } else if (b == '\n') {
      EXPECT_EQ(s.tokens, "EOL @2 END");  // nothing kept before the line end
    } else if (b == '\r') {
      EXPECT_EQ(s.tokens, "STRING'\"' END");
    } else {
      EXPECT_EQ(s.tokens, "STRING'" + shown(byte) + "\"' END");
      EXPECT_EQ(s.err, "");
    }
  }
}

// ---------------------------------------------------------------- input handling

// Texts with most kinds of token, one per start state. The tests below scan
// them altered (CR LF line ends, shifted across block boundaries) and expect
// the tokens of the plain text.
constexpr std::string_view mixed_text =
    "MFile 1 2 384\nMTrk # header done\n0 On ch=1 n=c#4 v=0x7F\n1:2:3 Meta Text \"a\\\"b\\\n  c\"\n"
    "$H8 -17 Bb3 Onx \\ \n 2 Par c=7 \"open\n# last\nTrkEnd\n";
constexpr std::string_view data_text = "f0 41 7e # note\n 10 12 \\\n 4 abc \"s\\\"x\" f7 11 Meta\n";

std::string with_crlf(std::string_view text) {
  std::string s;
  for (char c : text) s += c == '\n' ? "\r\n"s : std::string(1, c);
  return s;
}

TEST(Scanner, CrLfGivesTheSameTokensAsLf) {
  for (const auto& [text, mode] : {std::pair{mixed_text, NO_DATA}, {data_text, DATA_AT_START}}) {
    const scan_result lf = scan(text, mode);
    const scan_result crlf = scan(with_crlf(text), mode);
    EXPECT_EQ(crlf.tokens, lf.tokens);
    EXPECT_EQ(crlf.err, lf.err);
  }
}

// Input is read in 32 KiB blocks and the buffer is compacted when full: every
// token must come out whole when a block boundary falls anywhere inside it.
TEST(Scanner, TokensSplitAtEveryBlockBoundary) {
  for (const auto& [text, mode] : {std::pair{mixed_text, NO_DATA}, {data_text, DATA_AT_START}}) {
    const scan_result expected = scan(text, mode);
    for (const size_t boundary : {size_t{32768}, size_t{65536}, size_t{98304}}) {
      for (size_t off = 0; off <= text.size(); ++off) {
        SCOPED_TRACE(off);
        const scan_result r = scan(std::string(boundary - off, ' ') + std::string(text), mode);
        ASSERT_EQ(r.tokens, expected.tokens);
        ASSERT_EQ(r.err, expected.err);
      }
    }
  }
}

// Tokens far longer than a block make the buffer grow; their text comes out whole.
TEST(Scanner, HugeTokens) {
  const size_t n = 3 * 1024 * 1024 + 7;
  const std::string word(n, 'q');
  const std::string body = std::string(n / 2, 'a') + "\\\n" + std::string(n / 2, 'b');
  struct huge_case {
    std::string text;
    std::string tokens;
    int16_t mode = NO_DATA;
    std::string err = "";
  };
  const huge_case cases[] = {
      {word + " On", "UNKNOWN'" + word + "' ON END"},
      {"\"" + body + "\"", "STRING'" + shown(body) + "\"' @2 END"},
      {"#" + word, "UNKNOWN'#' UNKNOWN'" + word + "' END"},   // a comment with no line end
      {"#" + word + "\nOn", "ON @2 END"},
      {"On\\" + std::string(n, ' ') + "\nOff", "ON OFF @2 END"},
      {"On\\" + std::string(n, ' ') + "x", "ON UNKNOWN'\\\\' UNKNOWN'x' END"},
      {std::string(n, '1'), "INT:" + std::to_string([&] {  // wraps to 32 bits
         uint32_t v = 0;
         for (size_t i = 0; i < n; ++i) v = v * 10 + 1;
         return static_cast<int32_t>(v);
       }()) + " END", NO_DATA, "Error: Number too large at line 1\n"},
      {std::string(n, '0') + "7", "INT:7 END"},
      {"G" + word + " 10", "UNKNOWN'G" + word + "' INT:10 END", DATA_AT_START},
      // A '#' with no line end before a Ctrl-Z: nothing after the Ctrl-Z is read.
      {"#a\x1aOn\n" + std::string(40000, ' ') + "Off", "UNKNOWN'#' UNKNOWN'a' END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens.substr(0, 20));
    const scan_result r = scan(c.text, c.mode);
    EXPECT_TRUE(r.tokens == c.tokens) << r.tokens.substr(0, 80);
    EXPECT_EQ(r.err, c.err);
  }
  // Many data bytes in one run.
  const size_t pairs = 150000;
  const scan_result r = scan(std::string(2 * pairs, 'e') + "\n", DATA_AT_START);
  std::string expected;
  for (size_t i = 0; i < pairs; ++i) expected += "INT:238 ";
  EXPECT_TRUE(r.tokens == expected + "EOL @2 END");
}

// ---------------------------------------------------------------- fatal stops

// Scans until the scanner ends the run; returns the status and what it said.
std::pair<int, std::string> run_to_stop(const mtx::input& in) {
  scanning run(in);
  int status = -1;
  try {
    for (int i = 0; i < 100; ++i)
      if (run.sc->lex() == ENDINPUT) break;
  } catch (const mf_stop& e) {
    status = e.status;
  }
  return {status, run.err()};
}

TEST(ScannerFatal, BackslashAtEndOfInputInsideAString) {
  constexpr std::string_view text = "On \"abc\\";
  EXPECT_EQ(run_to_stop(mtx::input::memory(text.data(), text.size())), std::pair(1, "flex scanner jammed\n"s));
  // Another scanner scans a new text.
  EXPECT_EQ(scan("On\n").tokens, "ON EOL @2 END");
}

TEST(ScannerFatal, ReadError) {
  const int fd = open("/dev/null", O_WRONLY);  // reading a write-only descriptor fails
  ASSERT_GE(fd, 0);
  EXPECT_EQ(run_to_stop(mtx::input::descriptor(fd)), std::pair(1, "read() in flex scanner failed\n"s));
  close(fd);
  EXPECT_EQ(scan("Off").tokens, "OFF END");
}

}  // namespace
