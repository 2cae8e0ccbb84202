// The parameter stream: the parts of IOParamsStream.inc written and read in
// order. Fields take the form of their type: 8-bit strings and byte arrays a
// 32-bit length and the bytes, wide strings a length in UTF-16 units and the
// units, string lists a count and 8-bit strings, enumerations and booleans
// one byte, integers four, reals eight, colours three (b, g, r).
#include "formats/image/metadata/IOParamsStream.h"

#include <QString>

#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "formats/image/metadata/Annotations.h"
#include "formats/image/metadata/BinaryFields.h"
#include "formats/image/metadata/DicomTags.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IEDictionary.h"
#include "formats/image/metadata/IOParams.h"

namespace {

// Saves a parameter record in a versioned binary form and loads it again. Both directions run
// through Transfer, so the order of parts is written down once; a Stream value carries either a
// writer or a reader, and each part asks Reading() which way to go. Saving builds the bytes in
// memory and sends them in one write. Loading takes the rest of the source into memory, checks the
// magic if asked, and lets the version found there decide which parts to expect and in which form.
// The EXIF group is put back last, because setters run by later parts can disturb it.
constexpr const char* kInvalidStream =
    "Invalid TIOParams stream. Do not use TIOParams.LoadFromStream or LoadFromFile to load parameters from image files";

// Writing.

void Put(ByteWriter& w, bool v) { w.U8(v ? 1 : 0); }
// The cast keeps the bit pattern, so -1 is stored as FF FF FF FF and I32LE gives -1 back.
void Put(ByteWriter& w, int32_t v) { w.U32LE(uint32_t(v)); }
void Put(ByteWriter& w, double v) { IEPutReal(w, v); }
void Put(ByteWriter& w, const std::string& v) {
  // The length counts bytes, not characters: "abc" becomes 03 00 00 00 and then three bytes.
  Put(w, int32_t(v.size()));
  w.Append(v);
}
void Put(ByteWriter& w, const std::u16string& v) { IEPutWide(w, v); }
void Put(ByteWriter& w, const TRGB& v) { w.U8(v.b), w.U8(v.g), w.U8(v.r); }
void Put(ByteWriter& w, const TIEStringList& v) {
  Put(w, int32_t(v.size()));
  for (const std::string& line : v) Put(w, line);
}
void Put(ByteWriter& w, const TIEBytes& v) {
  Put(w, int32_t(v.size()));
  w.Append(v);
}
// No count is written, so the number of entries is part of the format, and changing it would shift
// everything that follows.
void Put(ByteWriter& w, const TIOICOSizes& v) {
  for (const TIOICOSize& s : v) Put(w, s.width), Put(w, s.height);
}
void Put(ByteWriter& w, const TIOICOBitCount& v) {
  for (int32_t b : v) Put(w, b);
}
void Put(ByteWriter& w, const TIEWicCodecInfo& v) { Put(w, v.Name), Put(w, v.Author), Put(w, v.Version); }
// Being an exact match, this template wins over the int32_t overload for unscoped enumerations
// too, which keeps them at one byte. Only values from 0 to 255 survive the trip.
template <typename E>
std::enable_if_t<std::is_enum_v<E>> Put(ByteWriter& w, E v) {
  w.U8(uint8_t(v));
}

// Reading: a short stream is the stream's read error.

template <typename F>
auto Read(F&& read) {
  // Only the reader's end-of-data exception is translated; others pass through unchanged.
  try {
    return read();
  } catch (const EEndOfData&) {
    throw EReadError();
  }
}

// Any byte other than zero reads as true.
void Get(ByteReader& r, bool& v) { v = Read([&] { return r.U8(); }) != 0; }
void Get(ByteReader& r, int32_t& v) { v = Read([&] { return r.I32LE(); }); }
void Get(ByteReader& r, double& v) { v = Read([&] { return IEGetReal(r); }); }
// Reads a count and checks it against the bytes that are left. The unit is the least number of
// bytes one element can take.
size_t Length(ByteReader& r, size_t unit) {
  int32_t n;
  Get(r, n);
  // Checked before the caller allocates anything: a count of 1000 with unit 4 needs 4000 bytes
  // still to come, otherwise this throws. A negative count throws as well.
  if (n < 0 || !r.Has(size_t(n) * unit)) throw EReadError();
  return size_t(n);
}
void Get(ByteReader& r, std::string& v) {
  const size_t n = Length(r, 1);
  // Needs no Read wrapper, since Length has already made sure that n bytes are there.
  v = r.String(n);
}
void Get(ByteReader& r, std::u16string& v) { v = Read([&] { return IEGetWide(r); }); }
void Get(ByteReader& r, TRGB& v) {
  Read([&] {
    v.b = r.U8(), v.g = r.U8(), v.r = r.U8();
    return 0;
  });
}
void Get(ByteReader& r, TIEStringList& v) {
  // Each string takes at least its own 4-byte length, so that is the unit, even when the strings
  // are empty.
  const size_t n = Length(r, 4);
  v.assign(n, {});
  for (std::string& line : v) Get(r, line);
}
void Get(ByteReader& r, TIEBytes& v) {
  const size_t n = Length(r, 1);
  v = r.Bytes(n);
}
void Get(ByteReader& r, TIOICOSizes& v) {
  // Fills the entries that are already there, in step with the Put overload that writes no count.
  for (TIOICOSize& s : v) Get(r, s.width), Get(r, s.height);
}
void Get(ByteReader& r, TIOICOBitCount& v) {
  for (int32_t& b : v) Get(r, b);
}
void Get(ByteReader& r, TIEWicCodecInfo& v) { Get(r, v.Name), Get(r, v.Author), Get(r, v.Version); }
template <typename E>
std::enable_if_t<std::is_enum_v<E>> Get(ByteReader& r, E& v) {
  v = E(Read([&] { return r.U8(); }));
}

std::string ToNarrow(const std::u16string& text) { return dxUtf16ToUtf8(text); }
// The size is passed explicitly, so a zero character inside the text does not cut it short.
std::u16string ToWide(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())).toStdU16String(); }

