// The event printers' line shapes, the time prefix and the printers' entry
// points; the settings they read are the lister's (lister/lister.h), which
// the driver sets from the options and the header.
#pragma once
#include <cstdint>
#include <string_view>

#include "lister/lister.h"
#include "lister/output.h"

// One channel-message line: "<head><channel><label1><v1>[<label2><v2>]".
// endings, when set, holds "<label2><v>\n" for every byte v: one copy for
// the last three pieces of a plain line (bench/run.sh: 2% of the plain
// listing on the 40 MB file, 4% on the one-track dense one); set for the
// short label " v=" alone, which fits 8 bytes.
using channel_ending = fixed_text<8>;    // " v=255\n" and room
struct channel_format {
  piece head;    // keyword and " ch=", e.g. "On ch="
  piece label1;  // e.g. " n="
  piece label2;  // e.g. " v="; empty for the one-value messages
  const channel_ending* endings;
};
// Slots: note on, note off, key pressure, controller, pitch bend, program
// change, channel pressure; [0] the short forms, [1] the long ones (-v).
extern const channel_format channel_format_sets[2][7];

// The last tick prefix printed, "<ticks> " in one word (store_word) for
// ticks below 10^7, and the ticks' last two digits. Lines at the same tick
// (a delta of 0: chords, a controller with its note) store the word again;
// a tick a few ticks later whose last two digits do not wrap past 99 gets
// those two digits replaced; only other ticks are converted anew. The two
// shortcuts save a quarter of the plain listing's time on the 40 MB file and
// a third on the one-track dense one, the replaced digits alone a tenth and
// a sixth (bench/run.sh). The prefix depends on the tick alone, so it starts
// as that of tick 0 and is never reset. (struct tick_prefix: lister/lister.h.)
constexpr uint32_t below_seven_digits = 10000000;
inline char* put_tick_prefix(lister& L, char* o) {
  tick_prefix& p = L.last_tick_prefix;
  const int32_t t = L.reader.track_time;
  if (t != p.tick) {
    const uint32_t u = static_cast<uint32_t>(t);
    const uint32_t step = u - static_cast<uint32_t>(p.tick);
    if (step < 100u - p.last_pair && p.length >= 4) {
      // Three digits or more, and the tens and ones alone change.
      const uint32_t pair = p.last_pair + step;
      const int shift = 8 * (p.length - 3);
      p.text = (p.text & ~(uint64_t{0xFFFF} << shift)) | uint64_t{digit_pair_words[pair]} << shift;
      p.last_pair = static_cast<uint8_t>(pair);
    } else if (u < below_seven_digits) {
      const int length = decimal_length(u);
      p.text = decimal_word(u, length) | uint64_t{' '} << (8 * length);
      p.length = static_cast<uint8_t>(length + 1);
      p.last_pair = static_cast<uint8_t>(u % 100);
    } else {
      return put_char(put_decimal(o, t), ' ');
    }
    p.tick = t;
  }
  store_word(o, p.text);
  return o + p.length;
}

// measure:beat:tick and a blank; out of line, as put_decimal is.
char* put_measure_prefix(lister& L, char* o);

// Prefix of every event line: ticks, or measure:beat:tick; then a blank.
inline char* put_time(lister& L, char* o) {
  if (L.measure_times) [[unlikely]]
    return put_measure_prefix(L, o);
  return put_tick_prefix(L, o);
}
inline void print_time(lister& L) { L.out.pos = put_time(L, L.out.pos); }

// End of a statement's line; with -s its time in seconds comes first.
inline void end_line(lister& L) {
  if (L.seconds_comments) L.clock.emit_comment(L.out, L.reader.track_time);
  L.out.emit_char('\n');
}

// Data after a keyword: " xx" per byte, or a quoted string, folded at
// fold_width with a backslash line end; both end the line (a string's with
// end_line; hex data never get a comment after them, which would carry the
// data on to the next line).
void print_hex(lister& L, const uint8_t* data, uint32_t n);
void print_string(lister& L, const uint8_t* data, uint32_t n);
// A key as printed: its number, or with note_names its name and octave (c5).
std::string_view note_text(const lister& L, uint8_t key);

// Installs one printer in every event hook of the lister's reader (not the
// header, track, fault and error hooks, which are the driver's).
void install_printers(lister& L);
