/*
 * Converts bytes in the table's code pages to UTF-16 and back, and answers what callers need to
 * know before cutting or scanning such bytes. An encoding index picks a table row, CodepageID
 * turns the row into a real code page, and ConverterCache opens a Decoder for it, built on iconv
 * or ICU. Encoding goes through separate ICU converters. The converters keep state between calls,
 * so the cache's mutex is held for the whole of a conversion. CheckUTF8Sequences stands apart and
 * uses no converter.
 */
#include "viewers/text/ATxCodepages.h"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// A TATEncoding is a position in this table, so inserting or moving rows changes the meaning of
// existing values; detection relies on 0 and 1 being the first two rows. Code pages 0, 1 and 2 are
// placeholders that CodepageID replaces. A code page may fill several rows, as 28599 does, and
// these share one converter, because the cache is keyed by code page.
constexpr TATEncodingRow kTable[kEncodingCount] = {
    {u"", u"ANSI (Windows)", 0},
    {u"", u"OEM (DOS)", 1},
    {u"", u"Mac", 2},
    {u"Central European", u"ANSI (Windows-1250)", 1250},
    {u"Central European", u"IBM EBCDIC (Multilingual Latin-2)", 870},
    {u"Central European", u"ISO-8859-2", 28592},
    {u"Central European", u"Mac", 10029},
    {u"Central European", u"Mac (Croatian)", 10082},
    {u"Central European", u"Mac (Romanian)", 10010},
    {u"Central European", u"OEM (IBM852)", 852},
    {u"Western European", u"ANSI (Windows-1252)", 1252},
    {u"Western European", u"IA5 German (7-bit)", 20106},
    {u"Western European", u"IA5 Norwegian (7-bit)", 20108},
    {u"Western European", u"IA5 Swedish (7-bit)", 20107},
    {u"Western European", u"IA5 IRV International Alphabet No.5", 20105},
    {u"Western European", u"IBM EBCDIC (Denmark-Norway)", 1142},
    {u"Western European", u"IBM EBCDIC (Finland-Sweden)", 1143},
    {u"Western European", u"IBM EBCDIC (France)", 1147},
    {u"Western European", u"IBM EBCDIC (Germany)", 1141},
    {u"Western European", u"IBM EBCDIC (Icelandic)", 1149},
    {u"Western European", u"IBM EBCDIC (International)", 1148},
    {u"Western European", u"IBM EBCDIC (Italy)", 1144},
    {u"Western European", u"IBM EBCDIC (Spain)", 1145},
    {u"Western European", u"IBM EBCDIC (UK)", 1146},
    {u"Western European", u"IBM EBCDIC (US-Canada)", 1140},
    {u"Western European", u"IBM EBCDIC (Latin-1/Open System)", 20924},
    {u"Western European", u"ISO-6937 (Non-Spacing Accent)", 20269},
    {u"Western European", u"ISO-8859-1 (Latin-1)", 28591},
    {u"Western European", u"ISO-8859-3 (Latin-3)", 28593},
    {u"Western European", u"ISO-8859-9 (Latin-5)", 28599},
    {u"Western European", u"ISO-8859-15 (Latin-9)", 28605},
    {u"Western European", u"Mac (Icelandic)", 10079},
    {u"Western European", u"Mac (Roman)", 10000},
    {u"Western European", u"OEM (French Canadian)", 863},
    {u"Western European", u"OEM (Icelandic)", 861},
    {u"Western European", u"OEM (Nordic)", 865},
    {u"Western European", u"OEM (Multilingual Latin-1)", 858},
    {u"Western European", u"OEM (Portuguese)", 860},
    {u"Western European", u"OEM (United States)", 437},
    {u"Western European", u"T.61", 20261},
    {u"Western European", u"US-ASCII (7-bit)", 20127},
    {u"Baltic", u"ANSI (Windows-1257)", 1257},
    {u"Baltic", u"ISO-8859-4", 28594},
    {u"Baltic", u"ISO-8859-13 (Lithuanian)", 28603},
    {u"Baltic", u"OEM (IBM775)", 775},
    {u"Cyrillic", u"ANSI (Windows-1251)", 1251},
    {u"Cyrillic", u"IBM EBCDIC (Russian)", 20880},
    {u"Cyrillic", u"IBM EBCDIC (Serbian-Bulgarian)", 21025},
    {u"Cyrillic", u"ISO-8859-5", 28595},
    {u"Cyrillic", u"KOI8-R", 20866},
    {u"Cyrillic", u"KOI8-U", 21866},
    {u"Cyrillic", u"Mac", 10007},
    {u"Cyrillic", u"Mac (Ukrainian)", 10017},
    {u"Cyrillic", u"OEM (Russian)", 866},
    {u"Cyrillic", u"OEM (primarily Russian)", 855},
    {u"Cyrillic", u"RUSCII (IBM-1125)", 1125},
    {u"Greek", u"ANSI (Windows-1253)", 1253},
    {u"Greek", u"IBM EBCDIC (IBM423)", 20423},
    {u"Greek", u"IBM EBCDIC (Modern)", 875},
    {u"Greek", u"ISO-8859-7", 28597},
    {u"Greek", u"Mac", 10006},
    {u"Greek", u"OEM (IBM737)", 737},
    {u"Greek", u"OEM (Modern)", 869},
    {u"Greek", u"Mac", 10006},
    {u"Turkey", u"ANSI (Windows-1254)", 1254},
    {u"Turkey", u"IBM EBCDIC (Latin-5)", 1026},
    {u"Turkey", u"IBM EBCDIC (IBM905)", 20905},
    {u"Turkey", u"ISO-8859-3 (Latin-3)", 28593},
    {u"Turkey", u"ISO-8859-9 (Latin-5)", 28599},
    {u"Turkey", u"Mac", 10081},
    {u"Turkey", u"OEM (IBM857)", 857},
    {u"Indian", u"ISCII Devanagari", 57002},
    {u"Indian", u"ISCII Bengali", 57003},
    {u"Indian", u"ISCII Tamil", 57004},
    {u"Indian", u"ISCII Telugu", 57005},
    {u"Indian", u"ISCII Assamese", 57006},
    {u"Indian", u"ISCII Oriya", 57007},
    {u"Indian", u"ISCII Kannada", 57008},
    {u"Indian", u"ISCII Malayalam", 57009},
    {u"Indian", u"ISCII Gujarati", 57010},
    {u"Indian", u"ISCII Punjabi", 57011},
    {u"Arabic", u"ANSI (Windows-1256)", 1256},
    {u"Arabic", u"ASMO 708", 708},
    {u"Arabic", u"ASMO 449+, BCON V4", 709},
    {u"Arabic", u"IBM EBCDIC (IBM420)", 20420},
    {u"Arabic", u"ISO-8859-6", 28596},
    {u"Arabic", u"Mac", 10004},
    {u"Arabic", u"OEM (IBM864)", 864},
    {u"Arabic", u"Transparent ASMO (DOS-720)", 720},
    {u"Hebrew", u"ANSI (Windows-1255)", 1255},
    {u"Hebrew", u"IBM EBCDIC (IBM424)", 20424},
    {u"Hebrew", u"ISO-8859-8 (Logical Ordering)", 38598},
    {u"Hebrew", u"ISO-8859-8 (Visual Ordering)", 28598},
    {u"Hebrew", u"Mac", 10005},
    {u"Hebrew", u"OEM (DOS-862)", 862},
    {u"Chinese Simplified", u"EUC", 51936},
    {u"Chinese Simplified", u"GB18030", 54936},
    {u"Chinese Simplified", u"GB2312", 936},
    {u"Chinese Simplified", u"GB2312-80", 20936},
    {u"Chinese Simplified", u"HZ", 52936},
    {u"Chinese Simplified", u"ISO-2022", 50227},
    {u"Chinese Simplified", u"Mac", 10008},
    {u"Chinese Traditional", u"Big5", 950},
    {u"Chinese Traditional", u"CNS (Taiwan)", 20000},
    {u"Chinese Traditional", u"Eten", 20002},
    {u"Chinese Traditional", u"EUC", 51950},
    {u"Chinese Traditional", u"IBM5550 (Taiwan)", 20003},
    {u"Chinese Traditional", u"ISO-2022", 50229},
    {u"Chinese Traditional", u"Mac", 10002},
    {u"Chinese Traditional", u"TCA (Taiwan)", 20001},
    {u"Chinese Traditional", u"TeleText (Taiwan)", 20004},
    {u"Chinese Traditional", u"Wang (Taiwan)", 20005},
    {u"Japanese", u"ANSI/OEM (Shift-JIS)", 932},
    {u"Japanese", u"EUC", 51932},
    {u"Japanese", u"IBM EBCDIC (Katakana Extended)", 20290},
    {u"Japanese", u"ISO-2022 (no halfwidth Katakana)", 50220},
    {u"Japanese", u"ISO-2022 (halfwidth Katakana)", 50221},
    {u"Japanese", u"ISO-2022 (JIS X 0201-1989)", 50222},
    {u"Japanese", u"JIS X 0208-1990 && 0121-1990", 20932},
    {u"Japanese", u"Mac", 10001},
    {u"Korean", u"ANSI/OEM (Unified Hangul Code)", 949},
    {u"Korean", u"EUC", 51949},
    {u"Korean", u"IBM EBCDIC (Korean Extended)", 20833},
    {u"Korean", u"ISO-2022", 50225},
    {u"Korean", u"Johab", 1361},
    {u"Korean", u"Mac", 10003},
    {u"Korean", u"Wansung", 20949},
    {u"Thai", u"ANSI (Windows-874)", 874},
    {u"Thai", u"IBM EBCDIC", 20838},
    {u"Vietnamese", u"ANSI (Windows-1258)", 1258},
    {u"Unicode", u"Unicode (UTF-8)", 65001},
    {u"Unicode", u"Unicode (UTF-7)", 65000},
};

