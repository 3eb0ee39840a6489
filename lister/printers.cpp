// Event printers: one MIDI text line per reader event, after the time prefix.
// Line shapes are data (channel_format_sets, note and text-type names); the
// column arithmetic of print_hex and print_string decides where data fold.
#include "lister/printers.h"

#include <array>

#include "smf/midi_format.h"
#include "smf/note_names.h"
#include "smf/wrap.h"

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

char* put_measure_prefix(lister& L, char* o) {
  const measure_time m = L.meter_state.split(L.reader.track_time);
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

// With L.raw_utf8 a valid multi-byte sequence is one unit: it prints as it is,
// counts a column per byte, and a fold never falls inside it.
template <bool utf8>
void print_string_as(lister& L, const uint8_t* data, uint32_t n, bool then_seconds) {
  int16_t column = first_data_column;
  L.out.emit_char('"');
  for (uint32_t i = 0; i < n;) {
    L.out.room();
    const uint8_t b = data[i];
    if (L.fold_width != 0 && column >= L.fold_width) {
      L.out.emit_text("\\\n\t", 3);
      column = 13;
      // The blank after an escaped line end would be dropped as white space.
      if (b == ' ') {
        L.out.emit_char('\\');
        column = 14;
      }
    }
    if constexpr (utf8) {
      if (const uint32_t length = b >= 0xC2 ? utf8_sequence_length(data + i, n - i) : 0) {
        L.out.emit_text(reinterpret_cast<const char*>(data + i), length);
        column = low16(wrap_add(column, static_cast<int32_t>(length)));
        i += length;
        continue;
      }
    }
    const string_escape& e = string_escapes[b];
    L.out.emit_fixed(e);
    column = low16(wrap_add(column, e.length));
    ++i;
  }
  L.out.emit_char('"');
  if (then_seconds) {
    end_line(L);
  } else {
    L.out.emit_char('\n');
  }
}

void print_string_line(lister& L, const uint8_t* data, uint32_t n, bool then_seconds) {
  if (L.raw_utf8) {
    print_string_as<true>(L, data, n, then_seconds);
  } else {
    print_string_as<false>(L, data, n, then_seconds);
  }
}

// Starts an event line: room for it in the buffer, then the time prefix.
inline void begin_line(lister& L) {
  L.out.room();
  ++L.events;
  print_time(L);
}

// Starts a line whose statement reads hex data: its time in seconds (-s)
// stands on the line before, since a comment after data continues them.
inline void begin_data_line(lister& L) {
  L.out.room();
  ++L.events;
  if (L.seconds_comments) L.clock.emit_line(L.out, L.reader.track_time);
  print_time(L);
}

// The channel printers build their line at a local cursor (put_*, see
// lister/output.h) and store L.out.pos once.
[[gnu::always_inline]] inline char* put_channel_head(lister& L, char* o, const channel_format& f, int16_t channel) {
  o = put_time(L, o);
  o = put_fixed(o, f.head);
  o = put_number(o, wrap_add(channel, 1));
  return put_fixed(o, f.label1);
}

[[gnu::always_inline]] inline char* put_note(lister& L, char* o, int16_t key) {
  if (L.note_names) {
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
[[gnu::always_inline]] inline void end_channel_line(lister& L, char* o) {
  if constexpr (seconds) {
    L.out.pos = o;
    L.clock.emit_comment(L.out, L.reader.track_time);
    o = L.out.pos;
  }
  L.out.pos = put_char(o, '\n');
}

// The three shapes of channel line: a note and a value, two values, one
// value. Inlined into each printer, so that every slot's line is built with
// its pieces known at compile time (bench/run.sh: 10% of the listing's time).
enum line_shape { NOTE_AND_VALUE, TWO_VALUES, ONE_VALUE };
template <channel_slot slot, line_shape shape, bool seconds>
[[gnu::always_inline]] inline void print_channel_line(lister& L, int16_t channel, int32_t v1, int16_t v2) {
  L.out.room();
  ++L.events;
  const channel_format& f = L.channel_formats[slot];
  char* o = put_channel_head(L, L.out.pos, f, channel);
  if constexpr (shape == ONE_VALUE) {
    o = put_number(o, v1);
  } else {
    o = shape == NOTE_AND_VALUE ? put_note(L, o, static_cast<int16_t>(v1)) : put_number(o, v1);
    if constexpr (!seconds) {
      if (f.endings && static_cast<uint16_t>(v2) < 256) {
        L.out.pos = put_fixed(o, f.endings[v2]);
        return;
      }
    }
    o = put_fixed(o, f.label2);
    o = put_number(o, v2);
  }
  end_channel_line<seconds>(L, o);
}

template <bool seconds>
void print_note_on(void* context, int16_t ch, int16_t key, int16_t velocity) {
  lister& L = *static_cast<lister*>(context);
  print_channel_line<ON_SLOT, NOTE_AND_VALUE, seconds>(L, ch, key, velocity);
}
template <bool seconds>
void print_note_off(void* context, int16_t ch, int16_t key, int16_t velocity) {
  lister& L = *static_cast<lister*>(context);
  print_channel_line<OFF_SLOT, NOTE_AND_VALUE, seconds>(L, ch, key, velocity);
}
template <bool seconds>
void print_key_pressure(void* context, int16_t ch, int16_t key, int16_t pressure) {
  lister& L = *static_cast<lister*>(context);
  print_channel_line<POPR_SLOT, NOTE_AND_VALUE, seconds>(L, ch, key, pressure);
}
template <bool seconds>
void print_controller(void* context, int16_t ch, int16_t controller, int16_t value) {
  lister& L = *static_cast<lister*>(context);
  print_channel_line<PAR_SLOT, TWO_VALUES, seconds>(L, ch, controller, value);
}
template <bool seconds>
void print_pitch_bend(void* context, int16_t ch, int16_t lsb, int16_t msb) {
  lister& L = *static_cast<lister*>(context);
  print_channel_line<PB_SLOT, ONE_VALUE, seconds>(L, ch, wrap_add(lsb, wrap_mul(msb, 128)), 0);
}
template <bool seconds>
void print_program(void* context, int16_t ch, int16_t program) {
  lister& L = *static_cast<lister*>(context);
  print_channel_line<PRCH_SLOT, ONE_VALUE, seconds>(L, ch, program, 0);
}
template <bool seconds>
void print_channel_pressure(void* context, int16_t ch, int16_t pressure) {
  lister& L = *static_cast<lister*>(context);
  print_channel_line<CHPR_SLOT, ONE_VALUE, seconds>(L, ch, pressure, 0);
}

template <bool seconds>
void install_channel_printers(mf_reader_hooks& hooks) {
  hooks.on_note_on = print_note_on<seconds>;
  hooks.on_note_off = print_note_off<seconds>;
  hooks.on_key_pressure = print_key_pressure<seconds>;
  hooks.on_controller = print_controller<seconds>;
  hooks.on_pitch_bend = print_pitch_bend<seconds>;
  hooks.on_program = print_program<seconds>;
  hooks.on_channel_pressure = print_channel_pressure<seconds>;
}

void emit_keyword(lister& L, const char* s) { L.out.emit_text(s, std::strlen(s)); }

// " xx" per byte from `column` on, folding at L.fold_width; returns the column reached.
int16_t fold_hex(lister& L, int16_t column, const uint8_t* data, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    L.out.room();
    if (L.fold_width != 0 && column >= L.fold_width) {
      L.out.emit_text("\\\n\t", 3);
      column = 14;
    } else {
      L.out.emit_char(' ');
      column = low16(wrap_add(column, 3));
    }
    L.out.emit_hex2(data[i]);
  }
  return column;
}

// "Meta 0x" and the type as two lower-case hex digits.
void emit_meta_type(lister& L, int16_t type) {
  emit_keyword(L, "Meta 0x");
  L.out.emit_hex2(static_cast<uint8_t>(type));
}

void print_sysex(void* context, uint32_t length, const uint8_t* data) {
  lister& L = *static_cast<lister*>(context);
  begin_data_line(L);
  emit_keyword(L, "SysEx");
  print_hex(L, data, length);
}

// The reader hands over the packet without its F7; the Arb statement reads
// the byte that opens the event, so the F7 is printed first.
void print_escape(void* context, uint32_t length, const uint8_t* data) {
  lister& L = *static_cast<lister*>(context);
  begin_data_line(L);
  emit_keyword(L, "Arb");
  fold_hex(L, fold_hex(L, first_data_column, &escape_status, 1), data, length);
  L.out.emit_char('\n');
}

void print_meta_other(void* context, int16_t type, uint32_t length, const uint8_t* data) {
  lister& L = *static_cast<lister*>(context);
  begin_data_line(L);
  emit_meta_type(L, type);
  print_hex(L, data, length);
}

void print_seq_specific(void* context, uint32_t length, const uint8_t* data) {
  lister& L = *static_cast<lister*>(context);
  begin_data_line(L);
  emit_keyword(L, "SeqSpec");
  print_hex(L, data, length);
}

void print_text(void* context, int16_t type, uint32_t length, const uint8_t* data) {
  lister& L = *static_cast<lister*>(context);
  if (type < meta_text || type > meta_unrecognised_text) {
    // A numeric type reads its data as hex or a string: placed as hex lines are.
    begin_data_line(L);
    emit_meta_type(L, type);
    L.out.emit_char(' ');
  } else {
    begin_line(L);
    emit_keyword(L, "Meta ");
    // The first track's name is the sequence's name.
    emit_keyword(L, type == meta_track_name && L.track_count == 1 ? "SeqName" : text_type_names[type - meta_text]);
    L.out.emit_char(' ');
  }
  print_string_line(L, data, length, type >= meta_text && type <= meta_unrecognised_text);
}

void print_seq_number(void* context, int16_t number) {
  lister& L = *static_cast<lister*>(context);
  begin_line(L);
  emit_keyword(L, "SeqNr ");
  L.out.emit_decimal(static_cast<uint16_t>(number));
  end_line(L);
}

void print_end_of_track(void* context) {
  lister& L = *static_cast<lister*>(context);
  begin_line(L);
  emit_keyword(L, "Meta TrkEnd");
  end_line(L);
}

void print_key_sig(void* context, int16_t sharps, int16_t minor) {
  lister& L = *static_cast<lister*>(context);
  begin_line(L);
  emit_keyword(L, "KeySig ");
  L.out.emit_decimal(sharps);
  emit_keyword(L, minor ? " minor" : " major");
  end_line(L);
}

void print_tempo(void* context, int32_t tempo) {
  lister& L = *static_cast<lister*>(context);
  begin_line(L);
  emit_keyword(L, "Tempo ");
  L.out.emit_decimal(tempo);
  end_line(L);
}

void print_time_sig(void* context, int16_t numerator, int16_t power, int16_t clocks_per_click,
                    int16_t thirty_seconds_per_quarter) {
  lister& L = *static_cast<lister*>(context);
  if (power >= 15) {
    // Powers 15-127 have no 16-bit denominator: list the raw bytes, and the
    // meter stays as it was.
    const uint8_t raw[4] = {static_cast<uint8_t>(numerator), static_cast<uint8_t>(power),
                            static_cast<uint8_t>(clocks_per_click),
                            static_cast<uint8_t>(thirty_seconds_per_quarter)};
    begin_data_line(L);
    emit_meta_type(L, meta_time_signature);
    print_hex(L, raw, 4);
    return;
  }
  begin_line(L);
  const int16_t d = power < 0 ? 1 : static_cast<int16_t>(1 << power);
  emit_keyword(L, "TimeSig ");
  L.out.emit_decimal(numerator);
  L.out.emit_char('/');
  L.out.emit_decimal(d);
  L.out.emit_char(' ');
  L.out.emit_decimal(clocks_per_click);
  L.out.emit_char(' ');
  L.out.emit_decimal(thirty_seconds_per_quarter);
  end_line(L);
  L.meter_state.update(L.reader.track_time, numerator, d);
}

void print_smpte_offset(void* context, int16_t hours, int16_t minutes, int16_t seconds, int16_t frames,
                        int16_t fraction) {
  lister& L = *static_cast<lister*>(context);
  begin_line(L);
  emit_keyword(L, "SMPTE");
  for (const int16_t v : {hours, minutes, seconds, frames, fraction}) {
    L.out.emit_char(' ');
    L.out.emit_decimal(v);
  }
  end_line(L);
}

}  // namespace

std::string_view note_text(const lister& L, uint8_t key) {
  if (L.note_names) return note_name(key);
  return {byte_decimals[key].text, byte_decimals[key].length};
}

void print_hex(lister& L, const uint8_t* data, uint32_t n) {
  fold_hex(L, first_data_column, data, n);
  L.out.emit_char('\n');
}

void print_string(lister& L, const uint8_t* data, uint32_t n) { print_string_line(L, data, n, true); }

void install_printers(lister& L) {
  mf_reader_hooks& hooks = L.reader.hooks;
  if (L.seconds_comments) {
    install_channel_printers<true>(hooks);
  } else {
    install_channel_printers<false>(hooks);
  }
  hooks.on_sysex = print_sysex;
  hooks.on_escape = print_escape;
  hooks.on_meta_other = print_meta_other;
  hooks.on_seq_specific = print_seq_specific;
  hooks.on_text = print_text;
  hooks.on_seq_number = print_seq_number;
  hooks.on_end_of_track = print_end_of_track;
  hooks.on_key_sig = print_key_sig;
  hooks.on_tempo = print_tempo;
  hooks.on_time_sig = print_time_sig;
  hooks.on_smpte_offset = print_smpte_offset;
}
