/*
 * Builds PostScript documents page by page in a seekable stream. IEPostScriptCreate writes the
 * header and notes two stream positions, IEPostScriptSave uses both to raise the page count in
 * place and append a page, and IEPostScriptClose puts the trailer where the next page would have
 * gone. For each page MakePageData first produces the complete encoded data together with the
 * PostScript lines that decode it, so that the byte count can be written ahead of the data. The
 * ASCII85 and run-length coders at the end append to vectors and do not touch the stream.
 */
#include "formats/image/document/PostScript.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "formats/image/document/DocumentCommon.h"
#include "formats/image/tiff/TiffCodecs.h"

namespace {

// Width reserved for the page count, so that a larger number can overwrite a smaller one without
// moving the bytes behind it. Six digits allow up to 999999 pages.
constexpr size_t kPagesFieldWidth = 6;

void WriteText(TStream& stream, const std::string& text) { stream.WriteBuffer(text.data(), int64_t(text.size())); }
void WriteLine(TStream& stream, const std::string& text) { WriteText(stream, text + "\r\n"); }

// Fills up with blanks on the right: 12 becomes "12" and four blanks. A longer number is not cut,
// so a caller that overwrites the field must check the length first, as IEPostScriptSave does.
std::string Padded(int64_t number) {
  std::string text = IEFormatInt(number);
  if (text.size() < kPagesFieldWidth) text.append(kPagesFieldWidth - text.size(), ' ');
  return text;
}

// A comment value on one line of 7-bit text: control characters and bytes
// above 0x7E become "?", so that no text leaves its comment line.
std::string CommentText(const std::string& text) {
  // Bytes are replaced one for one, so a character stored as two bytes gives two question marks. A
  // line break in a title would otherwise start a new line that a reader takes for PostScript
  // code.
  std::string out = text;
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '?';
  return out;
}

// "ddd mmm dd hh:nn:ss yyyy" in English whatever the locale.
std::string CreationDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // The date is put together by hand from the local time because strftime would take the day and
  // month names from the locale.
  localtime_r(&now, &t);
  auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  return std::string(kDays[t.tm_wday % 7]) + " " + kMonths[t.tm_mon % 12] + " " + two(t.tm_mday) + " " +
         two(t.tm_hour) + ":" + two(t.tm_min) + ":" + two(t.tm_sec) + " " + std::to_string(t.tm_year + 1900);
}

// Bytes of one row without padding. One-bit rows are rounded up to whole bytes: 10 pixels give (10
// + 7) / 8 = 2 bytes, while 10 pixels of 24 bits give 30.
size_t RowBytes(const TIEBitmap& bitmap) {
  return bitmap.PixelFormat() == ie1g ? size_t(bitmap.Width() + 7) / 8 : size_t(bitmap.Width()) * 3;
}

// The encoder advances the pointer it is given, hence the local copy p. Each call writes a block
// closed by its own end marker, so one call matches one ASCII85Decode filter in the page's source
// lines.
void Encode85(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  const uint8_t* p = data.data();
  int64_t characters = 0;
  IEASCII85EncodeBlock(p, data.size(), out, characters);
}