// ICU names for code pages that neither "windows-N", "ibm-N" nor "cpN" finds.
const std::map<int, const char*>& SpecialNames() {
  // OpenIcu looks here first and does not go on to the name patterns when a name listed here fails
  // to open.
  static const std::map<int, const char*> names = {
      {10000, "macintosh"},
      {10029, "x-mac-centraleurroman"}, {10007, "x-mac-cyrillic"},
      {10006, "x-mac-greek"}, {10081, "x-mac-turkish"}, {10004, "x-mac-arabic"},
      {10005, "x-mac-hebrew"}, {10082, "x-mac-croatian"},
      {10010, "x-mac-romanian"}, {10008, "x-mac-chinesesimp"}, {10002, "x-mac-chinesetrad"},
      {10001, "x-mac-japanese"}, {10003, "x-mac-korean"},
      {20127, "US-ASCII"}, {20866, "KOI8-R"}, {21866, "KOI8-U"},
      {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
      {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
      {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
      {38598, "ISO-8859-8-I"}, {708, "ASMO-708"},
      {21025, "ibm-1025"}, {20420, "ibm-420"}, {20424, "ibm-424"}, {20290, "ibm-290"},
      {20838, "ibm-838"},
      {57002, "x-iscii-de"}, {57003, "x-iscii-be"}, {57004, "x-iscii-ta"}, {57005, "x-iscii-te"},
      {57006, "x-iscii-as"}, {57007, "x-iscii-or"}, {57008, "x-iscii-ka"}, {57009, "x-iscii-ma"},
      {57010, "x-iscii-gu"}, {57011, "x-iscii-pa"},
      {51936, "EUC-CN"}, {54936, "GB18030"}, {936, "windows-936"}, {20936, "GB2312"},
      {52936, "HZ"}, {50227, "ISO-2022-CN"}, {950, "windows-950"},
      {50229, "ISO-2022-CN-EXT"}, {932, "windows-932"}, {51932, "EUC-JP"},
      {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP-1"}, {50222, "ISO-2022-JP-2"},
      {20932, "EUC-JP"}, {949, "windows-949"}, {51949, "EUC-KR"},
      {65001, "UTF-8"}, {65000, "UTF-7"},
  };
  return names;
}

// Code pages decoded by the C library's iconv: those ICU lacks, the DOS
// code pages, whose ICU tables (IBM's) move the control codes 1A, 1C and 7F
// and differ from the Windows tables in a few letters, ISO-2022-KR, where
// ICU shows 5C as the won sign, and EUC-TW, whose planes 3 and up ICU lacks.
// byteTable marks a table in which every byte stands for one character by
// itself; stateful one whose shifts carry state between characters.
struct IconvName {
  const char* name;
  bool byteTable;
  bool stateful = false;
};
// Open consults this map before ICU. A page listed here that iconv cannot open ends up without a
// decoder; ICU is not tried in its place.
const std::map<int, IconvName>& IconvNames() {
  static const std::map<int, IconvName> names = {
      {437, {"IBM437", true}},   {737, {"CP737", true}},   {775, {"IBM775", true}},
      {850, {"IBM850", true}},   {852, {"IBM852", true}},  {855, {"IBM855", true}},
      {857, {"IBM857", true}},   {858, {"IBM858", true}},  {860, {"IBM860", true}},
      {861, {"IBM861", true}},   {862, {"IBM862", true}},  {863, {"IBM863", true}},
      {865, {"IBM865", true}},   {866, {"IBM866", true}},  {869, {"IBM869", true}},
      {1125, {"CP1125", true}},
      {20106, {"DIN_66003", true}}, {20107, {"SEN_850200_B", true}}, {20108, {"NS_4551-1", true}},
      {10079, {"MAC-IS", true}},  {10017, {"MAC-UK", true}},  {20880, {"IBM880", true}},
      {20423, {"IBM423", true}},  {20905, {"IBM905", true}},  {709, {"ASMO_449", true}},
      // Two-byte characters (accent prefixes, Johab syllables).
      {20269, {"ISO6937", false}}, {20261, {"T.61-8BIT", false}}, {1361, {"JOHAB", false}},
      {51950, {"EUC-TW", false}},  {50225, {"ISO-2022-KR", false, true}},
  };
  return names;
}

constexpr char16_t kReplacement = 0xFFFD;

// Appends one code point as UTF-16.
void AppendCodePoint(QString& out, char32_t c) {
  // Surrogate values and values beyond the Unicode range turn into U+FFFD. The markers kIncomplete
  // and kNothing lie beyond it too, so one that gets here cannot yield a broken pair.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600: the upper bits 0x3D give D83D, the lower ten bits 0x200 give
    // DE00.
    out.append(QChar(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10))));
    out.append(QChar(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))));
  } else {
    out.append(QChar(static_cast<char16_t>(c)));
  }
}