// The dictionary as JSON: an object of strings and nested objects.
void JsonString(std::u16string& out, const std::string& text) {
  out += u'"';
  // Works on UTF-16 units, so a character outside the basic plane passes through as its two
  // surrogates.
  for (char16_t c : ToWide(text)) {
    if (c == u'"' || c == u'\\') out += u'\\', out += c;
    else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += u"\\u00";
      out += char16_t(hex[c >> 4]), out += char16_t(hex[c & 15]);
    } else {
      out += c;
    }
  }
  out += u'"';
}

// Writes the string values first and the nested objects after them. The two loops share the flag
// first, so a comma also separates the last value from the first child.
std::u16string DictionaryToJson(const TIEDictionary& dict) {
  std::u16string out = u"{";
  bool first = true;
  for (const auto& [key, value] : dict.Values()) {
    if (!first) out += u',';
    first = false;
    JsonString(out, key);
    out += u':';
    JsonString(out, value);
  }
  for (const auto& [key, child] : dict.Children()) {
    if (!first) out += u',';
    first = false;
    JsonString(out, key);
    out += u':';
    out += DictionaryToJson(*child);
  }
  return out + u"}";
}

// Reads the subset of JSON that DictionaryToJson writes: objects whose values are strings or
// further objects. An array, a number or a literal such as true ends in EReadError. Text after the
// closing brace of the outer object is not looked at. The parser keeps a reference to the text,
// which must outlive it.
class JsonParser {
 public:
  explicit JsonParser(const std::u16string& text) : text_(text) {}
  void Object(TIEDictionary& dict, int depth) {
    // Bounds the recursion on nested input. The outer object has depth 0, so 65 levels are
    // accepted and the next one throws.
    if (depth > 64) throw EReadError();
    Expect(u'{');
    if (Peek() == u'}') {
      ++pos_;
      return;
    }
    while (true) {
      const std::string key = String();
      Expect(u':');
      if (Peek() == u'{') {
        auto child = std::make_unique<TIEDictionary>();
        Object(*child, depth + 1);
        dict.Insert(key, std::move(child));
      } else {
        dict.Insert(key, String());
      }
      // After a comma the loop demands another key, so a trailing comma as in {"a":"b",} throws at
      // the closing brace.
      if (Peek() == u',') {
        ++pos_;
        continue;
      }
      Expect(u'}');
      return;
    }
  }

