// Whole writes to a file descriptor: write(2) or pwrite(2) until every byte
// is taken, a signal's interruption retried. Used wherever the library and
// the programs hand bytes to a descriptor. Also the positioned whole read and
// the nameless scratch file that the scanner keeps long text in.
#pragma once
#include <cstddef>
#include <cstdint>

// False when a write failed (errno says why); on success errno is left as it was.
bool write_all(int fd, const void* bytes, size_t size);
bool pwrite_all(int fd, const void* bytes, size_t size, uint64_t offset);

// Reads up to size bytes at offset, fewer only at the end of the file; -1 on
// an error (errno says why).
int64_t pread_full(int fd, void* bytes, size_t size, uint64_t offset);

// A new read-write file that has no name (unlinked, or never linked) in
// $TMPDIR, or /tmp when that is unset: it is gone when closed, whatever ends
// the process. -1 when none can be made.
int anonymous_temporary_file();