// One code page's converter.
class Decoder {
 public:
  // Virtual because the cache destroys decoders through this base type.
  virtual ~Decoder() = default;
  // Decodes the bytes as a whole; malformed input becomes U+FFFD.  offsets
  // gets, for every UTF-16 unit, the index of the byte that began it.
  // False when the converter fails.
  virtual bool Decode(const char* bytes, int length, QString& out, std::vector<int>* offsets) = 0;
  // The length of the longest prefix that ends on a character boundary.
  virtual int CompleteLength(const char* bytes, int length) = 0;
  // Set by the constructors. When true, each byte decodes by itself, so text may be cut at any
  // byte.
  bool singleByte = false;
  bool stateful = false;  // escapes or shifts carry state between characters
};

// Decodes through an ICU converter that it owns and closes. The converter type decides the two
// flags; multi-byte pages without shifts, such as UTF-8, get neither.
class IcuDecoder : public Decoder {
 public:
  explicit IcuDecoder(UConverter* converter) : converter_(converter) {
    switch (ucnv_getType(converter)) {
      case UCNV_SBCS: case UCNV_LATIN_1: case UCNV_US_ASCII: singleByte = true; break;
      case UCNV_ISO_2022: case UCNV_HZ: case UCNV_UTF7: case UCNV_IMAP_MAILBOX:
      case UCNV_EBCDIC_STATEFUL: case UCNV_ISCII: case UCNV_SCSU: case UCNV_BOCU1:
        stateful = true;
        break;
      default: break;
    }
  }
  ~IcuDecoder() override { ucnv_close(converter_); }

