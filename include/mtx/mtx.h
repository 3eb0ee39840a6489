// The mtx library: Standard MIDI Files to MIDI text and back, as calls on
// memory or file descriptors. Every call is reentrant: it owns all of its
// state, touches nothing process-wide (no exit, no signal, no standard
// stream) and never throws; every outcome comes back as a status and
// diagnostics. The three programs (mtxdis, mtxasm, mtxbatch) are thin layers
// over these calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mtx {

// ---- Diagnostics

enum class diagnostic_kind : uint8_t {
  error,           // the run failed, or (mtxasm) the text holds an error
  fault,           // a damage that keep_going repaired
  warning,         // said, the output is written all the same (the channel warning)
  out_of_memory,   // the run ran out of memory
  output_failure,  // the output could not be written
};
// "error", "fault", "warning", "out of memory", "output failure".
const char* kind_name(diagnostic_kind kind);

struct diagnostic {
  diagnostic_kind kind = diagnostic_kind::error;
  // Exactly what the program prints, every line of it, without the final
  // line end: "Error: premature EOF", "3: Syntax error\n*** x ***".
  std::string text;
  int32_t line = 0;  // line of the text (compiling), from 1; 0: none
  int64_t byte = -1;  // offset in the input (reading a file), from 0; -1: none
};

// Receives each diagnostic as it is made, in order. Without one, a call
// collects them into its result.
struct diagnostic_handler {
  void (*report)(void* context, const diagnostic& d) = nullptr;
  void* context = nullptr;
};

// ---- Input and output

// Bytes in memory (data, size) or a file descriptor read from its current
// offset in blocks (fd >= 0). The call never closes a descriptor.
struct input {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int fd = -1;
  static input memory(const void* bytes, size_t n) { return {static_cast<const uint8_t*>(bytes), n, -1}; }
  static input memory(const std::string& bytes) { return memory(bytes.data(), bytes.size()); }
  static input descriptor(int fd) { return {nullptr, 0, fd}; }
};

// Where a call's text or file goes: appended to a string, written to a file
// descriptor, or handed to a callback, in blocks.
// A MIDI file's track lengths are known only at each track's end: they are
// patched in place (memory), with pwrite (a descriptor that can seek), with
// the patch callback when given; otherwise the track is held in memory until
// its end.
struct output {
  enum class to : uint8_t { memory, descriptor, callback };
  // What a write callback answers: taken; failed (the call goes on, drops
  // the rest and ends with an output failure); or stop (the callback has
  // said why itself: the call ends at once with status 1 and no more
  // diagnostics). A descriptor that cannot be written ends the call at once
  // with the output failure, as mtxasm's full disk does.
  enum class write_result : uint8_t { ok, failed, stop };
  to kind = to::memory;
  std::string* memory = nullptr;
  int fd = -1;
  write_result (*write)(void* context, const uint8_t* bytes, size_t size) = nullptr;
  // Optional: overwrite bytes already written, from `offset` of the output.
  bool (*patch)(void* context, uint64_t offset, const uint8_t* bytes, size_t size) = nullptr;
  void* context = nullptr;

  static output to_memory(std::string& s) { output o; o.kind = to::memory; o.memory = &s; return o; }
  static output to_descriptor(int fd) { output o; o.kind = to::descriptor; o.fd = fd; return o; }
  static output to_callback(write_result (*w)(void*, const uint8_t*, size_t), void* context,
                            bool (*p)(void*, uint64_t, const uint8_t*, size_t) = nullptr) {
    output o;
    o.kind = to::callback;
    o.write = w;
    o.patch = p;
    o.context = context;
    return o;
  }
};

// ---- Options: one field per flag of each program

struct list_options {      // mtxdis
  bool measures = false;       // -b: times as measure:beat:tick
  int16_t fold = 0;            // -f: column at which data lines fold; 0 never (-f alone: 80)
  bool keep_going = false;     // -k: repair damage, list what can be read
  bool split_sysex = false;    // -m: sysex continuation packets apart
  bool note_names = false;     // -n: note names instead of numbers
  bool seconds = false;        // -s: each event's time in seconds, as a comment
  bool utf8 = false;           // -u: valid UTF-8 in strings as it is
  bool long_keywords = false;  // -v: note=, vol=, ...
};

struct compile_options {   // mtxasm
  bool running_status = false;  // -r
};

// ---- Results

struct result {
  // The program's exit status for the same run: 0 when the output is
  // exactly what was asked and nothing was said, else nonzero.
  int status = 0;
  // Every diagnostic, unless a diagnostic_handler received them.
  std::vector<diagnostic> diagnostics;
  // Diagnostics made (also those handed to a handler).
  uint32_t diagnostic_count = 0;
  // True when any diagnostic was of kind out_of_memory.
  bool out_of_memory = false;
};

