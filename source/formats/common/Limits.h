// Limits every reader applies to sizes taken from a file before it allocates.
#pragma once

#include <cstdint>

namespace limits {

// The largest block one reader holds in memory at once (an extracted ZIP
// entry, a decrypted package, a compound-file stream read whole).
inline constexpr int64_t kMaxInMemoryBytes = int64_t(1) << 31;

// A deflate stream that claims to inflate more than this many times its
// packed size is refused before anything is reserved for it.
inline constexpr int64_t kMaxDeflateRatio = 1032;

// The deepest nesting of groups a document reader follows; each open group
// keeps a copy of the formatting state.
inline constexpr int32_t kMaxGroupDepth = 4096;

// Entries one TIFF directory may hold; a count above it marks the
// directory as damaged (real files hold a few dozen).
inline constexpr uint64_t kMaxTiffDirectoryEntries = 4096;

}  // namespace limits
