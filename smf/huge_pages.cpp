// Advice for 2 MiB pages on a large block.
#include "smf/huge_pages.h"

#include <cstdint>

#include <sys/mman.h>

// Shrinks a large block to its whole 2 MiB pages and advises the kernel on that range alone.
void advise_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t huge = uintptr_t{1} << 21;
  if (size < (size_t{32} << 20)) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // Start rounds up, end rounds down: a block at 0x300000 gives 0x400000.
  const uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const uintptr_t end = (begin + size) & ~(huge - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}