 private:
  // Skips white space and leaves pos_ on the character it returns. It throws at the end of the
  // text, so callers need no bounds check of their own.
  char16_t Peek() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\n' || text_[pos_] == u'\r' || text_[pos_] == u'\t'))
      ++pos_;
    if (pos_ >= text_.size()) throw EReadError();
    return text_[pos_];
  }
  void Expect(char16_t c) {
    if (Peek() != c) throw EReadError();
    ++pos_;
  }
  std::string String() {
    Expect(u'"');
    std::u16string value;
    while (true) {
      // Inside a string the text is read directly and not through Peek(), which would swallow
      // spaces that belong to the value.
      if (pos_ >= text_.size()) throw EReadError();
      const char16_t c = text_[pos_++];
      if (c == u'"') break;
      if (c != u'\\') {
        value += c;
        continue;
      }
      if (pos_ >= text_.size()) throw EReadError();
      const char16_t e = text_[pos_++];
      if (e == u'u') {
        if (pos_ + 4 > text_.size()) throw EReadError();
        bool ok = false;
        const uint32_t code = QString::fromStdU16String(text_.substr(pos_, 4)).toUInt(&ok, 16);
        if (!ok) throw EReadError();
        // Each escape gives one UTF-16 unit. A surrogate pair written as two escapes is joined
        // only when the whole string is converted at the end.
        value += char16_t(code);
        pos_ += 4;
      } else {
        switch (e) {
          case u'n': value += u'\n'; break;
          case u't': value += u'\t'; break;
          case u'r': value += u'\r'; break;
          case u'b': value += u'\b'; break;
          case u'f': value += u'\f'; break;
          // Covers the quote, the backslash and the slash, which stand for themselves; an unknown
          // escape likewise yields its own character.
          default: value += e;
        }
      }
    }
    return ToNarrow(value);
  }

  const std::u16string& text_;
  size_t pos_ = 0;
};

// One part of the stream in either direction.
struct Stream {
  TIOParams& p;
  // Exactly one of w and r is set, and r alone decides the direction.
  ByteWriter* w = nullptr;
  ByteReader* r = nullptr;
  // When loading, this is replaced by the number found in the stream before any part runs.
  int32_t version = kIOParamsStreamVersion;
  // The EXIF group as the embedded TIFF gave it.
  std::unique_ptr<TIOParams> exif;
  bool Reading() const { return r != nullptr; }
};

// Writes the value, or reads one and hands it to set, which runs only after the read has
// succeeded. Callers name T explicitly because it cannot be deduced from a lambda passed as a
// std::function.
template <typename T>
void Part(Stream& s, const T& value, const std::function<void(const T&)>& set) {
  if (!s.Reading()) {
    Put(*s.w, value);
    return;
  }
  T v{};
  Get(*s.r, v);
  set(v);
}

void Dictionary(Stream& s) {
  if (!s.Reading()) {
    Put(*s.w, DictionaryToJson(s.p.Dict()));
    return;
  }
  std::u16string json;
  Get(*s.r, json);
  // Parsed into a local dictionary first, so malformed text throws before any of it reaches the
  // record.
  TIEDictionary dict;
  JsonParser(json).Object(dict, 0);
  s.p.Dict().Assign(dict);
}