  bool Decode(const char* bytes, int length, QString& result, std::vector<int>* offsets) override {
    // The converter is reused between calls, so state left by the previous text has to go first.
    ucnv_resetToUnicode(converter_);
    // At most two UTF-16 units per byte (a supplementary character takes at
    // least two bytes in every code page), plus what a flush gives.
    result = QString(length * 2 + 8, Qt::Uninitialized);
    UChar* target = reinterpret_cast<UChar*>(result.data());
    UChar* const targetStart = target;
    const char* source = bytes;
    // The vector's int storage is handed to ICU as int32_t below, which needs both to have the
    // same size.
    static_assert(sizeof(int) == sizeof(int32_t));
    // ICU writes one offset per UTF-16 unit and is told no separate limit for them, so this array
    // must be as large as the text buffer.
    if (offsets) offsets->resize(static_cast<size_t>(result.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The flush argument is true because the bytes are a complete text: a sequence cut at the end
    // is settled now instead of waiting for more input.
    ucnv_toUnicode(converter_, &target, targetStart + result.size(), &source, bytes + length,
                   offsets ? reinterpret_cast<int32_t*>(offsets->data()) : nullptr, true, &status);
    if (U_FAILURE(status)) return false;
    const int produced = static_cast<int>(target - targetStart);
    result.truncate(produced);
    if (offsets) {
      offsets->resize(static_cast<size_t>(produced));
      // ICU gives -1 for units produced at a flush; they belong to the end.
      for (int i = 0; i < produced; ++i)
        if ((*offsets)[i] < 0) (*offsets)[i] = i > 0 ? (*offsets)[i - 1] : 0;
    }
    return true;
  }

  // Decodes without a flush and asks how many bytes the converter is still holding. For UTF-8
  // bytes 41 E2 82 two are pending, so the result is 3 - 2 = 1. The decoded text is thrown away.
  int CompleteLength(const char* bytes, int length) override {
    if (singleByte) return length;
    ucnv_resetToUnicode(converter_);
    // A member, so its memory is reused by later calls; the size follows the same bound as in
    // Decode.
    scratch_.resize(static_cast<size_t>(length) * 2 + 8);
    UChar* target = scratch_.data();
    const char* source = bytes;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_, &target, scratch_.data() + scratch_.size(), &source, bytes + length, nullptr,
                   false, &status);
    if (U_FAILURE(status)) return length;
    const int pending = ucnv_toUCountPending(converter_, &status);
    // Drops the pending bytes, which the caller will pass again with the rest of their character.
    ucnv_resetToUnicode(converter_);
    return U_FAILURE(status) || pending <= 0 ? length : std::max(length - pending, 0);
  }

 private:
  UConverter* converter_;
  std::vector<UChar> scratch_;
};

// Decodes through an iconv descriptor that it owns and closes. Byte tables are decoded once in the
// constructor and then read from table_; the other encodings go character by character through
// Next.
class IconvDecoder : public Decoder {
 public:
  IconvDecoder(iconv_t cd, const IconvName& name) : cd_(cd) {
    const bool byteTable = name.byteTable;
    singleByte = byteTable;
    // Must be set before the loop below, since Next reads it.
    stateful = name.stateful;
    if (byteTable)
      for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        int used = 0;
        // A byte that does not decode leaves U+FFFD or a marker here, and AppendCodePoint turns
        // the marker into U+FFFD as well.
        table_[b] = Next(&byte, 1, used);
      }
  }
  ~IconvDecoder() override { iconv_close(cd_); }