// The page's data lines and the source lines that read them. False when
// the data cannot be made.
bool MakePageData(const TIEBitmap& bitmap, TIOParams& params, TIOPSCompression compression, TProgressRec& progress,
                  std::vector<std::string>& source, std::vector<uint8_t>& data) {
  // Three forms of output follow: one JPEG block, run-length blocks for each row and colour, or
  // one block for a bilevel page. The source lines must match the form of the data, because the
  // interpreter reads the bytes straight after the operator line through them.
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const std::string ws = IEFormatInt(w), hs = IEFormatInt(h);
  int32_t lastPercent = -1;
  if (bitmap.PixelFormat() == ie24RGB && compression == ioPS_JPEG) {
    // The DCT filter gives what the JPEG holds: grey or three colour channels.
    std::vector<uint8_t> jpeg;
    bool grey = false;
    if (!IEDocumentJpeg(bitmap, params, progress, jpeg, grey)) return false;
    Encode85(jpeg, data);
    // The last source line holds the two final operands of colorimage: whether there are several
    // data sources, and the number of components. A grey JPEG therefore needs 1 here even though
    // the page bitmap has 24 bits.
    source = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter", grey ? "false 1" : "false 3"};
    return true;
  }
  // A 24-bit page with any compression but JPEG ends up here, so a fax compression asked for a
  // colour page gives run-length data.
  if (bitmap.PixelFormat() == ie24RGB) {
    std::vector<uint8_t> plane(static_cast<size_t>(w)), packed;
    for (int32_t y = 0; y < h; ++y) {
      DoProgress(progress, int32_t(int64_t(y) * 100 / h), lastPercent);
      const uint8_t* row = bitmap.GetScanLine(y);
      // Rows are stored blue first, so channel 2 is red. The blocks must come in the order red,
      // green, blue, since colorimage calls its three procedures in that order for each row.
      for (int channel = 2; channel >= 0; --channel) {  // red, green, blue
        for (int32_t x = 0; x < w; ++x) plane[size_t(x)] = row[3 * size_t(x) + size_t(channel)];
        // The encoders append, so packed has to be emptied for each plane, while data keeps
        // growing over the whole page.
        packed.clear();
        IEPSRunLengthEncode(plane.data(), plane.size(), packed);
        Encode85(packed, data);
      }
    }
    // Each string is as long as the image is wide, so one readstring call asks for one row of one
    // colour. The operands "true 3" announce three separate sources.
    source = {"/rstr " + ws + " string def", "/gstr " + ws + " string def", "/bstr " + ws + " string def"};
    for (const char* name : {"rstr", "gstr", "bstr"})
      source.push_back(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + name +
                       " readstring pop}");
    source.push_back("true 3");
    return true;
  }
  const size_t rowBytes = RowBytes(bitmap);
  if (compression == ioPS_RLE) {
    std::vector<uint8_t> rows, packed;
    rows.reserve(rowBytes * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
      DoProgress(progress, int32_t(int64_t(y) * 100 / h), lastPercent);
      const uint8_t* row = bitmap.GetScanLine(y);
      // The rows are joined before encoding, so a run may cross from one row into the next and the
      // page needs a single filter chain. The image operator splits the bytes into rows again by
      // width.
      rows.insert(rows.end(), row, row + rowBytes);
    }
    IEPSRunLengthEncode(rows.data(), rows.size(), packed);
    Encode85(packed, data);
    source = {"currentfile /ASCII85Decode filter /RunLengthDecode filter"};
    return true;
  }
  // The fax coders take a 1 bit as black, so BlackIs1 gives back the bits.
  const bool g3 = compression == ioPS_G3FAX2D;
  std::vector<uint8_t> coded;
  TIEFaxEncoder encoder(g3 ? TIEFaxMode::G3_2D : TIEFaxMode::G4, w, 1, coded);
  for (int32_t y = 0; y < h; ++y) encoder.EncodeRow(bitmap.GetScanLine(y));
  encoder.Finish();
  // Zero bytes fill the data up to a multiple of four, 5 bytes becoming 8, so that the last
  // ASCII85 group is complete. The decoder is told the number of rows and /EndOfBlock false, so it
  // stops by row count and does not need the filling.
  coded.resize((coded.size() + 3) / 4 * 4, 0);
  Encode85(coded, data);
  source = {std::string("currentfile /ASCII85Decode filter << /K ") + (g3 ? "1" : "-1") +
            " /BlackIs1 true /Columns " + ws + " /Rows " + hs +
            " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter"};
  return true;
}

}  // namespace

std::unique_ptr<TIEPostScriptDocument> IEPostScriptCreate(TStream& stream, TIOParams& params) {
  auto document = std::make_unique<TIEPostScriptDocument>();
  WriteLine(stream, "%!PS-Adobe-3.0");
  WriteLine(stream, "%%Creator: RedorIv");
  WriteLine(stream, "%%Title: " + CommentText(params.PS_Title()));
  WriteLine(stream, "%%CreationDate: " + CreationDate());
  WriteLine(stream, "%%DocumentData: Clean7Bit");
  WriteLine(stream, "%%LanguageLevel: 2");
  // Taken before the line is written, because IEPostScriptSave comes back to its first byte to
  // read and replace the count. The count starts at 0 and rises with each page.
  document->PagesLinePosition = stream.Position();
  WriteLine(stream, "%%Pages: " + Padded(0));
  WriteLine(stream, "%%BoundingBox: 0 0 " + IEFormatInt(params.PS_PaperWidth()) + " " +
                        IEFormatInt(params.PS_PaperHeight()));
  WriteLine(stream, "%%EndComments");
  document->NextPagePosition = stream.Position();
  return document;
}

