// Numbers the Standard MIDI File format fixes, kept in one place for the
// reader, the writer, the compiler's keyword table and the printers: meta
// event types, status bytes, and the limits of varlens and track counts.
#pragma once
#include <cstdint>

// Meta event types (the byte after 0xFF). ORDER META: the compiler's keyword
// codes are 274 + type for the meta keywords, and its static_asserts check
// them against this enum; grep "ORDER META" before renumbering anything.
enum meta_type : uint8_t {
  meta_sequence_number = 0x00,
  meta_text = 0x01,  // 0x01-0x0F are text events
  meta_copyright = 0x02,
  meta_track_name = 0x03,
  meta_instrument_name = 0x04,
  meta_lyric = 0x05,
  meta_marker = 0x06,
  meta_cue = 0x07,
  meta_unrecognised_text = 0x08,  // listed as "Unrec"
  meta_last_text = 0x0F,
  meta_end_of_track = 0x2F,
  meta_tempo = 0x51,
  meta_smpte_offset = 0x54,
  meta_time_signature = 0x58,
  meta_key_signature = 0x59,
  meta_sequencer_specific = 0x7F,
};

// Status bytes that open the non-channel events of a track.
constexpr uint8_t sysex_status = 0xF0;
constexpr uint8_t escape_status = 0xF7;
constexpr uint8_t meta_status = 0xFF;

// Data bytes after a channel status, indexed by status >> 4; 0 marks the
// system statuses, which carry their own lengths.
constexpr uint8_t channel_data_bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// A varlen holds at most four 7-bit groups: deltas and lengths stay below this.
constexpr uint32_t varlen_limit = uint32_t{1} << 28;
// The header's track count is a 16-bit word.
constexpr uint32_t max_track_count = 0xFFFF;
