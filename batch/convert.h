// One file's conversion inside a worker: the up-to-date test, the temporary
// output in the destination folder, the lister or compiler run in-process
// with its diagnostics as values, and the rename of a converted file.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

#include "batch/options.h"
#include "batch/result.h"
#include "batch/sources.h"

// The user's flags as the converter reads them: false after it refused them
// (its message is on standard error).
bool converter_accepts_flags(const config& c);

// Once per worker.
void worker_setup();
// The temporary file a worker writes an output through, in the output's
// folder: .mtxbatch-<pid>-<random>.tmp, made exclusively, never through a
// link. Its path goes to the announcer before the file is made, so that the
// parent can remove it after the worker died.
using temp_announcer = std::function<void(const std::string& temp_path)>;
file_result convert_file(const config& c, const input_file& f, const temp_announcer& announce);

// After a worker died on f: its temporary file (the path it announced, or
// empty) removed, and with --delete-failed the earlier output, found from
// DEST without following links; folders left empty go too.
void remove_below_dest(const config& c, const input_file& f, const std::string& temp);

// Removes the temporary file being written, if any; safe in a signal handler.
void remove_temp_now();

// Diagnostics of a file past this are cut, with a note of what was left out.
constexpr size_t max_message_bytes = size_t{1} << 20;
