// Whole writes to a file descriptor.
#include "smf/descriptor.h"

#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const void* data, size_t size) {
  const int saved = errno;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  errno = saved;
  return true;
}

bool pwrite_all(int fd, const void* data, size_t size, uint64_t offset) {
  const int saved = errno;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  errno = saved;
  return true;
}
