/*
 * Converts text between code pages and UTF-16 through ICU, and guesses the encoding of raw bytes.
 * A registry built on first use turns each table row that ICU can open into an IcuEncoding;
 * lookups by code page or web name return pointers to objects of static lifetime, which callers
 * must not delete. Detection tries the cheap tests first: a byte order mark, the zero-byte pattern
 * of UTF-16, then UTF-8 validity. What remains goes to uchardet, whose answer is mapped to a code
 * page and looked up in the same registry.
 */
#include "formats/containers/codepage/Encoding.h"

#include "formats/common/AsciiCase.h"
#include "formats/common/Stream.h"
#include "formats/common/SystemLibrary.h"

#include <uchardet.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// The bytes the detector looks at.
constexpr size_t kDetectionWindow = 4096;

// From this size on a text is measured before it is converted.
constexpr size_t kMeasureFirstBytes = size_t(1) << 20;

struct Row {
  uint32_t codePage;
  const char* webName;
  const char16_t* displayName;
};

constexpr Row kRows[] = {
#include "formats/containers/codepage/CodePageTable.inc"
};

// The ICU converter of a code page: first a few where the Windows table is
// reached by another name, then "windows-<n>", then the web name.
std::string ConverterName(const Row& row) {
  switch (row.codePage) {
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: break;
  }
  // A name counts only when ICU opens it. When neither does, the result is empty and Registry
  // leaves the row out.
  for (std::string name : {"windows-" + std::to_string(row.codePage), std::string(row.webName)}) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str(), &error);
    if (c) ucnv_close(c);
    if (U_SUCCESS(error)) return name;
  }
  return {};
}

class IcuEncoding : public TEncoding {
 public:
  IcuEncoding(const Row& row, std::string converter) : row_(row), converter_(std::move(converter)) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* c = ucnv_open(converter_.c_str(), &error);
    // Stays false when the converter does not open, so such an encoding is treated as multi-byte.
    singleByte_ = c && ucnv_getMaxCharSize(c) == 1;
    if (c) ucnv_close(c);
  }

  uint32_t CodePage() const override { return row_.codePage; }
  std::u16string EncodingName() const override { return row_.displayName; }
  bool IsSingleByte() const override { return singleByte_; }

  std::vector<uint8_t> GetPreamble() const override {
    switch (row_.codePage) {
      case 65001: return {0xEF, 0xBB, 0xBF};
      case 1200: return {0xFF, 0xFE};
      case 1201: return {0xFE, 0xFF};
      case 12000: return {0xFF, 0xFE, 0, 0};
      case 12001: return {0, 0, 0xFE, 0xFF};
      default: return {};
    }
  }

  std::vector<uint8_t> GetBytes(std::u16string_view text) const override {
    Converter c(converter_);
    UErrorCode error = U_ZERO_ERROR;
    // Characters the code page lacks come out as "?" instead of ICU's own substitute. The error is
    // reset on the next line, so a converter that refuses this substitute still converts with its
    // default one.
    ucnv_setSubstString(c.get(), u"?", 1, &error);
    error = U_ZERO_ERROR;
    // A first guess at the size: 10 UTF-16 units get 56 bytes. If that is too small, ICU reports
    // the length it needs and the conversion runs once more with exactly that.
    std::vector<uint8_t> out(text.size() * 4 + 16);
    int32_t n = ucnv_fromUChars(c.get(), reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      error = U_ZERO_ERROR;
      n = ucnv_fromUChars(c.get(), reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                          reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &error);
    }
    if (U_FAILURE(error) && error != U_STRING_NOT_TERMINATED_WARNING) return {};
    // Cuts the guessed buffer to the bytes written. A missing terminator is no failure here, since
    // the length is carried by the vector.
    out.resize(static_cast<size_t>(n));
    return out;
  }

  std::u16string GetString(const uint8_t* bytes, size_t count) const override {
    if (count == 0) return {};
    Converter c(converter_);
    UErrorCode error = U_ZERO_ERROR;
    // A large text is measured first, so that the string holds it exactly
    // and no oversized buffer is touched.
    size_t room = count * 2 + 4;
    if (count >= kMeasureFirstBytes) {
      const int32_t units = ucnv_toUChars(c.get(), nullptr, 0, reinterpret_cast<const char*>(bytes),
                                          static_cast<int32_t>(count), &error);
      // A buffer overflow is the normal outcome of measuring with no buffer; other errors end the
      // conversion with an empty string.
      if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return {};
      error = U_ZERO_ERROR;
      // One unit more than measured leaves ICU room for its terminating zero, which the final
      // resize removes.
      room = static_cast<size_t>(units) + 1;
    }
    std::u16string out(room, u'\0');
    // ICU resets the converter at the start of this call, so the one used for measuring can be
    // used again.
    int32_t n = ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const char*>(bytes), static_cast<int32_t>(count), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), u'\0');
      error = U_ZERO_ERROR;
      n = ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const char*>(bytes), static_cast<int32_t>(count), &error);
    }
    if (U_FAILURE(error) && error != U_STRING_NOT_TERMINATED_WARNING) return {};
    out.resize(static_cast<size_t>(n));
    return out;
  }

  size_t GetCharCount(const uint8_t* bytes, size_t count) const override {
    if (count == 0 || count > size_t(INT32_MAX)) return 0;
    Converter c(converter_);
    UErrorCode error = U_ZERO_ERROR;
    // With the stop callback a malformed sequence is an error and the count becomes 0, whereas
    // GetString keeps ICU's default of substituting it. A result of 0 for non-empty input
    // therefore means that the bytes could not be counted.
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) return 0;
    // Only measures: with no target buffer ICU returns the number of UTF-16 units needed and
    // reports an overflow, which is accepted below as success.
    const int32_t n = ucnv_toUChars(c.get(), nullptr, 0, reinterpret_cast<const char*>(bytes),
                                    static_cast<int32_t>(count), &error);
    return error == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(error) ? static_cast<size_t>(n) : 0;
  }

 private:
  // ICU converters are not shared between threads: one per call.
  class Converter {
   public:
    explicit Converter(const std::string& name) {
      UErrorCode error = U_ZERO_ERROR;
      c_ = ucnv_open(name.c_str(), &error);
      // The null check must come before the object is complete: the destructor does not run after
      // a throwing constructor, so a Converter that exists holds an open handle.
      if (!c_) throw EInvalidArgument("CodePage");
    }
    ~Converter() { ucnv_close(c_); }
    UConverter* get() const { return c_; }

   private:
    UConverter* c_;
  };

  // A reference, not a copy, so the row must outlive the encoding; the rows of kRows do.
  const Row& row_;
  std::string converter_;
  bool singleByte_ = false;
};