void EmbeddedTiff(Stream& s) {
  if (!s.Reading()) {
    std::string tiff;
    // A failed save is stored as a string of length zero, which the reader takes to mean that
    // there is no EXIF block.
    if (!SaveEXIFToStandardBuffer(s.p, tiff, false)) tiff.clear();
    Put(*s.w, tiff);
    return;
  }
  std::string tiff;
  Get(*s.r, tiff);
  // With an empty or unusable block s.exif stays null, and the loader then skips its final EXIF
  // copy.
  if (tiff.empty() || !LoadEXIFFromStandardBuffer(tiff.data(), tiff.size(), s.p, false)) return;
  // The snapshot is taken now, before the parts that follow run their setters on the record.
  s.exif = std::make_unique<TIOParams>();
  IECopyEXIF(s.p, *s.exif, true);
}

void FileName(Stream& s) {
  Part<std::string>(s, ToNarrow(s.p.FileName()), [&](const std::string& v) { s.p.SetFileName(ToWide(v)); });
}

void FileType(Stream& s) {
  // Versions 0 and 1 hold the type in one byte, later ones in four.
  if (s.Reading() && s.version <= 1) {
    s.p.SetFileType(Read([&] { return s.r->U8(); }));
    return;
  }
  Part<int32_t>(s, s.p.FileType(), [&](int32_t v) { s.p.SetFileType(v); });
}

void ColorMap(Stream& s) {
  if (!s.Reading()) {
    Put(*s.w, s.p.ColorMapCount());
    for (int32_t i = 0; i < s.p.ColorMapCount(); ++i) Put(*s.w, s.p.ColorMap()[i]);
    return;
  }
  // A colour takes three bytes, so a count of 256 is accepted only if 768 bytes are left.
  const size_t count = Length(*s.r, 3);
  std::vector<TRGB> map(count);
  for (TRGB& c : map) Get(*s.r, c);
  // The old palette is dropped only after the new one has been read in full. A count of zero
  // leaves the palette empty.
  s.p.FreeColorMap();
  if (count) s.p.InitColorMap(int32_t(count), map.data());
}

void MarkerList(Stream& s) {
  if (!s.Reading()) {
    std::string out;
    s.p.JPEG_MarkerList().SaveToStream(out);
    // Appended without a length in front, so the list's own format has to show where it ends. The
    // DICOM, IPTC and profile parts work the same way.
    s.w->Append(out);
    return;
  }
  if (!Read([&] { return s.p.JPEG_MarkerList().LoadFromStream(*s.r); })) throw EReadError();
}

// Version 0 held two 4-byte values here, which become 0.
void IndexPart(Stream& s, int32_t index, int32_t& x, int32_t& y, bool cursor) {
  if (s.Reading() && s.version == 0) {
    Read([&] { return s.r->Skip(8), 0; });
    x = y = 0;
    return;
  }
  if (!s.Reading()) {
    Put(*s.w, index);
    if (cursor) Put(*s.w, x), Put(*s.w, y);
    return;
  }
  int32_t v;
  Get(*s.r, v);
  // The image index is shared by the formats, so each index part that is read overwrites it and
  // the last one wins.
  s.p.SetImageIndex(v);
  if (cursor) Get(*s.r, x), Get(*s.r, y);
}

void IcoIndex(Stream& s) {
  int32_t x = 0, y = 0;
  IndexPart(s, s.p.ICO_ImageIndex(), x, y, false);
}

void CurIndex(Stream& s) {
  int32_t x = s.p.CUR_XHotSpot(), y = s.p.CUR_YHotSpot();
  IndexPart(s, s.p.CUR_ImageIndex(), x, y, true);
  // For a version 0 stream both values are 0 here, which resets the hot spot.
  if (s.Reading()) s.p.SetCUR_XHotSpot(x), s.p.SetCUR_YHotSpot(y);
}

// Its setter would change GetThumbnail, which the stream holds already.
void JpegExifThumbnail(Stream& s) {
  const bool thumbnail = s.p.GetThumbnail();
  Part<bool>(s, s.p.JPEG_GetExifThumbnail(), [&](bool v) {
    s.p.SetJPEG_GetExifThumbnail(v);
    s.p.SetGetThumbnail(thumbnail);
    // Set once more after SetGetThumbnail, so the value that stays is the one this setter leaves,
    // whatever that call did to the field.
    s.p.SetJPEG_GetExifThumbnail(v);
  });
}

