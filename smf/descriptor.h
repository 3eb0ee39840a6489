// Whole writes to a file descriptor: write(2) or pwrite(2) until every byte
// is taken, a signal's interruption retried. Used wherever the library and
// the programs hand bytes to a descriptor.
#pragma once
#include <cstddef>
#include <cstdint>

// False when a write failed (errno says why); on success errno is left as it was.
bool write_all(int fd, const void* bytes, size_t size);
bool pwrite_all(int fd, const void* bytes, size_t size, uint64_t offset);
