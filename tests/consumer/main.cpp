// Writes a one-track Standard MIDI File with the installed library's writer,
// reads it back with its reader and prints what the reader reports, one line
// per hook call. Argument: the file to write. What it prints is checked by
// tests/install_test.sh.
#include <mtx/reader.h>
#include <mtx/writer.h>

#include <cstdio>

namespace {

FILE* file = nullptr;

int put_byte(int byte) { return std::putc(byte, file) == EOF ? -1 : byte; }
int get_byte() { return std::getc(file); }

// Middle C for a quarter note at 120 quarter notes a minute; the writer adds
// the end-of-track event.
int write_track(uint16_t) {
  const uint8_t on[] = {60, 100}, off[] = {60, 0};
  mf_put_tempo(0, 500000);
  mf_put_channel_event(0, 0x90, 0, on, 2);
  mf_put_channel_event(96, 0x80, 0, off, 2);
  return 1;
}

void on_header(int16_t format, int16_t ntracks, int16_t division) {
  std::printf("header %d %d %d\n", format, ntracks, division);
}
void on_tempo(int32_t tempo) { std::printf("%d tempo %d\n", Mf_track_time, tempo); }
void on_note_on(int16_t channel, int16_t key, int16_t velocity) {
  std::printf("%d on %d %d %d\n", Mf_track_time, channel, key, velocity);
}
void on_note_off(int16_t channel, int16_t key, int16_t velocity) {
  std::printf("%d off %d %d %d\n", Mf_track_time, channel, key, velocity);
}
void on_end_of_track() { std::printf("%d end\n", Mf_track_time); }
void on_error(const char* text) { std::fprintf(stderr, "smf: %s\n", text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Mf_on_error = on_error;
  file = std::fopen(argv[1], "wb+");
  if (!file) return 2;
  Mf_putc = put_byte;
  Mf_mf_writetrack = write_track;
  mfmf_write(0, 1, 96, file);

  std::rewind(file);
  Mf_getc = get_byte;
  Mf_on_header = on_header;
  Mf_on_tempo = on_tempo;
  Mf_on_note_on = on_note_on;
  Mf_on_note_off = on_note_off;
  Mf_on_end_of_track = on_end_of_track;
  mfread();
  return std::fclose(file) == 0 ? 0 : 1;
}