struct list_result : result {
  int64_t tracks = 0;           // track chunks listed
  int64_t events = 0;           // event lines listed
  int32_t faults_repaired = 0;  // with keep_going
};

struct compile_result : result {
  int64_t tracks = 0;  // track chunks written
  int64_t bytes = 0;   // bytes of the file written
  // True when the file was written to its end (also with errors in the
  // text); false after a fatal error or a failure of the output, when the
  // caller drops what was written.
  bool complete = false;
};

// ---- The calls

// Lists a Standard MIDI File as MIDI text (mtxdis).
list_result list(const input& in, const list_options& options, const output& out,
                 const diagnostic_handler* handler = nullptr);

// Compiles MIDI text into a Standard MIDI File (mtxasm). The file is
// written whole even when the text holds errors (status 1); a fatal error
// (no MFile, the end of input inside a track) ends it where it stands, and
// the caller drops what was written.
compile_result compile(const input& in, const compile_options& options, const output& out,
                       const diagnostic_handler* handler = nullptr);

// ---- Reading: the events of a file as tables

struct note {
  uint16_t track;   // from 0
  uint8_t channel;  // 0-15
  uint8_t pitch;
  uint8_t velocity;
  int64_t start, end;     // ticks
  double start_s, end_s;  // seconds (NaN for a division of 0)
};
struct control_change {
  uint16_t track;
  uint8_t channel;
  int64_t time;
  double time_s;
  uint8_t number, value;
};
struct pitch_bend {
  uint16_t track;
  uint8_t channel;
  int64_t time;
  double time_s;
  int16_t value;  // -8192..8191
};
struct program_change {
  uint16_t track;
  uint8_t channel;
  int64_t time;
  double time_s;
  uint8_t program;
};
struct tempo_change {
  uint16_t track;
  int64_t time;
  double time_s;
  uint32_t mpq;  // microseconds per quarter note
  double bpm;    // 60,000,000 / mpq (infinity for 0)
};
struct time_signature {
  uint16_t track;
  int64_t time;
  double time_s;
  uint8_t numerator;
  uint32_t denominator;  // 2 to the power in the file (powers past 31: 0)
  uint8_t clocks, notated_32nds;
};
struct key_signature {
  uint16_t track;
  int64_t time;
  double time_s;
  int8_t sharps;  // negative: flats
  uint8_t minor;  // 1: minor
};
struct text_event {
  uint16_t track;
  int64_t time;
  double time_s;
  uint8_t type;     // the meta type, 1-15
  std::string raw;  // the bytes as in the file
};

struct score {
  uint16_t format = 0;
  int16_t division = 0;      // the header's word, raw (negative: SMPTE)
  uint32_t track_count = 0;  // track chunks read
  int64_t events = 0;        // events read, as the listing counts them
  // Notes paired per (track, channel, pitch), first in first out: a note-off
  // or a note-on of velocity 0 ends the earliest open note; a note open at
  // its track's end ends at the track's last event time. In order of track,
  // then start, then the note-on's place in the file.
  std::vector<note> notes;
  std::vector<control_change> controls;
  std::vector<pitch_bend> pitch_bends;
  std::vector<program_change> programs;
  std::vector<tempo_change> tempos;
  std::vector<time_signature> time_signatures;
  std::vector<key_signature> key_signatures;
  std::vector<text_event> texts;
};

struct read_options {
  bool keep_going = false;  // as list_options::keep_going
};

struct read_result : result {
  struct score score;
};

// Reads a Standard MIDI File into tables; times in seconds by the tempo map
// of list_options::seconds (formats 0 and 1: tempo events of every track
// merged; format 2: each track its own; SMPTE divisions).
read_result read(const input& in, const read_options& options = {},
                 const diagnostic_handler* handler = nullptr);

// ---- Command lines: the programs' flag tables

// What a program's arguments say: the options, the arguments after the
// flags (file names), and the usage messages of flags refused. status is 0,
// or 1 when a flag was refused (the messages say which).
template <class Options>
struct parsed_arguments {
  Options options;
  std::vector<std::string> names;
  std::vector<diagnostic> messages;
  int status = 0;
};
// argv[0] is the program's name, as the messages show it.
parsed_arguments<list_options> parse_list_arguments(int argc, const char* const* argv);
parsed_arguments<compile_options> parse_compile_arguments(int argc, const char* const* argv);

// What --help prints for each program (its name as given), from the same tables.
std::string list_usage_text(const char* program = "mtxdis");
std::string compile_usage_text(const char* program = "mtxasm");

// The library's version, "1.0.0".
const char* version();

}  // namespace mtx
