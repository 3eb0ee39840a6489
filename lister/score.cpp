// mtx::read: a file's events as tables. One pass of the reader gathers the
// events at their ticks and the tempo map (the same map as -s); the times in
// seconds are set once the map is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "lister/seconds.h"
#include "mtx/mtx.h"
#include "smf/diagnostics.h"
#include "smf/huge_pages.h"
#include "smf/reader.h"
#include "smf/wrap.h"

namespace {

constexpr size_t block_size = size_t{1} << 16;

struct score_reader {
  mf_reader reader;
  mtx::score& score;
  mf_diagnostics diagnostics;
  tempo_map map;
  int fd = -1;
  std::vector<uint8_t> block;
  int32_t track = -1;            // from 0
  int32_t tracks_expected = 1;   // as the lister counts them (its "Garbage at end")
  // The open notes of the current track, per channel and key: indices into
  // score.notes, first in first out (head: the next one to end).
  struct open_notes {
    std::vector<uint32_t> notes;
    size_t head = 0;
  };
  std::array<open_notes, 16 * 256> open;
  std::vector<size_t> touched;  // the keys of `open` in use in this track

  score_reader(mtx::score& s, const mtx::diagnostic_handler* handler, mtx::result* result)
      : score(s), diagnostics{handler, result} {}