void IEPostScriptSave(TIEPostScriptDocument& document, TStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress) {
  TIEBitmap converted;
  // page can refer to converted, which therefore has to live as long as page is in use. Everything
  // below must take size and format from page, not from bitmap.
  const TIEBitmap& page = IEDocumentBitmap(bitmap, converted);
  if (page.IsEmpty()) return progress.Abort();
  const bool bilevel = page.PixelFormat() == ie1g;
  // Set before the data is made, since the same params are handed on to the JPEG encoder.
  params.SetBitsPerSample(bilevel ? 1 : 8);
  params.SetSamplesPerPixel(bilevel ? 1 : 3);
  TIOPSCompression compression = params.PS_Compression();
  if (bilevel && compression == ioPS_JPEG) compression = ioPS_G4FAX;

  std::vector<std::string> source;
  std::vector<uint8_t> data;
  // The data is complete before the stream is touched, so a failure here leaves the document as it
  // was and a later page can still be added.
  if (!MakePageData(page, params, compression, progress, source, data)) return progress.Abort();

  try {
    // The page number follows the count on the "%%Pages: " line.
    stream.SetPosition(document.PagesLinePosition);
    // The prefix "%%Pages: " takes 9 bytes and the count 6, which makes 15. The buffer, the
    // offsets below and kPagesFieldWidth have to change together.
    char line[15] = {};
    stream.Read(line, sizeof line);
    std::string field(line + 9, line + 15);
    // Blanks are trimmed on both sides. For an all-blank field find_last_not_of gives npos, and
    // npos + 1 wraps to 0, so the whole field is erased; std::min then keeps the next line valid
    // for an empty field.
    field.erase(field.find_last_not_of(' ') + 1);
    field.erase(0, std::min(field.size(), field.find_first_not_of(' ')));
    int64_t count = 1;
    if (!field.empty() && field.find_first_not_of("0123456789") == std::string::npos) count = std::stoll(field);
    const int64_t number = count + 1;
    // Page 1000000 would need seven digits and run over the line end, so the page is refused
    // before anything is overwritten.
    if (IEFormatInt(number).size() > kPagesFieldWidth) return progress.Abort();
    stream.SetPosition(document.PagesLinePosition);
    // Written without a line end: the 15 bytes exactly cover the old ones, and the CR LF from the
    // header stays in place.
    WriteText(stream, "%%Pages: " + Padded(number));

    const int32_t paperW = params.PS_PaperWidth(), paperH = params.PS_PaperHeight();
    int32_t fitW = 1, fitH = 1;
    // The paper size is raised to at least 1, so a zero or negative setting does not reach the
    // fitting calculation.
    IEGetFitResampleSize(page.Width(), page.Height(), std::max(1, paperW), std::max(1, paperH), fitW, fitH);
    const std::string n = IEFormatInt(number), ws = IEFormatInt(page.Width()), hs = IEFormatInt(page.Height());
    const char* operatorLine = bilevel ? "image\r\n" : "colorimage\r\n";

    stream.SetPosition(document.NextPagePosition);
    WriteLine(stream, "%%Page: " + n + " " + n);
    // The origin moves to the top left corner of the paper, and the negative height in the scale
    // line turns the y axis downwards, so the first row lands at the top. With a paper height of
    // 800 and a fitted height of 400, the image covers y from 800 down to 400.
    WriteLine(stream, "0 " + IEFormatInt(paperH) + " translate");
    WriteLine(stream, IEFormatInt(fitW) + " -" + IEFormatInt(fitH) + " scale");
    WriteLine(stream, ws + " " + hs + " " + (bilevel ? "1" : "8"));
    WriteLine(stream, "[ " + ws + " 0 0 " + hs + " 0 0 ]");
    for (const std::string& l : source) WriteLine(stream, l);
    // Every byte up to the "%%EndData" line: the operator line and the data.
    WriteLine(stream, "%%BeginData:      " + IEFormatInt(int64_t(std::strlen(operatorLine) + data.size())) +
                          " ASCII Bytes");
    WriteText(stream, operatorLine);
    stream.WriteBuffer(data.data(), int64_t(data.size()));
    WriteLine(stream, "%%EndData");
    WriteLine(stream, "showpage");
    // Moved on only after the whole page is out. A write error skips this step, so the position
    // still marks the start of the failed page.
    document.NextPagePosition = stream.Position();
  } catch (const EWriteError&) {
    progress.Abort();
  }
}

// Takes over the document, which is freed on return, so no page can be added afterwards. A null
// document writes nothing.
void IEPostScriptClose(std::unique_ptr<TIEPostScriptDocument> document, TStream& stream) {
  if (!document) return;
  stream.SetPosition(document->NextPagePosition);
  WriteLine(stream, "%%Trailer");
  WriteLine(stream, "%%EOF");
}

void IEPostScriptSaveOneStep(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  std::unique_ptr<TIEPostScriptDocument> document = IEPostScriptCreate(stream, params);
  IEPostScriptSave(*document, stream, bitmap, params, progress);
  // After an abort the trailer is left out and the document is simply freed.
  if (!progress.IsAborting()) IEPostScriptClose(std::move(document), stream);
}

// ASCII85 and run length.

