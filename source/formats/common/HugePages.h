// Large blocks of fresh memory on huge pages where the system gives them:
// a block that is filled right after it is made faults in 2 MB at a time
// instead of 4 KB, which for a decoded picture is a good part of its cost.
#pragma once

#include <cstddef>

namespace ktv {

// The length of the mapping MapHugePages makes for size bytes: size rounded
// up to whole huge pages (2 MB).
size_t HugePageLength(size_t size);

// Zeroed memory of HugePageLength(size) bytes starting on a huge-page
// boundary, advised onto huge pages; with populate its pages are faulted in
// by one call (where the system can) rather than at their first writes.
// Null when it cannot be mapped.
void* MapHugePages(size_t size, bool populate);

// Frees a block of MapHugePages(size, ...).
void UnmapHugePages(void* data, size_t size);

}  // namespace ktv