  bool Decode(const char* bytes, int length, QString& out, std::vector<int>* offsets) override {
    out.clear();
    out.reserve(length);
    if (offsets) offsets->clear();
    if (singleByte) {
      for (int i = 0; i < length; ++i) {
        const int before = out.size();
        AppendCodePoint(out, table_[static_cast<uint8_t>(bytes[i])]);
        // Adds one entry per unit just written, so a character stored as a surrogate pair gets the
        // same byte index twice.
        if (offsets) offsets->insert(offsets->end(), out.size() - before, i);
      }
      return true;
    }
    // Null buffers return the descriptor to its initial shift state, which the previous text may
    // have left.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    for (int at = 0; at < length;) {
      int used = 0;
      const char32_t c = Next(bytes + at, length - at, used);
      const int before = out.size();
      // A shift or escape sequence yields no text, but its bytes still count in used. A cut
      // sequence comes back as kIncomplete, which is appended as U+FFFD, and its used value ends
      // the loop.
      if (c != kNothing) AppendCodePoint(out, c);
      if (offsets) offsets->insert(offsets->end(), out.size() - before, at);
      // At least one byte is consumed, so the loop ends on malformed input too.
      at += std::max(used, 1);
    }
    return true;
  }

  // Walks from the start, because character boundaries cannot be told from the last bytes alone.
  // With a two-byte character followed by a lone lead byte, the second Next reports kIncomplete at
  // 2, and 2 is returned.
  int CompleteLength(const char* bytes, int length) override {
    if (singleByte) return length;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    int at = 0;
    while (at < length) {
      int used = 0;
      if (Next(bytes + at, length - at, used) == kIncomplete) return at;
      at += std::max(used, 1);
    }
    return length;
  }

 private:
  // Both markers lie above 0x10FFFF, so they cannot be mistaken for a character.
  static constexpr char32_t kIncomplete = 0xFFFFFFFF;
  static constexpr char32_t kNothing = 0xFFFFFFFE;

  // The next character and the bytes it took; an invalid byte gives U+FFFD
  // for one byte, a sequence cut by the end kIncomplete (and U+FFFD there),
  // shifts and escapes of a stateful encoding alone kNothing.
  char32_t Next(const char* bytes, int length, int& used) {
    // iconv takes a non-const pointer but does not write to the input.
    char* in = const_cast<char*>(bytes);
    size_t inLeft = static_cast<size_t>(length);
    char32_t c = 0;
    char* out = reinterpret_cast<char*>(&c);
    // Room for exactly one UTF-32 unit makes iconv stop after one character, and the advance of
    // the input pointer tells how many bytes that took.
    size_t outLeft = sizeof c;
    const size_t result = iconv(cd_, &in, &inLeft, &out, &outLeft);
    used = static_cast<int>(in - bytes);
    // Tested ahead of the result: with more input left, iconv returns an error for the full buffer
    // although the character arrived.
    if (outLeft == 0) return c;
    // EINVAL means the input ends inside a sequence. Claiming all remaining bytes stops the
    // callers' loops.
    if (result == static_cast<size_t>(-1) && errno == EINVAL) {
      used = length;
      return kIncomplete;
    }
    // In a stateful encoding a flush would lose the shift state.
    if (stateful) {
      // Bytes taken without output were a shift or an escape; no bytes taken means an invalid one,
      // which is skipped below.
      if (used > 0) return kNothing;
      used = 1;
      return kReplacement;
    }
    // Nothing came out: an invalid byte, or a prefix that needs a flush.
    out = reinterpret_cast<char*>(&c);
    outLeft = sizeof c;
    // With a null input iconv writes out what it still holds, for example a letter kept back in
    // case an accent follows.
    iconv(cd_, nullptr, nullptr, &out, &outLeft);
    if (outLeft == 0 && used > 0) return c;
    used = 1;
    // Clears what the failed attempt left behind, so decoding restarts at the next byte.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return kReplacement;
  }

  iconv_t cd_;
  // Code points by byte value. Stays zero, and unread, unless singleByte is set.
  std::array<char32_t, 256> table_{};
};

