// Standard MIDI File reader: pulls bytes through Mf_getc and reports the header,
// each track boundary and each event, in file order, through the hooks below.
// It knows nothing of files or output; every error is fatal (mf_fail) unless
// Mf_keep_going asks it to repair what it can and report each fault.
#pragma once
#include <cstdint>

#include "fail.h"  // TRANSITION: installed beside this header; the fatal path moves into the run

// Hooks: null means the item is read and consumed but not reported. Data
// pointers point into the reader's message buffer, are valid only during the
// call, and are null when the length is 0 and the buffer never held a byte.
extern int (*Mf_getc)();  // next byte 0-255, or -1 at end of input (and after)
// A source that serves Mf_getc from a block in memory may show the block:
// the bytes from Mf_block_pos to Mf_block_end are those Mf_getc hands over
// next. The reader then takes a channel event whole from there, advancing
// Mf_block_pos past it, and calls Mf_getc for every other byte. The source
// owns both (the reader never resets them, not even in mf_reader_reset); null,
// the default, shows nothing, and a program that installs another Mf_getc
// after such a source clears them.
extern const uint8_t* Mf_block_pos;
extern const uint8_t* Mf_block_end;
extern void (*Mf_on_header)(int16_t format, int16_t ntracks, int16_t division);
extern void (*Mf_on_track_start)();
extern void (*Mf_on_track_end)();
extern void (*Mf_on_note_off)(int16_t channel, int16_t key, int16_t velocity);
extern void (*Mf_on_note_on)(int16_t channel, int16_t key, int16_t velocity);
extern void (*Mf_on_key_pressure)(int16_t channel, int16_t key, int16_t pressure);
extern void (*Mf_on_controller)(int16_t channel, int16_t controller, int16_t value);
extern void (*Mf_on_program)(int16_t channel, int16_t program);
extern void (*Mf_on_channel_pressure)(int16_t channel, int16_t pressure);
extern void (*Mf_on_pitch_bend)(int16_t channel, int16_t lsb, int16_t msb);
extern void (*Mf_on_sysex)(uint32_t length, const uint8_t* data);   // data[0] is 0xF0
extern void (*Mf_on_escape)(uint32_t length, const uint8_t* data);  // without the F7
extern void (*Mf_on_seq_number)(int16_t number);
extern void (*Mf_on_text)(int16_t type, uint32_t length, const uint8_t* data);  // types 1-15
extern void (*Mf_on_end_of_track)();
extern void (*Mf_on_tempo)(int32_t tempo);  // microseconds per quarter note
extern void (*Mf_on_smpte_offset)(int16_t hours, int16_t minutes, int16_t seconds,
                                  int16_t frames, int16_t fraction);  // signed bytes
extern void (*Mf_on_time_sig)(int16_t numerator, int16_t power, int16_t clocks_per_click,
                              int16_t thirty_seconds_per_quarter);  // signed bytes
extern void (*Mf_on_key_sig)(int16_t sharps, int16_t minor);          // signed bytes
extern void (*Mf_on_seq_specific)(uint32_t length, const uint8_t* data);
extern void (*Mf_on_meta_other)(int16_t type, uint32_t length, const uint8_t* data);

// Nonzero: an F0 packet without a final F7 is joined with the F7 packets that
// follow it into one Mf_on_sysex message.
extern int16_t Mf_merge_sysex;
// Ticks since the start of the current track of the event being reported.
extern int32_t Mf_track_time;

// Nonzero: a fault that would end the reading is repaired and reported
// through Mf_on_fault instead, and reading goes on. Faults it cannot repair
// (no "MThd" header, an input that ends before the header is complete,
// "malloc error!") stay fatal. Data bytes above 127 in a channel message or
// a sysex are a fault too (clamped to 127).
extern int16_t Mf_keep_going;
// One repaired fault: the strict reader's text, the offset of the byte where
// it happened (counted from 0 in the input as Mf_getc hands it over), and
// what was done. Called before the events that the repair yields.
extern void (*Mf_on_fault)(const char* text, uint32_t offset, const char* action);

// Reads the whole input; returns when it ends where a chunk id is expected
// after the tracks the header announced. An input that ends sooner (also
// one with no complete "MThd") fails with "premature EOF" (with
// Mf_keep_going, only the latter). An input that starts with a RIFF header of form "RMID" is unwrapped: its
// "data" chunk is read as the MIDI file and the other RIFF chunks skipped.
void mfread();

// Back to the state at program start: hooks null, merging off, the message
// buffer released. For harnesses that read several inputs in one process.
void mf_reader_reset();
