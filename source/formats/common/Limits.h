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

// Entries one TIFF directory may hold; a count above it marks the
// directory as damaged (real files hold a few dozen).
inline constexpr uint64_t kMaxTiffDirectoryEntries = 4096;

// Pixels that one byte of run-length BMP data may describe (skips included)
// before a header's size is refused.
inline constexpr int64_t kMaxBmpRlePixelsPerByte = 16384;

}  // namespace limits
