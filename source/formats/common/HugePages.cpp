#include "formats/common/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace ktv {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

size_t HugePageLength(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

void* MapHugePages(size_t size, bool populate) {
  const size_t length = HugePageLength(size);
  if (length == 0 || length > SIZE_MAX - kHugePage) return nullptr;
  // A mapping one huge page longer, cut down to the aligned part.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (begin + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  munmap(reinterpret_cast<void*>(aligned + length), begin + kHugePage - aligned);
  void* data = reinterpret_cast<void*>(aligned);
  madvise(data, length, MADV_HUGEPAGE);
  // Older systems lack the populating advice: the pages then fault in as
  // they are first written.
  if (populate) madvise(data, length, MADV_POPULATE_WRITE);
  return data;
}

void UnmapHugePages(void* data, size_t size) {
  if (data) munmap(data, HugePageLength(size));
}

}  // namespace ktv