std::string Lower(std::u16string_view text) {
  std::string out;
  // Only ASCII letters are folded. A unit from 0x80 up becomes the control character 7F, so it
  // cannot turn into an ASCII letter or digit and match a name by accident.
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c) : '\x7F';
  return out;
}

// The lookup tables hold plain pointers into owned. Each encoding is a separate heap object, so
// these pointers stay valid when the vector grows. Nothing changes after the constructor, which
// lets threads read the tables without a lock.
struct Registry {
  std::vector<std::unique_ptr<IcuEncoding>> owned;
  std::vector<const TEncoding*> list;
  std::unordered_map<uint32_t, const TEncoding*> byCodePage;
  std::unordered_map<uint32_t, std::u16string> displayNames;
  std::unordered_map<std::string, const TEncoding*> byWebName;
  std::unordered_map<uint32_t, std::string> webNames;

  Registry() {
    list.reserve(140);
    byCodePage.reserve(140);
    displayNames.reserve(140);
    byWebName.reserve(140);
    webNames.reserve(140);
    for (const Row& row : kRows) {
      std::string converter = ConverterName(row);
      if (converter.empty()) continue;
      owned.push_back(std::make_unique<IcuEncoding>(row, converter));
      const TEncoding* e = owned.back().get();
      list.push_back(e);
      byCodePage.emplace(row.codePage, e);
      displayNames.emplace(row.codePage, row.displayName);
      std::string web(row.webName);
      // Where rows share a web name the last one wins here, while emplace keeps the first row for
      // a repeated code page.
      byWebName[Lower(std::u16string(web.begin(), web.end()))] = e;
      webNames.emplace(row.codePage, web);
    }
  }
};

const Registry& TheRegistry() {
  static const Registry registry;
  return registry;
}

}  // namespace

// ---- empty encoding -------------------------------------------------------------

std::vector<uint8_t> TdxEmptyEncoding::GetBytes(std::u16string_view text) const {
  std::vector<uint8_t> out;
  out.reserve(text.size());
  // Units below 256 become the byte of the same value, and GetString widens each byte back, so
  // bytes survive a round trip unchanged. Larger units are lost as "?".
  for (char16_t c : text) out.push_back(c < 256 ? static_cast<uint8_t>(c) : '?');
  return out;
}