// One converter per code page, opened on first use; conversions are
// serialised because a converter keeps state.
class ConverterCache {
 public:
  // Built on first use, with an initialisation that the language makes thread-safe. Get and
  // Encoder do no locking of their own: callers hold Lock() around them and for as long as they
  // use the returned converter.
  static ConverterCache& Instance() {
    static ConverterCache cache;
    return cache;
  }
  // The cache keeps ownership of the result. A failed opening is stored as null, so an unavailable
  // code page is not tried again on later calls.
  Decoder* Get(int codePage) {
    auto found = decoders_.find(codePage);
    if (found != decoders_.end()) return found->second.get();
    std::unique_ptr<Decoder>& slot = decoders_[codePage];
    slot = Open(codePage);
    return slot.get();
  }
  // ICU's converter, for encoding.
  UConverter* Encoder(int codePage) {
    // Kept apart from the decoders because a page may be decoded by iconv, as 437 is, and still be
    // encoded by ICU.
    auto found = encoders_.find(codePage);
    if (found != encoders_.end()) return found->second;
    UConverter* converter = OpenIcu(codePage);
    encoders_[codePage] = converter;
    return converter;
  }
  std::mutex& Lock() { return mutex_; }

 private:
  // The encoders are raw pointers and are closed here, null entries skipped; the decoders close
  // their own converters.
  ~ConverterCache() {
    for (auto& entry : encoders_)
      if (entry.second) ucnv_close(entry.second);
  }
  static UConverter* OpenByName(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    // U_FAILURE is false for ICU's warnings, so a converter opened with a warning is kept.
    if (U_FAILURE(status)) {
      if (converter) ucnv_close(converter);
      return nullptr;
    }
    return converter;
  }
  static UConverter* OpenIcu(int codePage) {
    auto special = SpecialNames().find(codePage);
    if (special != SpecialNames().end()) return OpenByName(special->second);
    // The order settles which table wins: 1250 is looked for as "windows-1250" first, and
    // "ibm-1250" is tried after it only if that fails.
    for (const char* pattern : {"windows-%d", "ibm-%d", "cp%d"}) {
      char name[32];
      std::snprintf(name, sizeof name, pattern, codePage);
      if (UConverter* converter = OpenByName(name)) return converter;
    }
    return nullptr;
  }
  static std::unique_ptr<Decoder> Open(int codePage) {
    auto byIconv = IconvNames().find(codePage);
    if (byIconv != IconvNames().end()) {
      // The name with a fixed byte order yields no byte-order mark, which would otherwise come out
      // as the first character. Next reads the four bytes directly as a char32_t, which requires a
      // little-endian host.
      iconv_t cd = iconv_open("UTF-32LE", byIconv->second.name);
      if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
      return std::make_unique<IconvDecoder>(cd, byIconv->second);
    }
    if (UConverter* converter = OpenIcu(codePage)) return std::make_unique<IcuDecoder>(converter);
    return nullptr;
  }
  std::map<int, std::unique_ptr<Decoder>> decoders_;
  std::map<int, UConverter*> encoders_;
  std::mutex mutex_;
};