void DicomTags(Stream& s) {
  if (!s.Reading()) {
    std::string out;
    s.p.DICOM_Tags().SaveToStream(out);
    s.w->Append(out);
    return;
  }
  if (!Read([&] { return s.p.DICOM_Tags().LoadFromStream(*s.r); })) throw EReadError();
}

void Iptc(Stream& s) {
  if (!s.Reading()) {
    std::string out;
    s.p.IPTC_Info().SaveToStream(out);
    s.w->Append(out);
    return;
  }
  if (!Read([&] { return s.p.IPTC_Info().LoadFromStream(*s.r); })) throw EReadError();
}

// Below version 45 the delays are whole milliseconds.
void Delay(Stream& s, double& delay) {
  // The old form takes four bytes and the new one eight, so the wrong choice would misplace every
  // later part. An old value of 40 becomes 40.0.
  if (s.Reading() && s.version < 45) {
    int32_t ms;
    Get(*s.r, ms);
    delay = ms;
    return;
  }
  if (!s.Reading()) Put(*s.w, delay);
  else Get(*s.r, delay);
}

void AviDelay(Stream& s) { Delay(s, s.p.AVI_FrameDelayTime()); }
void MediaDelay(Stream& s) { Delay(s, s.p.MEDIAFILE_FrameDelayTime()); }

void PdfTexts(Stream& s) {
  TIOParams& p = s.p;
  // The order of this array is the order in the stream. The first six entries are also the whole
  // of the older form, so the two dates have to stay last.
  std::u16string* texts[] = {&p.PDF_Title(),   &p.PDF_Author(),   &p.PDF_Subject(),    &p.PDF_Keywords(),
                             &p.PDF_Creator(), &p.PDF_Producer(), &p.PDF_CreateDate(), &p.PDF_ModifyDate()};
  if (s.Reading() && s.version <= 100) {  // six 8-bit texts
    for (int i = 0; i < 6; ++i) {
      std::string text;
      Get(*s.r, text);
      *texts[i] = ToWide(text);
    }
    return;
  }
  for (std::u16string* text : texts) {
    if (s.Reading()) Get(*s.r, *text);
    else Put(*s.w, *text);
  }
}

// Versions 18 to 114 hold one value here.
void SkippedValue(Stream& s) {
  // Tests the upper bound only, so the lower one has to come from the row that calls this part.
  // Nothing is written in its place when saving.
  if (s.Reading() && s.version < 115) Read([&] { return s.r->Skip(4), 0; });
}

void Annotations(Stream& s) {
  // Called for its effect on the record alone; the result is not used.
  s.p.ImagingAnnot();  // its stream form is empty
  if (s.Reading() && s.version <= 50) return;
  Part<std::string>(s, s.p.RedorIvAnnot().Data(), [&](const std::string& v) { s.p.RedorIvAnnot().Data() = v; });
}

void Profile(Stream& s, TIEICC& icc) {
  if (!s.Reading()) {
    std::string out;
    // The flag has to match the one given to LoadFromStream below.
    icc.SaveToStream(out, false);
    s.w->Append(out);
    return;
  }
  if (!Read([&] { return icc.LoadFromStream(*s.r, false); })) throw EReadError();
}

void Profiles(Stream& s) {
  Profile(s, s.p.InputICCProfile());
  Profile(s, s.p.OutputICCProfile());
  // Streams up to version 32 hold two profiles, and the default profile is then left as it was.
  if (!s.Reading() || s.version > 32) Profile(s, s.p.DefaultICCProfile());
}

void RawWhiteBalance(Stream& s) {
  for (int i = 0; i < 4; ++i)
    Part<double>(s, s.p.GetRAW_UserWhiteBalance(i), [&](double v) { s.p.SetRAW_UserWhiteBalance(i, v); });
}