std::u16string TdxEmptyEncoding::GetString(const uint8_t* bytes, size_t count) const {
  return std::u16string(bytes, bytes + count);
}

// ---- registry ---------------------------------------------------------------------

const TEncoding* TdxEncoding::GetEncoding(uint32_t codePage) {
  static const TdxEmptyEncoding empty;
  // Code page 42 is answered before the registry is touched, and 0 stands for kAnsiCodePage. A
  // code page that is not registered throws instead of returning null.
  if (codePage == 42) return &empty;
  if (codePage == 0) codePage = kAnsiCodePage;
  const auto& r = TheRegistry();
  auto it = r.byCodePage.find(codePage);
  if (it == r.byCodePage.end()) throw EInvalidArgument("CodePage");
  return it->second;
}

const TEncoding* TdxEncoding::Default() {
  // A separate object that forwards to UTF8(), so its address differs from that of the registered
  // UTF-8 encoding although both report 65001. Code that compares encodings by pointer sees two;
  // code that compares code pages sees one.
  class SystemDefault : public TEncoding {
   public:
    uint32_t CodePage() const override { return 65001; }
    std::vector<uint8_t> GetBytes(std::u16string_view text) const override { return UTF8()->GetBytes(text); }
    std::u16string GetString(const uint8_t* bytes, size_t count) const override {
      return UTF8()->GetString(bytes, count);
    }
    size_t GetCharCount(const uint8_t* bytes, size_t count) const override {
      return UTF8()->GetCharCount(bytes, count);
    }
    std::u16string EncodingName() const override { return UTF8()->EncodingName(); }
    bool IsSingleByte() const override { return false; }
  };
  static const SystemDefault encoding;
  return &encoding;
}

const TEncoding* TdxEncoding::GetEncoding(std::u16string_view webName) {
  const auto& r = TheRegistry();
  auto it = r.byWebName.find(Lower(webName));
  if (it != r.byWebName.end()) return it->second;
  // Accepts a code page number after a lowercase "cp": "cp1251" gives 1251. Unlike the name lookup
  // above, this prefix is matched with its case.
  if (webName.size() > 2 && webName[0] == u'c' && webName[1] == u'p') {
    uint64_t value = 0;
    for (char16_t c : webName.substr(2)) {
      // Testing value before it is multiplied keeps the 64-bit sum from wrapping however many
      // digits follow. The test after the loop catches a last digit that takes it past 32 bits.
      if (c < u'0' || c > u'9' || value > 0xFFFFFFFFull) return nullptr;
      value = value * 10 + (c - u'0');
    }
    if (value > 0xFFFFFFFFull) return nullptr;
    // A number that is well formed but not registered throws EInvalidArgument here, while an
    // unknown name returns null; callers have to expect both.
    return GetEncoding(static_cast<uint32_t>(value));
  }
  return nullptr;
}

std::vector<const TEncoding*> TdxEncoding::GetEncodings() { return TheRegistry().list; }

std::u16string TdxEncoding::DisplayName(uint32_t codePage) {
  const auto& r = TheRegistry();
  auto it = r.displayNames.find(codePage);
  return it == r.displayNames.end() ? std::u16string() : it->second;
}

std::u16string TdxEncodingHelper::GetWebName(const TEncoding* encoding) {
  if (!encoding) throw EInvalidArgument("WebName");
  const auto& r = TheRegistry();
  // Looked up by code page and not by pointer, so the object from Default() finds the web name of
  // 65001 as well.
  auto it = r.webNames.find(encoding->CodePage());
  return it == r.webNames.end() ? std::u16string() : std::u16string(it->second.begin(), it->second.end());
}

bool dxCanEncodeLossless(const TEncoding* encoding, std::u16string_view text) {
  // Holds when the text survives the round trip. U+4E2D in code page 1252 becomes "?", which reads
  // back as a different text, so the result is false.
  return encoding->GetString(encoding->GetBytes(text)) == text;
}

// ---- charset translation ------------------------------------------------------------

namespace {

// The Windows font character sets and their ANSI code pages.
constexpr std::pair<uint32_t, uint32_t> kCharsets[] = {
    {0, 1252},   {2, 42},     {128, 932},  {129, 949},  {130, 1361}, {134, 936},  {136, 950},  {161, 1253},
    {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},  {238, 1250},
};

}  // namespace

uint32_t TdxEncoding::CodePageFromCharset(uint32_t charset) {
  for (auto [set, page] : kCharsets)
    if (set == charset) return page;
  return kAnsiCodePage;
}

