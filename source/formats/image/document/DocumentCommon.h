// What the document writers share: numbers with a full stop whatever the
// locale, the word wrapping of text boxes, and the page bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/drawing/IEDrawing.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// Fixed-point with the given number of decimals ("-0.00" is written "0.00");
// not-a-number and infinities are written as 0.
std::string IEFormatFixed(double value, int decimals);
// The number as a whole decimal.
std::string IEFormatInt(int64_t value);

// Word wrapping: the text, followed by a blank, is cut into lines whose
// measured width stays below maxWidth (a word wider than that stands on a
// line of its own); a line feed ends the line there. emit receives every
// line, possibly empty, with the extent last measured when it was cut.
void IEWrapText(std::u16string_view text, double maxWidth,
                const std::function<TIETextExtent(std::u16string_view)>& measure,
                const std::function<void(const std::u16string& line, const TIETextExtent& extent)>& emit);

// Equal texts, ASCII letters compared ignoring case.
bool IESameText(const std::string& a, const std::string& b);

// Trims blanks (and other characters up to U+0020) from both ends.
std::u16string IETrimText(std::u16string_view text);

// The bitmap a page draws: the source itself when it is ie24RGB or ie1g,
// else converted into `converted` as ie24RGB (alpha kept, ie32RGB's fourth
// byte taken as alpha); empty when the conversion fails. The source is
// never changed.
const TIEBitmap& IEDocumentBitmap(const TIEBitmap& source, TIEBitmap& converted);

// The bitmap as a JPEG for a DCT filter: grey when JPEG_ColorSpace asks
// for it, else three colour channels (CMYK choices give YCbCr), the other
// JPEG fields as the block holds them. False when the encoding failed (the
// abort flag is then set).
bool IEDocumentJpeg(const TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, std::vector<uint8_t>& out,
                    bool& grey);