  uint16_t track_number() const { return static_cast<uint16_t>(track); }
  int64_t now() const { return reader.track_time; }
  void end_open_notes();
};

score_reader& of(void* context) { return *static_cast<score_reader*>(context); }

int read_getc(mf_source& in) {
  score_reader& s = of(in.context);
  for (;;) {
    const ssize_t got = read(s.fd, s.block.data(), block_size);
    if (got > 0) {
      in.pos = s.block.data() + 1;
      in.end = s.block.data() + got;
      return s.block[0];
    }
    if (got == 0) return -1;
    if (errno == EINTR) continue;
    s.diagnostics.report(mtx::diagnostic_kind::error, mf_error_text("Input file error"));
    mf_stop_run(1);
  }
}

void score_error(void* context, mtx::diagnostic_kind kind, const char* text, int64_t offset) {
  score_reader& s = of(context);
  s.diagnostics.report(kind, mf_error_text(s.tracks_expected > 0 ? text : "Garbage at end"), 0, offset);
  mf_stop_run(1);
}

void score_fault(void* context, const char* text, uint32_t offset, const char*) {
  of(context).diagnostics.report(mtx::diagnostic_kind::fault, mf_fault_text(text, offset), 0, offset);
}

void score_header(void* context, int16_t format, int16_t ntracks, int16_t division) {
  score_reader& s = of(context);
  s.score.format = static_cast<uint16_t>(format);
  s.score.division = division;
  // The same refusal as the listing's.
  if (static_cast<uint16_t>(format) > 2) {
    char text[64];
    std::snprintf(text, sizeof text, "Can't deal with format %d files", static_cast<uint16_t>(format));
    s.diagnostics.report(mtx::diagnostic_kind::error, text);
    mf_stop_run(1);
  }
  s.tracks_expected = static_cast<uint16_t>(ntracks);
  s.map.header(static_cast<uint16_t>(format), division);
}

void score_track_start(void* context) {
  score_reader& s = of(context);
  s.track = wrap_add(s.track, 1);
  ++s.score.track_count;
  s.map.track();
}

// A note still open at its track's end ends at the track's last event.
void score_reader::end_open_notes() {
  for (const size_t key : touched) {
    open_notes& o = open[key];
    for (size_t i = o.head; i < o.notes.size(); ++i) score.notes[o.notes[i]].end = now();
    o.notes.clear();
    o.head = 0;
  }
  touched.clear();
}

void score_track_end(void* context) {
  score_reader& s = of(context);
  s.end_open_notes();
  s.tracks_expected = wrap_sub(s.tracks_expected, 1);
}

void count(void* context) { ++of(context).score.events; }

void note_off(score_reader& s, int16_t channel, int16_t key) {
  score_reader::open_notes& o = s.open[static_cast<size_t>(channel) * 256 + static_cast<uint8_t>(key)];
  if (o.head == o.notes.size()) return;  // no note to end
  s.score.notes[o.notes[o.head++]].end = s.now();
}

void note_on(void* context, int16_t channel, int16_t key, int16_t velocity) {
  score_reader& s = of(context);
  count(context);
  if (velocity == 0) return note_off(s, channel, key);
  const size_t k = static_cast<size_t>(channel) * 256 + static_cast<uint8_t>(key);
  score_reader::open_notes& o = s.open[k];
  if (o.notes.empty()) s.touched.push_back(k);
  o.notes.push_back(static_cast<uint32_t>(s.score.notes.size()));
  s.score.notes.push_back({s.track_number(), static_cast<uint8_t>(channel), static_cast<uint8_t>(key),
                           static_cast<uint8_t>(velocity), s.now(), s.now(), 0, 0});
}

void install_hooks(mf_reader_hooks& h) {
  h.on_error = score_error;
  h.on_fault = score_fault;
  h.on_header = score_header;
  h.on_track_start = score_track_start;
  h.on_track_end = score_track_end;
  h.on_note_on = note_on;
  h.on_note_off = [](void* c, int16_t channel, int16_t key, int16_t) {
    count(c);
    note_off(of(c), channel, key);
  };
  h.on_key_pressure = [](void* c, int16_t, int16_t, int16_t) { count(c); };
  h.on_controller = [](void* c, int16_t channel, int16_t number, int16_t value) {
    score_reader& s = of(c);
    count(c);
    s.score.controls.push_back({s.track_number(), static_cast<uint8_t>(channel), s.now(), 0,
                                static_cast<uint8_t>(number), static_cast<uint8_t>(value)});
  };
  h.on_program = [](void* c, int16_t channel, int16_t program) {
    score_reader& s = of(c);
    count(c);
    s.score.programs.push_back({s.track_number(), static_cast<uint8_t>(channel), s.now(), 0,
                                static_cast<uint8_t>(program)});
  };
  h.on_channel_pressure = [](void* c, int16_t, int16_t) { count(c); };
  h.on_pitch_bend = [](void* c, int16_t channel, int16_t lsb, int16_t msb) {
    score_reader& s = of(c);
    count(c);
    const int32_t value = int32_t{static_cast<uint8_t>(lsb)} + 128 * static_cast<uint8_t>(msb) - 8192;
    s.score.pitch_bends.push_back({s.track_number(), static_cast<uint8_t>(channel), s.now(), 0,
                                   static_cast<int16_t>(value)});
  };
  h.on_sysex = [](void* c, uint32_t, const uint8_t*) { count(c); };
  h.on_escape = [](void* c, uint32_t, const uint8_t*) { count(c); };
  h.on_seq_number = [](void* c, int16_t) { count(c); };
  h.on_text = [](void* c, int16_t type, uint32_t length, const uint8_t* data) {
    score_reader& s = of(c);
    count(c);
    s.score.texts.push_back({s.track_number(), s.now(), 0, static_cast<uint8_t>(type),
                             length ? std::string(reinterpret_cast<const char*>(data), length) : std::string()});
  };
  h.on_end_of_track = [](void* c) { count(c); };
  h.on_tempo = [](void* c, int32_t tempo) {
    score_reader& s = of(c);
    count(c);
    const uint32_t mpq = static_cast<uint32_t>(tempo);
    s.map.change(static_cast<uint32_t>(s.reader.track_time), mpq);
    s.score.tempos.push_back({s.track_number(), s.now(), 0, mpq,
                              mpq ? 6e7 / mpq : std::numeric_limits<double>::infinity()});
  };
  h.on_smpte_offset = [](void* c, int16_t, int16_t, int16_t, int16_t, int16_t) { count(c); };
  h.on_time_sig = [](void* c, int16_t numerator, int16_t power, int16_t clocks, int16_t notated) {
    score_reader& s = of(c);
    count(c);
    const uint8_t p = static_cast<uint8_t>(power);
    s.score.time_signatures.push_back({s.track_number(), s.now(), 0, static_cast<uint8_t>(numerator),
                                       p <= 31 ? uint32_t{1} << p : 0, static_cast<uint8_t>(clocks),
                                       static_cast<uint8_t>(notated)});
  };
  h.on_key_sig = [](void* c, int16_t sharps, int16_t minor) {
    score_reader& s = of(c);
    count(c);
    s.score.key_signatures.push_back({s.track_number(), s.now(), 0, static_cast<int8_t>(sharps),
                                      static_cast<uint8_t>(minor)});
  };
  h.on_seq_specific = [](void* c, uint32_t, const uint8_t*) { count(c); };
  h.on_meta_other = [](void* c, int16_t, uint32_t, const uint8_t*) { count(c); };
}

// Seconds of a tick in a track (from 0) under the finished map.
struct timer {
  const tempo_map& map;
  seconds_clock clock;
  int32_t track = -1;
  double per_unit = 0;  // seconds per unit of the clock's exact times