uint32_t TdxEncoding::CharsetFromCodePage(uint32_t codePage) {
  // Returns 0 for a code page outside the table, which is also the charset of 1252, so a caller
  // cannot tell the two apart by the result.
  for (auto [set, page] : kCharsets)
    if (page == codePage) return set;
  return 0;
}

// ---- detection -------------------------------------------------------------------------

namespace {

// Turns the exception for an unregistered code page into null, so that a guess can fail quietly.
const TEncoding* Registered(uint32_t codePage) {
  try {
    return TdxEncoding::GetEncoding(codePage);
  } catch (const EInvalidArgument&) {
    return nullptr;
  }
}

const TEncoding* ByteOrderMark(const uint8_t* p, size_t n) {
  // Four bytes are needed because the UTF-16 tests below look at p[2] and p[3].
  if (n <= 3) return nullptr;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) return TdxEncoding::GetEncoding(12001);
  if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return TdxEncoding::UTF8();
  if (p[0] == 0xFE && p[1] == 0xFF && !(p[2] == 0 && p[3] == 0)) return TdxEncoding::GetEncoding(1201);
  // FF FE 00 00 is also how a UTF-32LE mark begins, so it is not taken for UTF-16LE. It yields no
  // mark at all, and the caller goes on to the other tests.
  if (p[0] == 0xFF && p[1] == 0xFE && !(p[2] == 0 && p[3] == 0)) return TdxEncoding::Unicode();
  return nullptr;
}

// UTF-16 without a mark: most pairs hold one zero byte, always on the same side.
const TEncoding* Utf16WithoutMark(const uint8_t* p, size_t n) {
  size_t pairs = n / 2;
  // At least two pairs are required, so one character followed by a zero is not enough evidence.
  // An odd last byte is ignored.
  if (pairs < 2) return nullptr;
  size_t zeroHigh = 0, zeroLow = 0;
  for (size_t i = 0; i < pairs; ++i) {
    uint8_t a = p[2 * i], b = p[2 * i + 1];
    if (a != 0 && b == 0) ++zeroHigh;
    if (a == 0 && b != 0) ++zeroLow;
  }
  // Nine pairs in ten must agree: of 10 pairs, 9 are enough and 8 are not. A zero in the second
  // byte means little endian, in the first big endian.
  if (zeroHigh * 10 >= pairs * 9) return TdxEncoding::Unicode();
  if (zeroLow * 10 >= pairs * 9) return TdxEncoding::GetEncoding(1201);
  return nullptr;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
// A sequence cut by the end of a detection window counts as well formed.
bool IsWellFormedUtf8(const uint8_t* p, size_t n, bool windowCut) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    // These bounds apply to the second byte only; later ones take the full 80 to BF. ED A0 80
    // would encode the surrogate U+D800: ED lowers high to 9F, A0 lies above it, and the text is
    // refused.
    uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 could start only overlong forms, and 80 to BF can only continue a sequence, so as
    // first bytes they end in the refusal below.
    if (b >= 0xC2 && b <= 0xDF) extra = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      // Bytes of the cut sequence that are present have already passed the range test, so a wrong
      // byte near the end is still refused.
      if (i + k >= n) return windowCut;
      const uint8_t c = p[i + k];
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

// uchardet's names of the results the callers expect.
uint32_t CodePageOfCharset(std::string name) {
  // The names below are in capitals, so the comparison ignores the case uchardet uses. A name not
  // listed gives 0, which the caller takes as no guess.
  name = AsciiUpperCase(std::move(name));
  static const std::pair<const char*, uint32_t> kNames[] = {
      {"UTF-8", 65001},        {"UTF-16", 1200},         {"UTF-16LE", 1200},     {"UTF-16BE", 1201},
      {"UTF-32BE", 12001},     {"UTF-32", 12001},        {"WINDOWS-1252", 1252}, {"ISO-8859-1", 1252},
      {"WINDOWS-1251", 1251},  {"WINDOWS-1253", 1253},   {"IBM855", 855},        {"IBM866", 866},
      {"KOI8-R", 20866},       {"ISO-8859-5", 28595},    {"ISO-8859-7", 28597},  {"MAC-CYRILLIC", 10007},
      {"X-MAC-CYRILLIC", 10007}, {"SHIFT_JIS", 932},     {"BIG5", 950},          {"EUC-JP", 51932},
      {"EUC-KR", 51949},       {"GB18030", 54936},       {"WINDOWS-1250", 1250}, {"ISO-8859-2", 28592},
      {"WINDOWS-1255", 1255},  {"ISO-8859-8", 28598},    {"WINDOWS-1256", 1256}, {"WINDOWS-1254", 1254},
      {"ISO-8859-9", 28599},   {"WINDOWS-1257", 1257},   {"WINDOWS-1258", 1258}, {"TIS-620", 874},
      {"ISO-8859-15", 28605},  {"ISO-8859-13", 28603},   {"EUC-TW", 950},        {"IBM852", 852},
  };
  for (auto [n, cp] : kNames)
    if (name == n) return cp;
  return 0;
}

// uchardet, loaded when the first text is guessed rather than at the start.
struct Uchardet {
  decltype(&uchardet_new) create;
  decltype(&uchardet_handle_data) handle_data;
  decltype(&uchardet_data_end) data_end;
  decltype(&uchardet_get_charset) get_charset;
  decltype(&uchardet_delete) destroy;
};

// Null when the library does not load or lacks one of the functions.
const Uchardet* Detector() {
  // Functions keeps one static table per instantiation, and this lambda has a type of its own, so
  // the table belongs to uchardet alone and is filled once.
  return ktv::system_library::Functions<Uchardet>(KTV_SONAME_UCHARDET, [](Uchardet& table, auto resolve) {
    resolve("uchardet_new", table.create);
    resolve("uchardet_handle_data", table.handle_data);
    resolve("uchardet_data_end", table.data_end);
    resolve("uchardet_get_charset", table.get_charset);
    resolve("uchardet_delete", table.destroy);
  });
}

}  // namespace

