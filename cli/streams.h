// The streams of both programs: the standard descriptors made safe, the input
// told apart from the output, and mtxasm's MIDI output, which is never left
// half-written: it is committed when the run reaches its end and discarded on
// every other end (any mf_exit before the commit, or a stopping signal).
#pragma once
#include <cstdio>

// The text of every output failure, in both programs ("Error: %s").
inline constexpr char output_error_text[] = "Output file error";
// Input and output that are one file, in both programs and in mtxbatch.
inline constexpr char same_file_text[] = "Input and output are the same file";

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes one of their numbers and receives diagnostics.
void standard_descriptors_guard();
// True once the guard found descriptor 1 closed: standard output then leads
// nowhere, and a run that writes to it has failed.
bool standard_output_closed();

// "Error: Input and output are the same file" and the end of the run with
// status 1 when output_name (symbolic links followed) names the file open on
// input_fd. A name that does not exist yet names no file.
void refuse_same_file(int input_fd, const char* output_name);

// "Error: Output file error", then the end of the run with status 1.
[[noreturn]] void output_failed();

// Opens the output of the SMF and returns the seekable stream to write it to.
// - A name: a temporary file in the folder of the name's target (symbolic
//   links followed), renamed over the target at the commit; an existing file
//   keeps its permission bits, a new one gets 0666 less the umask. An
//   existing file that is no regular file (a device, a FIFO) is opened for
//   writing now and gets the spooled bytes at the commit. A folder, or a
//   folder where no file can be made, ends the run with open_or_die's lines.
// - No name: `standard`, or standard output when it is null. A regular file
//   is written in place and cut back to its length at the start on a
//   discard. Anything else (pipe, terminal, device, append mode, a stream
//   without a descriptor that cannot seek) is spooled: it receives the whole
//   SMF at the commit, and nothing on a discard. A caller's stream is only
//   flushed, never closed; a discard leaves it positioned where it started,
//   and the stopping signals stay the caller's to handle.
// A terminal is refused ("Error: MIDI output not written to a terminal",
// status 1), and so is a closed standard output (an output failure).
FILE* midi_output_open(const char* name, FILE* standard);
// Flushes the stream, hands the spool over or renames the temporary file,
// and closes what midi_output_open opened. false when any step failed: the
// output is then discarded.
bool midi_output_commit();
// Drops an uncommitted output: the temporary file is removed, standard output
// cut back, the spool dropped. Does nothing when no output is pending;
// mf_exit calls it, so every early end of a run cleans up.
void midi_output_discard();
