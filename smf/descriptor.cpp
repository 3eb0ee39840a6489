// Whole writes to a file descriptor.
#include "smf/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

// Loops over the system calls until the requested bytes have moved, resuming after a short
// transfer and retrying when a signal interrupts. The two write loops note errno on entry and put
// it back on success alone, so a failed call's code stays for the caller. The scratch file maker
// yields a descriptor that these loops can fill and read back by offset.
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

int64_t pread_full(int fd, void* data, size_t size, uint64_t offset) {
  char* bytes = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    // Resumes after a short read: with size 10 and 4 bytes got, it asks for 6 more at offset + 4.
    const ssize_t n = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: the count so far is returned, 0 when offset lies at or past the end.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

int anonymous_temporary_file() {
  const int saved = errno;
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  // Never linked: no moment at which another process could open it by name.
  fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {  // a file system without O_TMPFILE: made exclusively, unlinked at once
    // mkstemp writes the chosen name over the X's, so the string must be writable, and unlink
    // needs it afterwards.
    std::string name = std::string(dir) + "/.mtx-scratch-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) {
      ::unlink(name.c_str());
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  errno = saved;
  return fd;
}