const TEncoding* TdxEncoding::DetectEncoding(const uint8_t* buffer, size_t start, size_t length) {
  const uint8_t* p = buffer + start;
  if (const TEncoding* mark = ByteOrderMark(p, length)) return mark;
  // uchardet would take a mark from a first chunk of 3 bytes; we do not.
  if (length <= 3 && length >= 2 &&
      ((p[0] == 0xEF && p[1] == 0xBB) || (p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)))
    return nullptr;
  bool plain = std::all_of(p, p + length, [](uint8_t b) { return b < 0x80 || b == 0xA0; });
  // Without a high byte other than A0 there is nothing to tell code pages apart, so the answer is
  // UTF-16 or null, and plain ASCII gives null. Null leaves the choice of an encoding to the
  // caller.
  if (plain) return Utf16WithoutMark(p, length);
  if (const TEncoding* wide = Utf16WithoutMark(p, length)) return wide;
  // From 4096 bytes on the buffer counts as cut, so a lead byte at its very end does not rule out
  // UTF-8. In a shorter buffer it does.
  if (IsWellFormedUtf8(p, length, length >= kDetectionWindow)) return UTF8();
  const Uchardet* library = Detector();
  if (!library) return nullptr;
  uchardet_t detector = library->create();
  if (!detector) return nullptr;
  uint32_t codePage = 0;
  if (library->handle_data(detector, reinterpret_cast<const char*>(p), length) == 0) {
    library->data_end(detector);
    // The name belongs to the detector, so it has to be turned into a number before destroy is
    // called.
    const char* name = library->get_charset(detector);
    if (name && *name) codePage = CodePageOfCharset(name);
  }
  library->destroy(detector);
  // A guess naming a code page we do not have counts as no guess.
  return codePage ? Registered(codePage) : nullptr;
}

const TEncoding* TdxEncoding::DetectEncoding(TStream& stream) {
  const int64_t saved = stream.Position();
  // Measured from the current position, not from the start of the stream: with 5000 bytes and
  // position 3000, 2000 are examined.
  const int64_t count = std::min<int64_t>(kDetectionWindow, std::max<int64_t>(0, stream.Size() - saved));
  if (count == 0) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  int64_t got = 0;
  try {
    // Read may return fewer bytes than asked for, so it is repeated until the window is full or
    // nothing more comes. Only the got bytes are examined afterwards.
    while (got < count) {
      int64_t n = stream.Read(bytes.data() + got, std::min<int64_t>(1024, count - got));
      if (n <= 0) break;
      got += n;
    }
  } catch (...) {
    // The position is put back on failure too, so detection never moves the stream for a caller
    // that catches the error.
    stream.SetPosition(saved);
    throw;
  }
  stream.SetPosition(saved);
  return DetectEncoding(bytes.data(), 0, static_cast<size_t>(got));
}
