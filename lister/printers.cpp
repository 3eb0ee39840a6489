// Event printers: one MIDI text line per reader event, after the time prefix.
// Line shapes are data (channel_format_sets, note and text-type names); the
// column arithmetic of print_hex and print_string decides where data fold.
#include "lister/printers.h"

#include <array>

#include "smf/midi_format.h"
#include "smf/note_names.h"
#include "smf/wrap.h"

int16_t fold_width = 0;
int16_t note_names = 0;
int16_t measure_times = 0;
int16_t raw_utf8 = 0;
int32_t track_count = 0;

namespace {

constexpr std::array<channel_ending, 256> make_short_endings() {
  std::array<channel_ending, 256> t{};
  for (int v = 0; v < 256; ++v) {
    for (const char c : {' ', 'v', '='}) t[v].add(c);
    for (int i = 0; i < byte_decimals[v].length; ++i) t[v].add(byte_decimals[v].text[i]);
    t[v].add('\n');
  }
  return t;
}
constexpr std::array<channel_ending, 256> short_endings = make_short_endings();

constexpr channel_format make_channel_format(const char* head, const char* label1, const char* label2) {
  return {make_piece(head), make_piece(label1), make_piece(label2),
          std::string_view(label2) == " v=" ? short_endings.data() : nullptr};
}

}  // namespace

// SAME KEYWORDS: the heads spell channel keywords of compiler/scanner.cpp.
const channel_format channel_format_sets[2][7] = {
    {
        make_channel_format("On ch=", " n=", " v="),
        make_channel_format("Off ch=", " n=", " v="),
        make_channel_format("PoPr ch=", " n=", " v="),
        make_channel_format("Par ch=", " c=", " v="),
        make_channel_format("Pb ch=", " v=", ""),
        make_channel_format("PrCh ch=", " p=", ""),
        make_channel_format("ChPr ch=", " v=", ""),
    },
    {
        make_channel_format("On ch=", " note=", " vol="),
        make_channel_format("Off ch=", " note=", " vol="),
        make_channel_format("PolyPr ch=", " note=", " val="),
        make_channel_format("Param ch=", " con=", " val="),
        make_channel_format("Pb ch=", " val=", ""),
        make_channel_format("ProgCh ch=", " prog=", ""),
        make_channel_format("ChanPr ch=", " val=", ""),
    },
};
const channel_format* channel_formats = channel_format_sets[0];
tick_prefix last_tick_prefix;

char* put_measure_prefix(char* o) {
  const measure_time m = meter_split(Mf_track_time);
  o = put_decimal(o, m.measure);
  o = put_char(o, ':');
  o = put_decimal(o, m.beat);
  o = put_char(o, ':');
  o = put_decimal(o, m.tick);
  return put_char(o, ' ');
}

