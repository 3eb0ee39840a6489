// Advice to back a large block of memory with 2 MiB pages: filling it then
// takes 512 times fewer page faults. Used for the big outputs the library's
// callers fill (the Python module's str and bytes) and for mtx::read's tables.
#pragma once
#include <cstddef>

// Only for a block of 32 MiB or more, which is a mapping of its own (glibc's
// mmap threshold never rises past 32 MiB), and only on the pages that lie
// wholly inside it; the kernel may decline. Nothing where the system has no
// such advice.
void advise_huge_pages(void* data, size_t size);
