// mtx::list: the input's bytes and the reader's source, the header and track
// lines, the error and fault routines, the keep-going run (-k), the first
// pass of -s and the status. Event lines are the printers' (printers.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lister/lister.h"
#include "lister/printers.h"
#include "lister/tempo_pass.h"
#include "mtx/mtx.h"
#include "smf/diagnostics.h"
#include "smf/wrap.h"

namespace {

constexpr size_t in_block_size = size_t{1} << 16;
// What the programs print when the listing could not be written.
constexpr char output_failure_text[] = "Output file error";

lister& of(void* context) { return *static_cast<lister*>(context); }

// A directory or an I/O error is no end of input.
[[noreturn]] void in_fail(lister& L) {
  L.input_failed = true;
  L.fail(mtx::diagnostic_kind::error, "Input file error");
}

// The end of the block of bytes in memory that starts at `from`.
const uint8_t* memory_block_end(const lister& L, const uint8_t* from) {
  const size_t rest = static_cast<size_t>(L.memory_end - from);
  return from + (L.memory_block != 0 && rest > L.memory_block ? L.memory_block : rest);
}

void serve_memory(lister& L, const uint8_t* from, const uint8_t* to) {
  L.in.pos = from;
  L.memory_end = to;
  L.in.end = memory_block_end(L, from);
}

// The reader's source once the window is used up: the next block in memory,
// or the next block read from the descriptor.
int lister_getc(mf_source& in) {
  lister& L = of(in.context);
  if (L.memory_end && in.end < L.memory_end) {
    in.end = memory_block_end(L, in.end);
    return *in.pos++;
  }
  while (L.in_fd >= 0) {
    const ssize_t got = read(L.in_fd, L.in_block.data(), in_block_size);
    if (got > 0) {
      in.pos = L.in_block.data() + 1;
      in.end = L.in_block.data() + got;
      return L.in_block[0];
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    in_fail(L);
  }
  L.in_fd = -1;  // -1 again on every later call
  if (L.held_error) in_fail(L);
  return -1;
}

void listing_error(void* context, mtx::diagnostic_kind kind, const char* text, int64_t offset) {
  lister& L = of(context);
  L.fail(kind, L.tracks_expected > 0 ? text : "Garbage at end", offset);
}

// A fault repaired with -k: a diagnostic, and a comment line at the place
// in the listing where it happened.
void listing_fault(void* context, const char* text, uint32_t offset, const char* action) {
  lister& L = of(context);
  L.faults_repaired = wrap_add(L.faults_repaired, 1);
  listing_output& out = L.out;
  out.room();
  out.emit_text("# error at byte ", 16);
  out.pos = std::to_chars(out.pos, out.pos + 10, offset).ptr;
  out.emit_text(": ", 2);
  out.emit_text(text, std::strlen(text));
  out.emit_text("; ", 2);
  out.emit_text(action, std::strlen(action));
  out.emit_char('\n');
  L.report(mtx::diagnostic_kind::fault, mf_fault_text(text, offset), offset);
}

void print_header(void* context, int16_t format, int16_t ntracks, int16_t division_word) {
  lister& L = of(context);
  listing_output& out = L.out;
  out.room();
  out.emit_text("MFile ", 6);
  out.emit_decimal(static_cast<uint16_t>(format));
  out.emit_char(' ');
  // With -k the count is that of the tracks the listing holds (a format
  // above 2 ends the run here, as without -k).
  const bool counted = L.keep_going && static_cast<uint16_t>(format) <= 2;
  out.emit_decimal(counted ? static_cast<int32_t>(L.tracks_found) : static_cast<uint16_t>(ntracks));
  out.emit_char(' ');
  if (division_word < 0) {
    // SMPTE timing: frames per second (negative) and ticks per frame; times
    // then print in ticks whatever the flags said.
    L.measure_times = false;
    out.emit_decimal(static_cast<int8_t>(static_cast<uint16_t>(division_word) >> 8));
    out.emit_char(' ');
    out.emit_decimal(division_word & 0xFF);
  } else {
    out.emit_decimal(division_word);
  }
  out.emit_char('\n');
  if (static_cast<uint16_t>(format) > 2) {
    char text[64];
    std::snprintf(text, sizeof text, "Can't deal with format %d files", static_cast<uint16_t>(format));
    L.report(mtx::diagnostic_kind::error, text);
    mf_stop_run(1);
  }
  L.meter_state.division = division_word;
  L.tracks_expected = static_cast<uint16_t>(ntracks);
  if (L.keep_going) {
    L.tracks_expected = static_cast<int32_t>(L.tracks_found);
    // The header's count field: 4 bytes of id, 4 of length, 2 of format in.
    if (L.tracks_found > static_cast<uint16_t>(ntracks))
      listing_fault(context, "wrong track count in header", 10, "MFile counts the tracks listed");
  }
}

void print_track_start(void* context) {
  lister& L = of(context);
  L.out.room();
  L.out.emit_text("MTrk\n", 5);
  L.track_count = wrap_add(L.track_count, 1);
  if (L.seconds_comments) L.clock.track_start(L.track_count);
}

void print_track_end(void* context) {
  lister& L = of(context);
  L.out.room();
  L.out.emit_text("TrkEnd\n", 7);
  L.tracks_expected = wrap_sub(L.tracks_expected, 1);
}

// The first pass of -k (and of -s where the reader itself must walk the
// input): the track chunks and, with -s, the tempo map; nothing printed.
void count_track(void* context) {
  lister& L = of(context);
  ++L.tracks_found;
  if (L.seconds_comments) L.map.track();
}
void note_track(void* context) { of(context).map.track(); }
void note_header(void* context, int16_t format, int16_t, int16_t division_word) {
  of(context).map.header(static_cast<uint16_t>(format), division_word);
}
void note_tempo(void* context, int32_t tempo) {
  lister& L = of(context);
  L.map.change(static_cast<uint32_t>(L.pass_reader->track_time), static_cast<uint32_t>(tempo));
}

// Reads all of the descriptor into `into`, from a first block the size of a
// regular file (a pipe's grows as it is read); false on a read error.
bool read_all(int fd, std::vector<uint8_t>& into) {
  struct stat st;
  size_t capacity = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                        ? static_cast<size_t>(st.st_size) + 1
                        : in_block_size;
  size_t size = 0;
  into.resize(capacity);
  for (;;) {
    if (size == into.size()) into.resize(into.size() * 2);
    const ssize_t got = read(fd, into.data() + size, into.size() - size);
    if (got > 0) {
      size += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      into.resize(size);
      return false;
    }
  }
  into.resize(size);
  return true;
}

// -k: the input into memory, then served from there.
void load_whole_input(lister& L) {
  if (L.in_fd < 0) return;  // bytes handed over in memory already
  if (!read_all(L.in_fd, L.held)) L.fail(mtx::diagnostic_kind::error, "Input file error");
  L.in_fd = -1;
  serve_memory(L, L.held.data(), L.held.data() + L.held.size());
}

// A first pass's reader, on the lister's source.
void start_pass(lister& L, mf_reader& r) {
  r.merge_sysex = L.merge_sysex;
  r.context = &L;
  r.source = L.in;
  L.pass_reader = &r;
}

// -k, first pass: counts the track chunks the repaired listing will hold.
void count_tracks(lister& L) {
  const uint8_t* start = L.in.pos;
  mf_reader r;
  start_pass(L, r);
  r.keep_going = true;
  r.hooks.on_error = listing_error;
  r.hooks.on_track_start = count_track;
  if (L.seconds_comments) {
    r.hooks.on_header = note_header;
    r.hooks.on_tempo = note_tempo;
  }
  L.tracks_found = 0;
  r.read();
  serve_memory(L, start, L.memory_end);
}

// Makes the input readable twice (-s): remembers where a regular file
// starts, or reads anything else into memory (a pipe cannot be read again).
void hold_input(lister& L) {
  if (L.in_fd < 0) return;  // bytes in memory already
  L.in_source_fd = L.in_fd;
  struct stat st;
  if (fstat(L.in_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    L.in_start = lseek(L.in_fd, 0, SEEK_CUR);
    if (L.in_start >= 0) return;
  }
  // A read error is reported where the bytes end.
  L.held_error = !read_all(L.in_fd, L.held);
  L.in_fd = -1;
  L.in_memory = L.held.data();
  L.in_memory_end = L.held.data() + L.held.size();
  serve_memory(L, L.in_memory, L.in_memory_end);
}

// The first pass's blocks of a regular file. A read error ends the run at
// once: the listing pass might not meet it, and would list times from an
// incomplete tempo map.
bool refill_tempo_pass(byte_source& in) {
  lister& L = of(in.context);
  for (;;) {
    const ssize_t got = read(L.in_source_fd, L.in_block.data(), in_block_size);
    if (got > 0) {
      in.pos = L.in_block.data();
      in.end = L.in_block.data() + got;
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) in_fail(L);
  }
}

// -s on a RIFF file: the reader unwraps it, so the reader walks the first
// pass too, quietly; where it would fail, the pass ends (the listing pass
// reports the fault), a read error ends the run.
void read_tempo_map_with_reader(lister& L) {
  mf_reader r;
  start_pass(L, r);
  r.hooks.on_header = note_header;
  r.hooks.on_track_start = note_track;
  r.hooks.on_tempo = note_tempo;
  if (L.in_start >= 0) {
    L.in_fd = L.in_source_fd;
    r.source.pos = r.source.end = nullptr;
    L.memory_end = nullptr;
  }
  try {
    r.read();
  } catch (const mf_stop&) {
    if (L.input_failed) throw;
  }
}

bool starts_as_riff(const lister& L) {
  uint8_t head[4] = {};
  if (L.in_start >= 0) {
    if (pread(L.in_source_fd, head, 4, L.in_start) != 4) return false;
  } else {
    if (L.in_memory_end - L.in_memory < 4) return false;
    std::memcpy(head, L.in_memory, 4);
  }
  return std::memcmp(head, "RIFF", 4) == 0;
}

// Back to the first byte for the listing pass.
void rewind_input(lister& L) {
  if (L.in_start >= 0) {
    if (lseek(L.in_source_fd, L.in_start, SEEK_SET) < 0) in_fail(L);
    L.in_fd = L.in_source_fd;
    L.in.pos = L.in.end = L.memory_end = nullptr;
  } else {
    serve_memory(L, L.in_memory, L.in_memory_end);
  }
}

// The map of the first pass; a tick without length turns -s off.
void finish_map(lister& L) {
  L.map.finish();
  if (L.map.unit == 0)
    L.seconds_comments = false;
  else
    L.clock.prepare(L.map);
}

void run(lister& L, const mtx::input& in) {
  if (in.fd >= 0) {
    L.in_fd = in.fd;
    L.in_block.resize(in_block_size);
  } else {
    L.in_memory = in.data;
    L.in_memory_end = in.data + in.size;
    serve_memory(L, L.in_memory, L.in_memory_end);
  }
  if (L.keep_going) {
    load_whole_input(L);
    count_tracks(L);  // with -s the tempo map too
    if (L.seconds_comments) finish_map(L);
  } else if (L.seconds_comments) {
    // Tempo events of later tracks time the earlier ones: a first pass
    // gathers the tempo map, then the input is read again for the listing.
    hold_input(L);
    if (starts_as_riff(L)) {
      read_tempo_map_with_reader(L);
    } else {
      byte_source source{L.in_memory, L.in_memory_end, refill_tempo_pass, &L};
      if (L.in_start < 0) source.refill = [](byte_source&) { return false; };
      tempo_pass(source, L.merge_sysex,
                 {[](void* c, uint16_t format, int16_t division) { of(c).map.header(format, division); },
                  note_track,
                  [](void* c, uint32_t tick, uint32_t tempo) { of(c).map.change(tick, tempo); }, &L});
    }
    finish_map(L);
    rewind_input(L);
  }
  mf_reader& r = L.reader;
  r.context = &L;
  r.merge_sysex = L.merge_sysex;
  r.keep_going = L.keep_going;
  r.source = L.in;
  r.hooks.on_error = listing_error;
  r.hooks.on_fault = listing_fault;
  r.hooks.on_header = print_header;
  r.hooks.on_track_start = print_track_start;
  r.hooks.on_track_end = print_track_end;
  install_printers(L);
  L.pass_reader = nullptr;
  r.read();
}

}  // namespace

lister::lister(const mtx::list_options& o)
    : fold_width(o.fold),
      note_names(o.note_names),
      measure_times(o.measures),
      raw_utf8(o.utf8),
      seconds_comments(o.seconds),
      keep_going(o.keep_going),
      merge_sysex(!o.split_sysex),
      channel_formats(channel_format_sets[o.long_keywords ? 1 : 0]) {
  in.getc = lister_getc;
  in.context = this;
}

void lister::report(mtx::diagnostic_kind kind, const std::string& text, int64_t byte) {
  out.flush();
  diagnostics.report(kind, text, 0, byte);
}

void lister::fail(mtx::diagnostic_kind kind, const char* text, int64_t byte) {
  report(kind, mf_error_text(text), byte);
  mf_stop_run(1);
}

namespace {

void keep_counts(mtx::list_result& result, const lister* L) {
  if (!L) return;
  result.tracks = L->track_count;
  result.events = L->events;
  result.faults_repaired = L->faults_repaired;
}

}  // namespace

mtx::list_result list_in_blocks(const mtx::input& in, const mtx::list_options& options, const mtx::output& out,
                                const mtx::diagnostic_handler* handler, size_t block) {
  mtx::list_result result;
  std::unique_ptr<lister> L;
  try {
    L = std::make_unique<lister>(options);
    L->diagnostics = {handler, &result};
    L->out.sink = out;
    L->memory_block = block;
    run(*L, in);
    // A write error may surface only with the last block, so check after it.
    L->out.flush();
    if (L->out.failed) {
      L->report(mtx::diagnostic_kind::output_failure, mf_error_text(output_failure_text));
      result.status = 1;
    } else {
      // With -k the listing is complete; the status says whether it was repaired.
      result.status = L->faults_repaired > 0 ? 1 : 0;
    }
  } catch (const mf_stop& stop) {
    result.status = stop.status;
  } catch (const std::bad_alloc&) {
    result.status = 1;
    try {
      if (L) L->out.flush();
    } catch (...) {
    }
    // What the run held (a -k input loaded whole, a large event) goes
    // before the message is made, so that the message finds memory.
    keep_counts(result, L.get());
    L.reset();
    try {
      mf_diagnostics{handler, &result}.report(mtx::diagnostic_kind::out_of_memory, mf_error_text("malloc error!"));
    } catch (...) {
    }
    return result;
  }
  keep_counts(result, L.get());
  return result;
}

namespace mtx {

list_result list(const input& in, const list_options& options, const output& out, const diagnostic_handler* handler) {
  return list_in_blocks(in, options, out, handler, 0);
}

}  // namespace mtx