// False when the code page has no converter or the conversion fails.
bool Convert(int codePage, const char* bytes, int length, QString& out, std::vector<int>* offsets) {
  ConverterCache& cache = ConverterCache::Instance();
  // Held until decoding is over, because other threads may be given the same decoder.
  std::lock_guard<std::mutex> lock(cache.Lock());
  Decoder* decoder = cache.Get(codePage);
  return decoder && decoder->Decode(bytes, length, out, offsets);
}

// Encodes with "?" for characters the page lacks. An empty result can mean empty text, no
// converter or a failed conversion; callers cannot tell these apart.
QByteArray FromUnicode(int codePage, const QString& text) {
  ConverterCache& cache = ConverterCache::Instance();
  std::lock_guard<std::mutex> lock(cache.Lock());
  UConverter* converter = cache.Encoder(codePage);
  if (!converter || text.isEmpty()) return QByteArray();
  ucnv_resetFromUnicode(converter);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &status);
  // ICU calls do nothing when handed a failed status, so it is cleared before each step. A page
  // that rejects the callback or the "?" is then still converted, with its former settings.
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(converter, "?", 1, &status);
  status = U_ZERO_ERROR;
  // Four bytes per UTF-16 unit plus four spare, so 5 units get 24. If a page needed more, ICU
  // would report an overflow and the result would be empty.
  QByteArray result(text.size() * 4 + 4, Qt::Uninitialized);
  const int32_t written =
      ucnv_fromUChars(converter, result.data(), result.size(),
                      reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
  if (U_FAILURE(status)) return QByteArray();
  result.truncate(written);
  return result;
}

// The decoder's answer to one question, false or 0 when the page has none.
template <typename F>
auto Ask(TATEncoding index, F question) {
  using Result = decltype(question(*static_cast<Decoder*>(nullptr)));
  // Covers the negative indexes of the Unicode encodings, which have no table row, and keeps
  // CodepageID below from throwing.
  if (index < 0 || index >= kEncodingCount) return Result{};
  ConverterCache& cache = ConverterCache::Instance();
  std::lock_guard<std::mutex> lock(cache.Lock());
  Decoder* decoder = cache.Get(CodepageID(index));
  return decoder ? question(*decoder) : Result{};
}

}  // namespace

// The checked way into the table. CodepageID goes through it, so the conversions that call it
// unchecked throw for an index past the end.
const TATEncodingRow& EncodingRow(TATEncoding index) {
  if (index < 0 || index >= kEncodingCount)
    throw std::logic_error("Invalid codepage specified: CodepageID");
  return kTable[index];
}

int CodepageID(TATEncoding index) {
  const int codePage = EncodingRow(index).codePage;
  // The three generic rows are tied to fixed code pages rather than to the system's settings, so
  // the same file decodes alike everywhere.
  switch (codePage) {
    case 0: return 1252;
    case 1: return 437;
    case 2: return 10000;
    default: return codePage;
  }
}

QString CodepageName(TATEncoding index) {
  // These two indexes lie outside the table, so they are answered before the range check.
  if (index == kEncodingUtf16BE) return QStringLiteral("Unicode (UTF-16 BE)");
  if (index == kEncodingUtf16LE) return QStringLiteral("Unicode (UTF-16 LE)");
  if (index < 0 || index >= kEncodingCount) return QString();
  return QString::fromUtf16(kTable[index].name);
}

// Runs a real conversion of four bytes, so it needs both a converter that opens and some output.
// The converter then stays in the cache for later use.
bool IsCodepageSupported(TATEncoding index) {
  if (index < 0 || index >= kEncodingCount) return false;
  QString out;
  return Convert(CodepageID(index), "pppp", 4, out, nullptr) && !out.isEmpty();
}

