// The largest page image drawn, by the window's documents and by the page
// program alike (no Qt: the page program has none).
#pragma once

namespace ktv::pdf {

// The largest side and pixel count a page is drawn at.
inline constexpr int kPdfMaxRenderSide = 20000;
inline constexpr long long kPdfMaxRenderPixels = 1LL << 28;

}  // namespace ktv::pdf
