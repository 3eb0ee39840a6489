// The channel message keywords of the MIDI text, one row per message type:
// the keyword and its argument labels in the short form (as mtxdis prints
// them) and the long form (-v), and the status the keyword stands for. The
// listing prints them, the compiler's scanner and its listed-line shortcut
// read them. SAME KEYWORDS: tests/docs_test.sh, docs/mtxtext.5 and the
// editors' grammars list every spelling.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// What an argument of a channel message is; the scanner's token for its label.
enum class channel_argument : uint8_t { none, note, controller, program, value };

enum channel_form : uint8_t { short_form, long_form };

struct channel_keyword {
  uint8_t status;                    // 0x80 .. 0xE0
  std::string_view keyword[2];       // by channel_form
  channel_argument first, second;    // second: none for a one-argument message
  std::string_view first_label[2];   // without the '='
  std::string_view second_label[2];  // empty when second is none
};

// The label of the channel, in both forms ("ch=").
inline constexpr std::string_view channel_label = "ch";

// In the listing's order of slots (On first: the most common line).
inline constexpr channel_keyword channel_keywords[] = {
    {0x90, {"On", "On"}, channel_argument::note, channel_argument::value, {"n", "note"}, {"v", "vol"}},
    {0x80, {"Off", "Off"}, channel_argument::note, channel_argument::value, {"n", "note"}, {"v", "vol"}},
    {0xA0, {"PoPr", "PolyPr"}, channel_argument::note, channel_argument::value, {"n", "note"}, {"v", "val"}},
    {0xB0, {"Par", "Param"}, channel_argument::controller, channel_argument::value, {"c", "con"}, {"v", "val"}},
    {0xE0, {"Pb", "Pb"}, channel_argument::value, channel_argument::none, {"v", "val"}, {"", ""}},
    {0xC0, {"PrCh", "ProgCh"}, channel_argument::program, channel_argument::none, {"p", "prog"}, {"", ""}},
    {0xD0, {"ChPr", "ChanPr"}, channel_argument::value, channel_argument::none, {"v", "val"}, {"", ""}},
};
inline constexpr size_t channel_keyword_count = sizeof channel_keywords / sizeof channel_keywords[0];

// The row of a status (its low nibble ignored).
constexpr const channel_keyword& channel_keyword_of(uint8_t status) {
  for (const channel_keyword& k : channel_keywords)
    if (k.status == (status & 0xF0)) return k;
  throw "no channel keyword for this status";
}

// What the table must keep for its readers: every channel status once, a
// second argument only where its label is given, and one meaning for each
// label spelling (the scanner maps a label to one token, whatever message it
// follows).
constexpr bool channel_keywords_are_consistent() {
  for (size_t i = 0; i < channel_keyword_count; ++i) {
    const channel_keyword& k = channel_keywords[i];
    if ((k.status & 0x0F) != 0 || k.status < 0x80 || k.status > 0xE0) return false;
    if (k.first == channel_argument::none) return false;
    for (const channel_form f : {short_form, long_form}) {
      if (k.keyword[f].empty() || k.first_label[f].empty()) return false;
      if ((k.second == channel_argument::none) != k.second_label[f].empty()) return false;
    }
    for (size_t j = 0; j < channel_keyword_count; ++j) {
      const channel_keyword& o = channel_keywords[j];
      if (j != i && o.status == k.status) return false;
      for (const channel_form f : {short_form, long_form})
        for (const channel_form g : {short_form, long_form}) {
          if (k.first_label[f] == o.first_label[g] && k.first != o.first) return false;
          if (k.first_label[f] == o.second_label[g] && k.first != o.second) return false;
          if (k.second_label[f] == o.second_label[g] && k.second != o.second) return false;
        }
    }
  }
  return true;
}
static_assert(channel_keywords_are_consistent());
static_assert(channel_keyword_count == 7);