QString CodepageToUnicode(const char* bytes, int length, TATEncoding index,
                          std::vector<int>& offsets) {
  if (index < 0) throw std::logic_error("Unicode encodings can't be passed to CodepageToUnicode");
  offsets.clear();
  if (length <= 0) return QString();
  QString result;
  if (!Convert(CodepageID(index), bytes, length, result, &offsets)) {
    // One offset for the one "?", which keeps the offsets as long as the text, as after a
    // successful conversion.
    offsets.assign(1, 0);
    return QStringLiteral("?");
  }
  return result;
}

QString CodepageToUnicode(const char* bytes, int length, TATEncoding index) {
  if (index < 0) throw std::logic_error("Unicode encodings can't be passed to CodepageToUnicode");
  if (length <= 0) return QString();
  QString result;
  return Convert(CodepageID(index), bytes, length, result, nullptr) ? result : QStringLiteral("?");
}

QString CodepageToUnicode(const QByteArray& bytes, TATEncoding index) {
  return CodepageToUnicode(bytes.constData(), bytes.size(), index);
}

QByteArray UnicodeToAnsi(const QString& text) { return FromUnicode(1252, text); }
QByteArray UnicodeToOem(const QString& text) { return FromUnicode(437, text); }

// Also false when the index is outside the table or the page has no converter, so false does not
// prove a multi-byte page.
bool IsSingleByteEncoding(TATEncoding index) {
  return Ask(index, [](Decoder& d) { return d.singleByte; });
}

bool IsStatefulEncoding(TATEncoding index) {
  return Ask(index, [](Decoder& d) { return d.stateful; });
}

// Tells how much of a block can be decoded now, so that the rest can be joined to the next block.
// Without a converter, or for an index outside the table, the whole length counts as complete; a
// negative length gives 0.
int CodepageCompleteLength(const char* bytes, int length, TATEncoding index) {
  if (length <= 0 || index < 0 || index >= kEncodingCount) return std::max(length, 0);
  ConverterCache& cache = ConverterCache::Instance();
  std::lock_guard<std::mutex> lock(cache.Lock());
  Decoder* decoder = cache.Get(CodepageID(index));
  return decoder ? decoder->CompleteLength(bytes, length) : length;
}

// Finds which bytes mean carriage return and line feed by decoding all 256 values at once. In an
// EBCDIC page where byte 0x25 decodes to a line feed, lf becomes 0x25. Multi-byte pages, and
// breaks that are not found, keep the defaults of TATLineBreakBytes.
TATLineBreakBytes LineBreakBytes(TATEncoding index) {
  TATLineBreakBytes breaks;
  if (!IsSingleByteEncoding(index)) return breaks;
  char bytes[256];
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  const QString decoded = CodepageToUnicode(bytes, 256, index);
  // A position in the text equals the byte value only if every byte gave exactly one unit.
  if (decoded.size() != 256) return breaks;
  const int cr = decoded.indexOf(QChar(u'\r')), lf = decoded.indexOf(QChar(u'\n'));
  if (cr >= 0) breaks.cr = static_cast<uint8_t>(cr);
  if (lf >= 0) breaks.lf = static_cast<uint8_t>(lf);
  return breaks;
}

// Checks the form of the sequences by counting the continuation bytes still owed. C3 A9 sets
// expected to 1, then back to 0, and passes; E2 82 leaves 1 owed and passes only with
// allowIncompleteEnd. Overlong forms and code point ranges are not examined.
bool CheckUTF8Sequences(const char* bytes, size_t length, bool allowIncompleteEnd) {
  int expected = 0;
  bool sawContinuation = false;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    // A zero byte ends the check, and the bytes before it decide the result.
    if (b == 0) break;
    const bool continuation = (b & 0xC0) == 0x80;
    if (continuation) {
      // A continuation byte that no lead byte announced.
      if (expected == 0) return false;
      --expected;
      sawContinuation = true;
      continue;
    }
    // A new character begins while the last one still lacks bytes.
    if (expected > 0) return false;
    // The lead byte tells how many bytes follow; the old five- and six-byte forms are counted as
    // well. Bytes below 0x80 match no branch and leave expected at 0.
    if (b >= 0xFC) expected = 5;
    else if (b >= 0xF8) expected = 4;
    else if (b >= 0xF0) expected = 3;
    else if (b >= 0xE0) expected = 2;
    else if (b >= 0xC0) expected = 1;
  }
  // Plain ASCII ends here with false, since nothing in it tells UTF-8 from another encoding.
  if (!sawContinuation) return false;
  return allowIncompleteEnd || expected == 0;
}