namespace {

enum channel_slot { ON_SLOT, OFF_SLOT, POPR_SLOT, PAR_SLOT, PB_SLOT, PRCH_SLOT, CHPR_SLOT };

// Words of the text meta types 1-8 (type 3 in the first track is SeqName).
// ORDER META: in meta_type's order; the compiler's keyword table spells the
// same words.
constexpr const char* text_type_names[] = {"Text", "Copyright", "TrkName", "InstrName",
                                           "Lyric", "Marker", "Cue", "Unrec"};
static_assert(std::size(text_type_names) == meta_unrecognised_text - meta_text + 1);

// How print_string writes each byte; the column grows by the text's length.
using string_escape = fixed_text<4>;
constexpr std::array<string_escape, 256> make_string_escapes() {
  constexpr char hex_digits[] = "0123456789abcdef";
  std::array<string_escape, 256> t{};
  for (int b = 0; b < 256; ++b) {
    string_escape& e = t[b];
    auto add = [&e](char c) { e.add(c); };
    if (b == 0x00) {
      add('\\'), add('0');
    } else if (b == 0x0A) {
      add('\\'), add('n');
    } else if (b == 0x0D) {
      add('\\'), add('r');
    } else if (b == '"' || b == '\\') {
      add('\\'), add(static_cast<char>(b));
    } else if (b >= 0x20 && b <= 0x7E) {
      add(static_cast<char>(b));
    } else {
      add('\\'), add('x'), add(hex_digits[b >> 4]), add(hex_digits[b & 0x0F]);
    }
  }
  return t;
}
constexpr std::array<string_escape, 256> string_escapes = make_string_escapes();

// Column estimates only decide where data fold: every event's data start at
// 25, whatever the prefix's real width.
constexpr int16_t first_data_column = 25;

// Bytes of the valid UTF-8 sequence at p (at most `left` bytes there) that
// prints as it is with -u: 2 to 4, or 0 for an invalid or over-long sequence,
// a surrogate, a code point past U+10FFFF and the controls U+0080-U+009F.
uint32_t utf8_sequence_length(const uint8_t* p, uint32_t left) {
  // Lead bytes C2-F4: the sequence length and the range of the second byte
  // (E0, ED, F0 and F4 narrow it; the later bytes are always 80-BF).
  struct utf8_lead {
    uint8_t length, low, high;
  };
  static constexpr auto leads = [] {
    std::array<utf8_lead, 256> t{};
    for (int b = 0xC2; b <= 0xDF; ++b) t[b] = {2, 0x80, 0xBF};
    t[0xC2].low = 0xA0;  // C2 80-9F are the C1 controls
    for (int b = 0xE0; b <= 0xEF; ++b) t[b] = {3, 0x80, 0xBF};
    t[0xE0].low = 0xA0;
    t[0xED].high = 0x9F;
    for (int b = 0xF0; b <= 0xF4; ++b) t[b] = {4, 0x80, 0xBF};
    t[0xF0].low = 0x90;
    t[0xF4].high = 0x8F;
    return t;
  }();
  const utf8_lead& lead = leads[p[0]];
  if (lead.length == 0 || lead.length > left) return 0;
  if (p[1] < lead.low || p[1] > lead.high) return 0;
  for (uint32_t k = 2; k < lead.length; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return lead.length;
}

// With raw_utf8 a valid multi-byte sequence is one unit: it prints as it is,
// counts a column per byte, and a fold never falls inside it.
template <bool utf8>
void print_string_as(const uint8_t* data, uint32_t n, bool then_seconds) {
  int16_t column = first_data_column;
  emit_char('"');
  for (uint32_t i = 0; i < n;) {
    out_room();
    const uint8_t b = data[i];
    if (fold_width != 0 && column >= fold_width) {
      emit_text("\\\n\t", 3);
      column = 13;
      // The blank after an escaped line end would be dropped as white space.
      if (b == ' ') {
        emit_char('\\');
        column = 14;
      }
    }
    if constexpr (utf8) {
      if (const uint32_t length = b >= 0xC2 ? utf8_sequence_length(data + i, n - i) : 0) {
        emit_text(reinterpret_cast<const char*>(data + i), length);
        column = low16(wrap_add(column, static_cast<int32_t>(length)));
        i += length;
        continue;
      }
    }
    const string_escape& e = string_escapes[b];
    emit_fixed(e);
    column = low16(wrap_add(column, e.length));
    ++i;
  }
  emit_char('"');
  if (then_seconds) {
    end_line();
  } else {
    emit_char('\n');
  }
}

void print_string_line(const uint8_t* data, uint32_t n, bool then_seconds) {
  if (raw_utf8) {
    print_string_as<true>(data, n, then_seconds);
  } else {
    print_string_as<false>(data, n, then_seconds);
  }
}

// Starts an event line: room for it in the buffer, then the time prefix.
inline void begin_line() {
  out_room();
  print_time();
}

// Starts a line whose statement reads hex data: its time in seconds (-s)
// stands on the line before, since a comment after data continues them.
inline void begin_data_line() {
  out_room();
  if (seconds_comments) emit_seconds_line();
  print_time();
}

// The channel printers build their line at a local cursor (put_*, see
// lister/output.h) and store out_pos once.
[[gnu::always_inline]] inline char* put_channel_head(char* o, const channel_format& f, int16_t channel) {
  o = put_time(o);
  o = put_fixed(o, f.head);
  o = put_number(o, wrap_add(channel, 1));
  return put_fixed(o, f.label1);
}

[[gnu::always_inline]] inline char* put_note(char* o, int16_t key) {
  if (note_names) {
    // Names are padded to their 8 bytes: one fixed-size copy, as put_fixed does.
    const note_name_text& name = note_name_table[static_cast<uint8_t>(key)];
    std::memcpy(o, name.text, sizeof name.text);
    return o + name.length;
  }
  return put_number(o, key);
}

// Channel messages are most of a file: their printers come in two sets, with
// and without the time in seconds, so that the plain listing tests nothing
// more per line (bench/run.sh). install_printers picks the set.
template <bool seconds>
[[gnu::always_inline]] inline void end_channel_line(char* o) {
  if constexpr (seconds) {
    out_pos = o;
    emit_seconds_comment();
    o = out_pos;
  }
  out_pos = put_char(o, '\n');
}

// The three shapes of channel line: a note and a value, two values, one
// value. Inlined into each printer, so that every slot's line is built with
// its pieces known at compile time (bench/run.sh: 10% of the listing's time).
enum line_shape { NOTE_AND_VALUE, TWO_VALUES, ONE_VALUE };
template <channel_slot slot, line_shape shape, bool seconds>
[[gnu::always_inline]] inline void print_channel_line(int16_t channel, int32_t v1, int16_t v2) {
  out_room();
  const channel_format& f = channel_formats[slot];
  char* o = put_channel_head(out_pos, f, channel);
  if constexpr (shape == ONE_VALUE) {
    o = put_number(o, v1);
  } else {
    o = shape == NOTE_AND_VALUE ? put_note(o, static_cast<int16_t>(v1)) : put_number(o, v1);
    if constexpr (!seconds) {
      if (f.endings && static_cast<uint16_t>(v2) < 256) {
        out_pos = put_fixed(o, f.endings[v2]);
        return;
      }
    }
    o = put_fixed(o, f.label2);
    o = put_number(o, v2);
  }
  end_channel_line<seconds>(o);
}

template <bool seconds>
void print_note_on(int16_t ch, int16_t key, int16_t velocity) {
  print_channel_line<ON_SLOT, NOTE_AND_VALUE, seconds>(ch, key, velocity);
}
template <bool seconds>
void print_note_off(int16_t ch, int16_t key, int16_t velocity) {
  print_channel_line<OFF_SLOT, NOTE_AND_VALUE, seconds>(ch, key, velocity);
}
template <bool seconds>
void print_key_pressure(int16_t ch, int16_t key, int16_t pressure) {
  print_channel_line<POPR_SLOT, NOTE_AND_VALUE, seconds>(ch, key, pressure);
}
template <bool seconds>
void print_controller(int16_t ch, int16_t controller, int16_t value) {
  print_channel_line<PAR_SLOT, TWO_VALUES, seconds>(ch, controller, value);
}
template <bool seconds>
void print_pitch_bend(int16_t ch, int16_t lsb, int16_t msb) {
  print_channel_line<PB_SLOT, ONE_VALUE, seconds>(ch, wrap_add(lsb, wrap_mul(msb, 128)), 0);
}
template <bool seconds>
void print_program(int16_t ch, int16_t program) {
  print_channel_line<PRCH_SLOT, ONE_VALUE, seconds>(ch, program, 0);
}
template <bool seconds>
void print_channel_pressure(int16_t ch, int16_t pressure) {
  print_channel_line<CHPR_SLOT, ONE_VALUE, seconds>(ch, pressure, 0);
}

template <bool seconds>
void install_channel_printers() {
  Mf_on_note_on = print_note_on<seconds>;
  Mf_on_note_off = print_note_off<seconds>;
  Mf_on_key_pressure = print_key_pressure<seconds>;
  Mf_on_controller = print_controller<seconds>;
  Mf_on_pitch_bend = print_pitch_bend<seconds>;
  Mf_on_program = print_program<seconds>;
  Mf_on_channel_pressure = print_channel_pressure<seconds>;
}

void emit_keyword(const char* s) { emit_text(s, std::strlen(s)); }

// " xx" per byte from `column` on, folding at fold_width; returns the column reached.
int16_t fold_hex(int16_t column, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    out_room();
    if (fold_width != 0 && column >= fold_width) {
      emit_text("\\\n\t", 3);
      column = 14;
    } else {
      emit_char(' ');
      column = low16(wrap_add(column, 3));
    }
    emit_hex2(data[i]);
  }
  return column;
}

// "Meta 0x" and the type as two lower-case hex digits.
void emit_meta_type(int16_t type) {
  emit_keyword("Meta 0x");
  emit_hex2(static_cast<uint8_t>(type));
}

void print_sysex(uint32_t length, const uint8_t* data) {
  begin_data_line();
  emit_keyword("SysEx");
  print_hex(data, length);
}

// The reader hands over the packet without its F7; the Arb statement reads
// the byte that opens the event, so the F7 is printed first.
void print_escape(uint32_t length, const uint8_t* data) {
  begin_data_line();
  emit_keyword("Arb");
  fold_hex(fold_hex(first_data_column, &escape_status, 1), data, length);
  emit_char('\n');
}

void print_meta_other(int16_t type, uint32_t length, const uint8_t* data) {
  begin_data_line();
  emit_meta_type(type);
  print_hex(data, length);
}

void print_seq_specific(uint32_t length, const uint8_t* data) {
  begin_data_line();
  emit_keyword("SeqSpec");
  print_hex(data, length);
}

void print_text(int16_t type, uint32_t length, const uint8_t* data) {
  if (type < meta_text || type > meta_unrecognised_text) {
    // A numeric type reads its data as hex or a string: placed as hex lines are.
    begin_data_line();
    emit_meta_type(type);
    emit_char(' ');
  } else {
    begin_line();
    emit_keyword("Meta ");
    // The first track's name is the sequence's name.
    emit_keyword(type == meta_track_name && track_count == 1 ? "SeqName" : text_type_names[type - meta_text]);
    emit_char(' ');
  }
  print_string_line(data, length, type >= meta_text && type <= meta_unrecognised_text);
}

void print_seq_number(int16_t number) {
  begin_line();
  emit_keyword("SeqNr ");
  emit_decimal(static_cast<uint16_t>(number));
  end_line();
}

void print_end_of_track() {
  begin_line();
  emit_keyword("Meta TrkEnd");
  end_line();
}

void print_key_sig(int16_t sharps, int16_t minor) {
  begin_line();
  emit_keyword("KeySig ");
  emit_decimal(sharps);
  emit_keyword(minor ? " minor" : " major");
  end_line();
}

void print_tempo(int32_t tempo) {
  begin_line();
  emit_keyword("Tempo ");
  emit_decimal(tempo);
  end_line();
}

void print_time_sig(int16_t numerator, int16_t power, int16_t clocks_per_click,
                    int16_t thirty_seconds_per_quarter) {
  if (power >= 15) {
    // Powers 15-127 have no 16-bit denominator: list the raw bytes, and the
    // meter stays as it was.
    const uint8_t raw[4] = {static_cast<uint8_t>(numerator), static_cast<uint8_t>(power),
                            static_cast<uint8_t>(clocks_per_click),
                            static_cast<uint8_t>(thirty_seconds_per_quarter)};
    begin_data_line();
    emit_meta_type(meta_time_signature);
    print_hex(raw, 4);
    return;
  }
  begin_line();
  const int16_t d = power < 0 ? 1 : static_cast<int16_t>(1 << power);
  emit_keyword("TimeSig ");
  emit_decimal(numerator);
  emit_char('/');
  emit_decimal(d);
  emit_char(' ');
  emit_decimal(clocks_per_click);
  emit_char(' ');
  emit_decimal(thirty_seconds_per_quarter);
  end_line();
  meter_update(Mf_track_time, numerator, d);
}

void print_smpte_offset(int16_t hours, int16_t minutes, int16_t seconds, int16_t frames,
                        int16_t fraction) {
  begin_line();
  emit_keyword("SMPTE");
  for (const int16_t v : {hours, minutes, seconds, frames, fraction}) {
    emit_char(' ');
    emit_decimal(v);
  }
  end_line();
}

}  // namespace

std::string_view note_text(uint8_t key) {
  if (note_names) return note_name(key);
  return {byte_decimals[key].text, byte_decimals[key].length};
}

void print_hex(const uint8_t* data, uint32_t n) {
  fold_hex(first_data_column, data, n);
  emit_char('\n');
}

void print_string(const uint8_t* data, uint32_t n) { print_string_line(data, n, true); }

void install_printers() {
  if (seconds_comments) {
    install_channel_printers<true>();
  } else {
    install_channel_printers<false>();
  }
  Mf_on_sysex = print_sysex;
  Mf_on_escape = print_escape;
  Mf_on_meta_other = print_meta_other;
  Mf_on_seq_specific = print_seq_specific;
  Mf_on_text = print_text;
  Mf_on_seq_number = print_seq_number;
  Mf_on_end_of_track = print_end_of_track;
  Mf_on_key_sig = print_key_sig;
  Mf_on_tempo = print_tempo;
  Mf_on_time_sig = print_time_sig;
  Mf_on_smpte_offset = print_smpte_offset;
}
