// Limits every reader applies to sizes, counts and depths taken from a file
// before it allocates or recurses; each is named here once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace limits {

// The largest block one reader holds in memory at once (an extracted ZIP
// entry, a decrypted package, a compound-file stream read whole).
inline constexpr int64_t kMaxInMemoryBytes = int64_t(1) << 31;

// A deflate stream that claims to inflate more than this many times its
// packed size is refused before anything is reserved for it.
inline constexpr int64_t kMaxDeflateRatio = 1032;

// A ZIP part (or all the parts a package reader holds) that inflates to more
// than kMaxLargePartBytes is refused when that is more than
// kMaxLargePartRatio times its packed size: real parts of that size are
// text that packs ten to fifty times, bombs a thousand times.
inline constexpr int64_t kMaxLargePartBytes = int64_t(64) << 20;
inline constexpr int64_t kMaxLargePartRatio = 100;

// The largest bitmap: its width and height, and its pixel bytes.
inline constexpr int32_t kIEMaxBitmapSide = 1 << 20;
inline constexpr uint64_t kIEMaxBitmapBytes = uint64_t(1) << 32;

// The largest GIF frame, and the largest logical screen an animation
// composes (a larger declared screen shrinks to the frames' extents).
inline constexpr int64_t kMaxGifFramePixels = int64_t(1) << 30;
inline constexpr int64_t kMaxGifCanvasPixels = int64_t(1) << 25;

// The largest picture the HTML export of a sheet draws for an object; a
// larger one is left out of the page.
inline constexpr int kMaxSheetPictureSide = 16384;
inline constexpr int64_t kMaxSheetPicturePixels = int64_t(1) << 26;

// Pages of a DCX file looked at by its content test.
inline constexpr size_t kMaxDcxPages = 1024;

// An ICC profile: its tags, its text tags' length, the profile file.
inline constexpr uint32_t kMaxIccTagCount = 1000;
inline constexpr uint32_t kMaxIccInfoTagSize = 1000;
inline constexpr size_t kMaxIccProfileBytes = size_t(64) << 20;

// Nesting: XML elements, the DICOM tag stream, chains of document styles.
inline constexpr int kXmlMaxElementDepth = 1024;
inline constexpr int kMaxDicomStreamDepth = 32;
inline constexpr int kMaxStyleDepth = 64;
// The deepest nesting of tables a document reader builds; deeper depths are
// read as this one.
inline constexpr int32_t kMaxTableDepth = 64;

// The deepest nesting of groups a document reader follows; each open group
// keeps a copy of the formatting state.
inline constexpr int32_t kMaxGroupDepth = 4096;
// The characters a document reader reserves room for ahead of the text (the
// rest grows as it comes); the column records of one RTF section; the bytes
// of one part of an RTF password hash.
inline constexpr size_t kMaxReservedCharacters = size_t(1) << 26;
inline constexpr int32_t kMaxSectionColumns = 64;
inline constexpr uint32_t kMaxPasswordPartLength = 128;

// The document view: grid columns of one table it lays out as the table
// states them (a wider grid is shown in equal columns), and table nesting it
// follows (deeper tables show as running text).
inline constexpr int32_t kMaxLayoutTableColumns = 1024;
inline constexpr int kMaxLayoutTableNesting = 32;

// Entries one TIFF directory may hold; a count above it marks the
// directory as damaged (real files hold a few dozen).
inline constexpr uint64_t kMaxTiffDirectoryEntries = 4096;
// The largest side of a thumbnail page inside an EXIF block.
inline constexpr int64_t kMaxExifThumbSide = 1024;

// Nesting of the heaps of a CRW camera file (real files nest three deep).
inline constexpr int kMaxCiffHeapDepth = 8;

// Pixels that one byte of run-length BMP data may describe (skips included)
// before a header's size is refused.
inline constexpr int64_t kMaxBmpRlePixelsPerByte = 16384;

// Nesting of OfficeArt shape groups a DOC reader follows.
inline constexpr int kMaxOfficeArtGroupDepth = 64;

}  // namespace limits