void IenProps(Stream& s) {
  // This version belongs to the IEN fields and is not the version of the stream.
  const int32_t count = s.p.IEN_LayerCount(), version = s.p.IEN_Version();
  if (!s.Reading()) {
    Put(*s.w, count), Put(*s.w, version);
    return;
  }
  int32_t c, v;
  Get(*s.r, c), Get(*s.r, v);
  s.p.IE_UpdateIENProps(v, c);
}

// A field through its writable reference, or its setter when it has side
// effects.
#define KTV_PS(Name, Since)                                                         \
  if (!s.Reading()) {                                                               \
    Put(*s.w, std::as_const(s.p).Name());                                           \
  } else if (s.version > (Since)) {                                                 \
    std::decay_t<decltype(std::as_const(s.p).Name())> v{};                          \
    Get(*s.r, v);                                                                   \
    [&v](auto& params) {                                                            \
      if constexpr (requires { params.Set##Name(v); }) params.Set##Name(v);         \
      else params.Name() = v;                                                       \
    }(s.p);                                                                         \
  }
// Since is the last version without the part: with 17, it is read from version 18 on. Saving
// writes every row whatever its Since. A skipped part leaves the record as it was.
#define KTV_PS_PART(Part, Since) \
  if (!s.Reading() || s.version > (Since)) Part(s);

// The table is the body of this function, so the order of its rows is the stream format. A new row
// needs as its Since the last version that lacked it, or older streams would be read out of step.
void Transfer(Stream& s) {
#include "formats/image/metadata/IOParamsStream.inc"
}

#undef KTV_PS
#undef KTV_PS_PART

}  // namespace

// Everything is gathered in memory first, so an exception while a part is being written leaves the
// target stream untouched.
void IOParamsSaveToStream(TIOParams& params, TStream& stream) {
  ByteWriter w;
  Put(w, std::string(kIOParamsStreamMagic));
  Put(w, kIOParamsStreamVersion);
  Stream s{params, &w, nullptr, kIOParamsStreamVersion, nullptr};
  Transfer(s);
  stream.WriteBuffer(w.Bytes().data(), int64_t(w.Size()));
}

void IOParamsLoadFromStream(TIOParams& params, TStream& stream, bool checkMagic) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  // A position beyond the end gives a negative size, which is treated as no data.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, size)));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  ByteReader r(bytes);
  // The whole remainder was read ahead, so the position is moved back to just after the bytes
  // used: starting at 100 and using 250 leaves it at 350. This runs on failure too.
  const auto finish = [&] { stream.SetPosition(start + int64_t(r.Position())); };
  try {
    if (checkMagic) {
      const size_t n = sizeof(kIOParamsStreamMagic) - 1;
      // The magic is a counted string, so its length is compared before its bytes. Nothing has
      // been consumed at this point, so a mismatch puts the stream back at its start.
      if (!r.Has(4 + n) || r.U32LEAt(0) != n || std::memcmp(bytes.data() + 4, kIOParamsStreamMagic, n) != 0)
        throw EFormatError(kInvalidStream);
      r.Skip(4 + n);
    }
    Stream s{params, nullptr, &r, kIOParamsStreamVersion, nullptr};
    Get(r, s.version);
    // Cleared up front, so old entries do not survive when the stream brings no dictionary. Parts
    // read before a later failure stay in the record.
    params.Dict().Clear();
    Transfer(s);
    // The resolution and orientation setters also set their EXIF fields;
    // those stay what the embedded TIFF held.
    if (s.exif) IECopyEXIF(*s.exif, params, true);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void IOParamsSaveToFile(TIOParams& params, const std::string& fileName) {
  TSafeFileStream file(fileName);
  IOParamsSaveToStream(params, file);
  // Reached only if saving did not throw; a commit that reports false becomes an exception, so a
  // normal return means the commit succeeded.
  if (!file.Commit()) throw EWriteError();
}

void IOParamsLoadFromFile(TIOParams& params, const std::string& fileName, bool checkMagic) {
  TFileStream file(fileName, TFileStream::Mode::Read);
  IOParamsLoadFromStream(params, file, checkMagic);
}
