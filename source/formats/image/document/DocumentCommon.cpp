/*
 * Helpers for text and bitmaps in document output. The text functions format numbers, compare,
 * trim and wrap, with measuring and drawing left to the caller's callbacks. The bitmap functions
 * form a chain: IEDocumentBitmap gives a form a page can draw, and IEDocumentJpeg compresses a
 * bitmap into bytes.
 */
#include "formats/image/document/DocumentCommon.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "formats/image/jpeg/JpegWriter.h"

std::string IEFormatFixed(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // A number too long for the buffer, such as 1e70, also comes out as 0.
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string IEFormatInt(int64_t value) { return std::to_string(value); }

bool IESameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::u16string IETrimText(std::u16string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] <= u' ') ++a;
  while (b > a && text[b - 1] <= u' ') --b;
  return std::u16string(text.substr(a, b - a));
}

void IEWrapText(std::u16string_view text, double maxWidth,
                const std::function<TIETextExtent(std::u16string_view)>& measure,
                const std::function<void(const std::u16string& line, const TIETextExtent& extent)>& emit) {
  // The added blank pushes the last word through the same branch as the others.
  const std::u16string all = std::u16string(text) + u' ';
  std::u16string line, word;
  TIETextExtent last;
  for (size_t i = 0; i < all.size(); ++i) {
    const char16_t ch = all[i];
    if (ch == u' ' || ch == u'\r' || ch == u'\n') {
      const std::u16string candidate = line.empty() ? word : word.empty() ? line : line + u' ' + word;
      last = measure(candidate);
      // With one unit per character and maxWidth 6, "ab cd ef" measures 8, so "ab cd" is emitted
      // and "ef" starts the next line. Both lines are emitted with the extent 8.
      if (last.Width >= maxWidth && !line.empty()) {
        emit(line, last);
        line = word;
      } else {
        line = candidate;
      }
      word.clear();
      // A line feed ends the line after the word before it.
      if (ch == u'\n') {
        emit(line, last);
        line.clear();
      } else if (i + 1 == all.size() && !line.empty()) {
        emit(line, last);
      }
    } else {
      if (!word.empty()) {
        const TIETextExtent grown = measure(word + ch);
        // The word alone has reached the limit: the pending line goes out first, then the word so
        // far, and ch starts the rest.
        if (grown.Width >= maxWidth) {
          last = grown;
          if (!line.empty()) emit(line, last);
          line.clear();
          emit(word, last);
          word.clear();
        }
      }
      word += ch;
    }
  }
}

const TIEBitmap& IEDocumentBitmap(const TIEBitmap& source, TIEBitmap& converted) {
  const TIEPixelFormat f = source.PixelFormat();
  if (f == ie24RGB || f == ie1g || source.IsEmpty()) return source;
  TIEBitmap rgba;
  const TIEBitmap* from = &source;
  if (f == ie32RGB) {
    // Works on a copy, since synchronizing the alpha would alter the source.
    rgba.AssignEx(source);
    rgba.SynchronizeRGBA(true);
    from = &rgba;
  }
  converted.FreeImage();
  converted.SetPixelFormat(ie24RGB);
  // The result may refer to converted, which must outlive it.
  if (!converted.CopyAndConvertFormat(*from)) converted.FreeImage();
  return converted;
}

bool IEDocumentJpeg(const TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, std::vector<uint8_t>& out,
                    bool& grey) {
  const TIOJPEGColorspace asked = params.JPEG_ColorSpace();
  grey = asked == ioJPEG_GRAYLEV;
  // The caller's block is changed for the encoding, so the old value is put back on both the
  // normal and the exception path.
  if (!grey && asked != ioJPEG_RGB) params.SetJPEG_ColorSpace(ioJPEG_YCbCr);
  TMemoryStream jpeg;
  try {
    WriteJpegStream(jpeg, const_cast<TIEBitmap&>(bitmap), params, progress);
  } catch (...) {
    params.SetJPEG_ColorSpace(asked);
    throw;
  }
  params.SetJPEG_ColorSpace(asked);
  if (progress.IsAborting() || jpeg.Size() == 0) {
    progress.Abort();
    return false;
  }
  out = std::move(jpeg.Bytes());
  return true;
}