  explicit timer(const tempo_map& m) : map(m) {
    if (m.unit == 0) return;
    clock.prepare(m);
    per_unit = 1.0 / (static_cast<double>(m.unit) * 1e6);
  }
  double at(uint16_t t, int64_t tick) {
    if (map.unit == 0) return std::numeric_limits<double>::quiet_NaN();
    if (t + 1 != track) {
      track = t + 1;
      clock.track_start(track);
    }
    return static_cast<double>(clock.exact(static_cast<uint32_t>(tick))) * per_unit;
  }
};

template <class Row>
void time_rows(std::vector<Row>& rows, timer& t) {
  for (Row& r : rows) r.time_s = t.at(r.track, r.time);
}

void finish(score_reader& s) {
  mtx::score& score = s.score;
  s.map.finish();
  // In order of track, then start, then the note-on's place in the file:
  // the order the note-ons come in, as tracks follow each other and a
  // track's time never goes back; sorting them (a fifth of the call's time
  // on bench/'s 40 MB file) is only the guard of that.
  const auto before = [](const mtx::note& x, const mtx::note& y) {
    return x.track != y.track ? x.track < y.track : x.start < y.start;
  };
  if (!std::is_sorted(score.notes.begin(), score.notes.end(), before))
    std::stable_sort(score.notes.begin(), score.notes.end(), before);
  timer t(s.map);
  for (mtx::note& n : score.notes) {
    n.start_s = t.at(n.track, n.start);
    n.end_s = t.at(n.track, n.end);
  }
  time_rows(score.controls, t);
  time_rows(score.pitch_bends, t);
  time_rows(score.programs, t);
  time_rows(score.tempos, t);
  time_rows(score.time_signatures, t);
  time_rows(score.key_signatures, t);
  time_rows(score.texts, t);
}

// Room for the tables a file of this size is likely to fill, taken before
// the reading: growing them by copies cost a third of the call's time on
// bench/'s 40 MB file (copies, and the kernel's work for the pages given
// up). Only address space: a page costs when it is filled. A guess that the
// system refuses is no error; the tables then grow as they must.
void reserve_tables(mtx::score& score, const mtx::input& in) {
  size_t size = in.size;
  struct stat st;
  if (in.fd >= 0) size = fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  try {
    score.notes.reserve(size / 6);  // a note takes six bytes or more: on and off
    score.controls.reserve(size / 16);
    score.pitch_bends.reserve(size / 16);
  } catch (const std::bad_alloc&) {
  }
  // The kernel's work for each page filled was two fifths of the call's time
  // on the sample collection's tracks (python/bench.py).
  advise_huge_pages(score.notes.data(), score.notes.capacity() * sizeof(mtx::note));
  advise_huge_pages(score.controls.data(), score.controls.capacity() * sizeof(mtx::control_change));
  advise_huge_pages(score.pitch_bends.data(), score.pitch_bends.capacity() * sizeof(mtx::pitch_bend));
}

}  // namespace

namespace mtx {

read_result read(const input& in, const read_options& options, const diagnostic_handler* handler) {
  read_result result;
  try {
    auto s = std::make_unique<score_reader>(result.score, handler, &result);
    mf_reader& r = s->reader;
    r.context = s.get();
    r.merge_sysex = true;  // as the listing reads it
    r.keep_going = options.keep_going;
    r.source.context = s.get();
    if (in.fd >= 0) {
      s->fd = in.fd;
      s->block.resize(block_size);
      r.source.getc = read_getc;
    } else {
      r.source.pos = in.data;
      r.source.end = in.data + in.size;
    }
    install_hooks(r.hooks);
    reserve_tables(result.score, in);
    try {
      r.read();
      result.status = result.diagnostic_count > 0 ? 1 : 0;
    } catch (const mf_stop& stop) {
      result.status = stop.status;
      s->end_open_notes();
    }
    finish(*s);
  } catch (const std::bad_alloc&) {
    result.status = 1;
    result.score = {};
    try {
      mf_diagnostics{handler, &result}.report(diagnostic_kind::out_of_memory, mf_error_text("malloc error!"));
    } catch (...) {
    }
  }
  return result;
}

}  // namespace mtx