size_t IEASCII85EncodeBlock(const uint8_t*& input, size_t length, std::vector<uint8_t>& output,
                            int64_t& characters) {
  const size_t start = output.size();
  // Room for five characters a group, a line end every 75 and the end mark;
  // the output grows by doubling, since the page writers append row by row.
  const size_t groups = (length + 3) / 4;
  const size_t needed = start + groups * 5 + groups * 5 / 75 * 2 + 8;
  // Reserving exactly what is needed would reallocate on nearly each append, and a colour page
  // makes three appends a row.
  if (needed > output.capacity()) output.reserve(std::max(needed, output.capacity() * 2));
  size_t lineLength = 0;
  for (size_t i = 0; i < length; i += 4) {
    const size_t n = std::min<size_t>(4, length - i);
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) value = value << 8 | (k < n ? input[i + k] : 0);
    // Only a full group may become "z", which always decodes to four bytes. A single zero byte at
    // the end is written as "!!" instead.
    if (n == 4 && value == 0) {
      output.push_back('z');
      ++lineLength;
      ++characters;
    } else {
      char digits[5];
      // The base-85 digits come out lowest first, so they are filled in from the end. The text
      // "Man " is 1298230816, with the digits 24, 73, 80, 78, 61, and gives "9jqo^".
      for (int k = 4; k >= 0; --k) {
        digits[k] = char('!' + value % 85);
        value /= 85;
      }
      // A group of n bytes needs n + 1 characters; the digits left out stem from the zero filling.
      // One byte 255 gives "rr".
      output.insert(output.end(), digits, digits + n + 1);
      lineLength += n + 1;
      characters += int64_t(n + 1);
    }
    if (lineLength > 74) {
      output.push_back('\r');
      output.push_back('\n');
      lineLength = 0;
    }
  }
  // Written for empty input too, which gives these four bytes alone. They count in the result but
  // not in characters.
  for (char c : {'~', '>', '\r', '\n'}) output.push_back(uint8_t(c));
  input += length;
  return output.size() - start;
}

bool IEASCII85DecodeBlock(const uint8_t*& input, size_t length, std::vector<uint8_t>& output) {
  const uint8_t* p = input;
  const uint8_t* const end = input + length;
  // Five digits can reach 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum is kept in 64
  // bits to make the range check possible.
  uint64_t value = 0;
  int count = 0;
  bool ok = true;
  // Handles the unfinished last group. Missing digits are filled with 84, the highest, to make up
  // for the encoder's cutting: "rr" filled this way gives 4278608874, whose top byte is 255,
  // whereas filling with zeros would give 254.
  auto flush = [&]() {
    if (count == 0) return true;
    if (count == 1) return false;
    for (int k = count; k < 5; ++k) value = value * 85 + 84;
    if (value > 0xFFFFFFFFull) return false;
    for (int k = 0; k < count - 1; ++k) output.push_back(uint8_t(value >> (24 - 8 * k)));
    return true;
  };
  while (p < end) {
    const uint8_t c = *p++;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0) continue;
    if (c == '~') {
      if (p >= end || *p != '>') {
        ok = false;
        break;
      }
      ++p;
      break;
    }
    if (c == 'z') {
      // A "z" stands for a whole group, so it is refused once a group has begun.
      if (count != 0) {
        ok = false;
        break;
      }
      output.insert(output.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') {
      ok = false;
      break;
    }
    value = value * 85 + (c - '!');
    if (++count == 5) {
      if (value > 0xFFFFFFFFull) {
        ok = false;
        break;
      }
      for (int k = 0; k < 4; ++k) output.push_back(uint8_t(value >> (24 - 8 * k)));
      value = 0;
      count = 0;
    }
  }
  // Reached at the end marker or at the end of the bytes, so a missing marker is accepted. After
  // an error the pending digits are dropped.
  if (ok) ok = flush();
  // Set on failure too, where it points just past the character that stopped the decoding.
  input = p;
  return ok;
}

// Writes runs as 257 - length and literals as length - 1, followed by their bytes. AAABC becomes
// 254 A, 1 B C, 128. Empty input gives just the end byte.
size_t IEPSRunLengthEncode(const uint8_t* input, size_t length, std::vector<uint8_t>& output) {
  const size_t start = output.size();
  size_t i = 0;
  while (i < length) {
    size_t run = 1;
    while (i + run < length && run < 128 && input[i + run] == input[i]) ++run;
    if (run >= 2) {
      // A run of 2 to 128 bytes gives a code from 255 down to 129, and literals use 0 to 127. The
      // limit of 128 on both keeps code 128 free for the end of data.
      output.push_back(uint8_t(257 - run));
      output.push_back(input[i]);
      i += run;
      continue;
    }
    // A literal grows while each byte differs from the one before; it takes
    // the first byte of a following pair.
    size_t j = i + 1;
    while (j < length && j - i < 128 && input[j] != input[j - 1]) ++j;
    output.push_back(uint8_t(j - i - 1));
    output.insert(output.end(), input + i, input + j);
    i = j;
  }
  output.push_back(128);
  return output.size() - start;
}
