/*
 * Turns a property tree into an Outlook message file, an Internet message, text, HTML or XML. The
 * methods that save to a file build the whole output in memory and hand it to ReplaceFile last, so
 * an error before that point leaves the target as it was. For the Outlook file a TMsgStorageWriter
 * serves one storage: Add routes a property to an entry, a stream or a sub-storage with a writer
 * of its own, and Finish then writes the collected entries. The other formats take their fields
 * from the getters of TMSGProperties; text, HTML and XML can also list the tree recursively.
 */
#include "formats/mail/MsgWriters.h"

#include "formats/common/ByteWriter.h"
#include "formats/common/CivilDate.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/xml/Base64.h"
#include "formats/containers/xml/XmlWriter.h"
#include "formats/mail/CompressedRtf.h"
#include "formats/mail/MsgFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <set>

namespace {

constexpr uint32_t kTagNamed = kMsgTagNamed;
constexpr uint32_t kTagRecipient = kMsgTagRecipient;
constexpr uint32_t kTagAttachment = kMsgTagAttachment;
constexpr uint32_t kTagObject = kMsgTagObject;
constexpr uint32_t kTagAttachBinary = 0x37010102;
constexpr uint32_t kTagRtfCompressed = kMsgTagRtfCompressed;
constexpr uint32_t kDefaultFlags = 0x6;  // readable, writable
constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Answers a reference to the one stored text, which SetMsgGeneratorVendor overwrites and
// MsgGeneratorText reads.
std::u16string& VendorName() {
  static std::u16string name = u"Kestrova";
  return name;
}
std::u16string& VendorAddress() {
  static std::u16string address = u"https://www.kestrova.com";
  return address;
}

// Widens byte by byte without decoding, so it suits text below 0x80 and not UTF-8 in general.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string Utf8(std::u16string_view text) {
  const std::vector<uint8_t> bytes = TdxEncoding::UTF8()->GetBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

// Storage and stream names need the leading zeros: 0x37001F gives "0037001F".
std::u16string Hex8(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return Ascii(text);
}

// Seconds between the local date-time and UTC at that date.
long LocalOffsetSeconds(double days) {
  const double local = (days - double(ktv::date::kUnixEpochSerial)) * 86400.0;
  // The negated test also catches NaN, for which the comparison is false; the cast to time_t below
  // needs a finite value in range.
  if (!(std::fabs(local) < 1e15)) return 0;
  // The local time is first looked up as if it were UTC, which gives a near offset. The second
  // lookup uses the corrected instant, which matters close to a clock change. With a zone of +2
  // hours, local 12:00 is looked up as 12:00 UTC, gives 7200, and is then looked up as 10:00 UTC.
  const std::time_t guess = std::time_t(std::floor(local));
  std::tm tm{};
  long offset = localtime_r(&guess, &tm) ? tm.tm_gmtoff : 0;
  const std::time_t utc = guess - offset;
  if (localtime_r(&utc, &tm)) offset = tm.tm_gmtoff;
  return offset;
}

// The month and day count from 1, the weekday from Sunday as 0.
struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};

Civil CivilOf(double days) {
  Civil c;
  // Keeps the year within 1 to 9999, so the four-digit formats hold; a day outside the range, or
  // NaN, becomes day 0, which is 1899-12-30.
  if (!(days > -693593.0 && days < 2958466.0)) days = 0;
  // Rounds down rather than towards zero, so the fraction counts forward from midnight for
  // negative days too: -1.25 is day -2 at 18:00.
  const double whole = std::floor(days);
  ktv::date::CivilFromSerial(int64_t(whole), c.year, c.month, c.day);
  int64_t second = std::llround((days - whole) * 86400.0);
  // A time less than half a second before midnight rounds to 86400. It is held at 23:59:59,
  // because the date has already been taken from the whole part.
  if (second >= 86400) second = 86399;
  c.hour = int(second / 3600);
  c.minute = int(second / 60 % 60);
  c.second = int(second % 60);
  // Day 0 was a Saturday, hence the 6. The second modulo keeps earlier days from going negative:
  // day -7 gives -1, then 6, a Saturday again.
  c.weekday = int(((int64_t(whole) + 6) % 7 + 7) % 7);
  return c;
}

// Fixed English names, independent of the locale, as mail headers need them; the weekday is the
// index here and month - 1 in the month tables.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// "dddd, mmmm dd, yyyy hh:nn:ss am/pm".
std::u16string SentText(double days) {
  const Civil c = CivilOf(days);
  char text[96];
  // Hours 0 and 12 both show as 12: 00:30 is "12:30 am" and 12:30 is "12:30 pm".
  const int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
  std::snprintf(text, sizeof text, "%s, %s %02d, %04d %02d:%02d:%02d %s", kLongDays[c.weekday],
                kLongMonths[c.month - 1], c.day, c.year, hour12, c.minute, c.second, c.hour < 12 ? "am" : "pm");
  return Ascii(text);
}

const char* CategoryName(TMSGPropertyCategory category) {
  // Indexed by the enum value, so the order must follow TMSGPropertyCategory; a category added
  // there needs its name at the same place here.
  static const char* const kNames[] = {
      "mpcGeneral", "mpcEnvelope", "mpcRecipient", "mpcNonTransmittable", "mpcMessage", "mpcTransportEnvelope",
      "mpcTransportRecipient", "mpcUserNonTransmittable", "mpcProviderNonTransmittable", "mpcMessageClassContent",
      "mpcMessageClassNonTransmittable", "mpcUserProperty", "mpcMessageStore", "mpcFolderABContainer",
      "mpcAttachment", "mpcAddressBook", "mpcUser", "mpcDistributionList", "mpcProfile", "mpcStatus"};
  return kNames[size_t(category)];
}

// Writes the bytes through a file that replaces the target only when whole.
void ReplaceFile(const std::string& fileName, const uint8_t* data, size_t size) {
  std::string failure;
  if (!ReplaceFileSafely(fileName, data, size, 0666, &failure)) throw EMailError(failure);
}
void ReplaceFile(const std::string& fileName, const std::string& bytes) {
  ReplaceFile(fileName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Collects the text and HTML output as UTF-8 bytes, closing each added line with CR LF.
struct Lines {
  std::string out;
  void Line(std::u16string_view text = {}) {
    out += Utf8(text);
    out += "\r\n";
  }
  void Ascii(std::string_view text) {
    out += text;
    out += "\r\n";
  }
};

// ---- Outlook message file ----

bool IsSyncTag(uint32_t tag) {
  return tag == 0x0FF40003 || tag == 0x10060003 || tag == 0x10070003 || tag == 0x1008001E || tag == 0x10100003 ||
         tag == 0x10110003;
}

// Recognises the property that TSMMSGFile adds for a properties stream. The tag alone is not
// enough: a sub-storage with an unrecognised name has tag 0 as well.
bool IsPropertiesHolder(const TMSGProperty& p) {
  const auto* text = std::get_if<std::u16string>(&p.Value);
  return p.TagID == 0 && text && *text == kMsgPropertiesStream;
}

// A value that is no byte string is turned into text first and then encoded in the ANSI code page.
std::vector<uint8_t> ValueBytes(const TMSGProperty& p) {
  if (const auto* bytes = std::get_if<TMSGBytes>(&p.Value)) return bytes->Bytes();
  return TdxEncoding::ANSI()->GetBytes(p.AsString());
}

// The slot of a fixed-size value, little-endian.
void PutSlot(ByteWriter& out, const TMSGProperty& p) {
  // The tag's type decides what is written, not the kind of value held, so a real number under an
  // integer tag is rounded (2.5 gives 3). A kind that cannot be converted gives 0.
  auto integer = [&]() -> int64_t {
    if (const auto* v = std::get_if<int64_t>(&p.Value)) return *v;
    if (const auto* v = std::get_if<double>(&p.Value)) return std::llround(*v);
    if (const auto* v = std::get_if<bool>(&p.Value)) return *v;
    return 0;
  };
  auto real = [&]() -> double {
    if (const auto* v = std::get_if<double>(&p.Value)) return *v;
    if (const auto* v = std::get_if<TMSGDateTime>(&p.Value)) return v->days;
    if (const auto* v = std::get_if<int64_t>(&p.Value)) return double(*v);
    return 0;
  };
  uint64_t bits = 0;
  switch (p.PropertyType()) {
    // The unsigned cast keeps the low bytes and leaves the rest of the slot zero: -2 is written as
    // FE FF and six zero bytes.
    case 0x0002: bits = uint16_t(integer()); break;
    case 0x0003: case 0x000A: bits = uint32_t(integer()); break;
    case 0x0004: {
      // The bit pattern of the float is copied, not its number; it fills the lower four bytes of
      // the slot.
      const float f = float(real());
      uint32_t b;
      std::memcpy(&b, &f, 4);
      bits = b;
      break;
    }
    case 0x0005: case 0x0007: {
      const double d = real();
      std::memcpy(&bits, &d, 8);
      break;
    }
    case 0x0006:
      // Nothing is converted here: a value under this tag that is no currency leaves the slot
      // zero. The date case below does the same.
      if (const auto* v = std::get_if<TMSGCurrency>(&p.Value)) bits = uint64_t(v->tenThousandths);
      break;
    case 0x000B: bits = integer() != 0; break;
    case 0x0014: bits = uint64_t(integer()); break;
    case 0x0040:
      if (const auto* v = std::get_if<TMSGDateTime>(&p.Value)) bits = LocalDaysToFileTime(v->days);
      break;
  }
  // Eight bytes go out even for a 2-byte value, as the entries have a fixed size of 16 bytes and
  // the reader steps by that.
  for (int i = 0; i < 8; ++i) out.U8(uint8_t(bits >> (8 * i)));
}

// Writes the first half of an entry, the type before the identifier; the caller must add the other
// eight bytes. Flags of 0, as on a property built in memory, become the default ones.
void PutEntry(ByteWriter& out, uint32_t tag, uint32_t flags) {
  out.U16LE(uint16_t(tag));
  out.U16LE(uint16_t(tag >> 16));
  out.U32LE(flags ? flags : kDefaultFlags);
}

// The value's bytes as its stream holds them; `written` is the tag the
// stream is named after (an 8-bit text the ANSI code page cannot hold is
// written as UTF-16).  Answers the entry's size.
int64_t WriteValue(const TMSGProperty& p, uint32_t tag, TStream& out, uint32_t& written) {
  written = tag;
  const uint16_t type = uint16_t(tag & 0xFFFF);
  // The size answered counts a terminator of two bytes that the stream itself does not hold: "Hi"
  // writes 4 bytes and answers 6.
  auto utf16 = [&](const std::u16string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
      bytes.push_back(uint8_t(c));
      bytes.push_back(uint8_t(c >> 8));
    }
    out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    return int64_t(bytes.size()) + 2;
  };
  // RTF that is held as text is compressed again. A value still held as bytes goes past this block
  // and is written unchanged by the default case.
  if (tag == kTagRtfCompressed) {
    if (const auto* text = std::get_if<std::u16string>(&p.Value)) {
      std::vector<uint8_t> raw;
      raw.reserve(text->size());
      // One character stands for one byte of RTF, so its low eight bits are taken.
      for (char16_t c : *text) raw.push_back(uint8_t(c));
      const std::vector<uint8_t> packed = CompressRtf(raw.data(), raw.size());
      out.WriteBuffer(packed.data(), int64_t(packed.size()));
      return int64_t(packed.size());
    }
  }
  switch (type) {
    case 0x001E:
    case 0x101E: {
      // Bytes are passed on without decoding. The extra 1 in the size counts the terminator, which
      // is not written.
      if (const auto* bytes = std::get_if<TMSGBytes>(&p.Value)) {
        bytes->WriteTo(out, bytes->Size());
        return bytes->Size() + 1;
      }
      const std::u16string text = p.AsString();
      const std::vector<uint8_t> ansi = TdxEncoding::ANSI()->GetBytes(text);
      // Encoding and decoding again shows whether the code page holds the whole text. If not, the
      // type goes up by one, from 0x001E to 0x001F or from 0x101E to 0x101F, and the caller names
      // the stream by `written`.
      if (TdxEncoding::ANSI()->GetString(ansi) != text) {
        written = (tag & 0xFFFF0000u) | uint32_t(type + 1);
        return utf16(text);
      }
      out.WriteBuffer(ansi.data(), int64_t(ansi.size()));
      return int64_t(ansi.size()) + 1;
    }
    case 0x001F:
    case 0x101F:
      return utf16(p.AsString());
    case 0x0048: {
      // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" back to its 16 bytes.
      std::u16string hex;
      for (char16_t c : p.AsString())
        if (IsHexText(std::u16string_view(&c, 1))) hex += c;
      uint8_t g[16] = {};
      // Braces and dashes are gone by now, so two digits make one byte. With fewer than 32 digits
      // the remaining bytes stay zero, and digits beyond 32 are ignored.
      for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
        g[i] = uint8_t(std::stoi(std::string(hex.begin() + 2 * i, hex.begin() + 2 * i + 2), nullptr, 16));
      // The first three groups are stored with their low byte first: a text starting
      // "11223344-5566-7788" gives 44 33 22 11 66 55 88 77. The last eight bytes keep their order.
      const uint8_t guid[16] = {g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6],
                                g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]};
      out.WriteBuffer(guid, 16);
      return 16;
    }
    default: {
      if (const auto* bytes = std::get_if<TMSGBytes>(&p.Value)) {
        // A length above 0 limits the output, and the minimum keeps it within the bytes that
        // exist.
        const int64_t count = std::min(bytes->Size(), p.ValueLength > 0 ? p.ValueLength : bytes->Size());
        bytes->WriteTo(out, count);
        return count;
      }
      // Reached when a binary or object tag holds something other than bytes, such as text.
      if (type == 0x0102 || type == 0x000D || type == 0x1102) {
        const std::vector<uint8_t> bytes = ValueBytes(p);
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        return int64_t(bytes.size());
      }
      return 0;
    }
  }
}


// Writes one storage: value streams, sub-storages and its properties stream.
class TMsgStorageWriter {
 public:
  // The kind decides the header that Finish writes, the depth how far AddHolder may still nest.
  // The storage's document must stay alive as long as the writer.
  TMsgStorageWriter(const TStgElement& storage, TMsgStorageKind kind, int depth)
      : storage_(storage), kind_(kind), depth_(depth) {}

  // The order of the tests matters. A properties-stream holder is unpacked into this storage; then
  // anything with content, or with a storage tag, becomes a sub-storage. Only after that do single
  // values follow, so an embedded message under 0x3701000D, which has sub-properties, does not
  // reach the branch for object bytes.
  void Add(const TMSGProperty& p) {
    if (IsSyncTag(p.TagID)) return;
    const uint16_t type = p.PropertyType();
    if (IsPropertiesHolder(p)) {
      // The holder's items are entries of this very storage, so they are added here without a
      // level of their own. Variable-size types are passed over, because AddStream makes their
      // entries together with their streams.
      for (int i = 0; i < p.SubProperties().Count(); ++i)
        if (MsgIsSlotType(p.SubProperties().Items(i).PropertyType())) AddFixed(p.SubProperties().Items(i));
      return;
    }
    const bool holds = p.SubProperties().Count() > 0;
    if (holds || p.TagID == kTagAttachment || p.TagID == kTagRecipient || p.TagID == kTagNamed) {
      AddHolder(p);
      return;
    }
    // Without a tag there is no name to store the value under.
    if (p.TagID == 0) return;
    if (MsgIsSlotType(type)) {
      AddFixed(p);
      return;
    }
    if (p.Identifier() == 0x3701 && type == 0x000D) {
      const std::vector<uint8_t> bytes = ValueBytes(p);
      // Object bytes above 1024 that start with the compound signature are unpacked into a
      // sub-storage. Other data, or data that cannot be opened, is written as one stream under the
      // binary tag instead.
      if (bytes.size() > 1024 && std::equal(kCompoundSignature, kCompoundSignature + 8, bytes.begin()) &&
          AddObjectStorage(bytes, p.Reserved1))
        return;
      AddStream(p, kTagAttachBinary);
      return;
    }
    AddStream(p, p.TagID);
  }

  // Must follow the last Add, as the counts and the entry list are complete only then.
  void Finish() {
    // The storage of named properties is written without a properties stream.
    if (kind_ == TMsgStorageKind::Other && named_) return;
    ByteWriter header;
    header.Fill(0, 8);
    // The sizes must agree with MsgPropertiesHeaderSize: 8 bytes alone, 8 + 16 = 24 for an
    // embedded message, and 8 more, so 32, for the message itself.
    if (kind_ != TMsgStorageKind::Other) {
      // The first pair holds the next free numbers, the second the counts. Numbering starts at 0
      // without gaps, so both pairs are equal.
      header.U32LE(recipients_);
      header.U32LE(attachments_);
      header.U32LE(recipients_);
      header.U32LE(attachments_);
      if (kind_ == TMsgStorageKind::Message) header.Fill(0, 8);
    }
    TStream& stream = storage_.CreateStream(kMsgPropertiesStream);
    stream.WriteBuffer(header.Bytes().data(), int64_t(header.Size()));
    stream.WriteBuffer(entries_.Bytes().data(), int64_t(entries_.Size()));
  }

  // To be called before the first Add, since AddStream looks at the mark to leave out the entry.
  void MarkNamed() { named_ = true; }

 private:
  // Asking also claims the tag: the first call answers false, later ones true. Of several values
  // with the same tag in one storage the first one is kept.
  bool Taken(uint32_t tag) { return !written_.insert(tag).second; }

  void AddFixed(const TMSGProperty& p) {
    if (Taken(p.TagID)) return;
    PutEntry(entries_, p.TagID, p.Reserved1);
    PutSlot(entries_, p);
  }

  void AddStream(const TMSGProperty& p, uint32_t tag) {
    uint32_t written = tag;
    TMemoryStream value;
    const int64_t size = WriteValue(p, tag, value, written);
    // Tested after WriteValue, with the tag it settled on: an 8-bit text widened to 0x001F would
    // otherwise clash with the stream of a real 0x001F property.
    if (Taken(written)) return;
    TStream& stream = storage_.CreateStream(kMsgValuePrefix + Hex8(written));
    value.SetPosition(0);
    stream.CopyFrom(value, value.Size());
    if (named_) return;
    PutEntry(entries_, written, p.Reserved1);
    // The size from WriteValue, which for texts is larger than the stream by the terminator; it is
    // capped at what 32 bits hold.
    entries_.U32LE(uint32_t(std::min<int64_t>(size, 0xFFFFFFFF)));
    entries_.U32LE(0);
  }

  bool AddObjectStorage(const std::vector<uint8_t>& bytes, uint32_t flags) {
    // True means handled: Add must not write a second object as a plain stream either.
    if (Taken(kTagObject)) return true;
    try {
      TMemoryStream source(bytes);
      TdxOLEDocument object(source, TdxOLEDocumentMode::dmReading);
      TStgElement sub = storage_.CreateStorage(kMsgValuePrefix + Hex8(kTagObject));
      sub.entry->SetID(object.CLSID());
      StgCopyStorage(StgRoot(object), sub, kMsgMaxStorageDepth);
    } catch (const EFormatError&) {
      // Gives the claim back, so the tag is not taken by an object that was not written.
      written_.erase(kTagObject);
      return false;
    }
    PutEntry(entries_, kTagObject, flags);
    // An object kept as a storage has no stream length to give, so the size field holds
    // 0xFFFFFFFF.
    entries_.U32LE(0xFFFFFFFF);
    entries_.U32LE(0);
    return true;
  }

  void AddHolder(const TMSGProperty& p) {
    // Matches the reader, which ignores the content of storages at this depth; the recursion is
    // bounded by the same constant.
    if (depth_ + 1 >= kMsgMaxStorageDepth) return;
    std::u16string name;
    TMsgStorageKind kind = TMsgStorageKind::Other;
    // An item may carry another tag of the attachment category than the usual one. The identifier
    // 0x3701 is excepted, because it is the data inside an attachment and not an attachment
    // itself.
    const bool attachment = p.TagID == kTagAttachment || (p.GetCategory() == mpcAttachment && p.Identifier() != 0x3701);
    if (attachment) {
      // The number is used and then raised, so the first storage ends in "#00000000" and the
      // counter is the total that Finish writes.
      name = u"__attach_version1.0_#" + Hex8(attachments_++);
    } else if (p.TagID == kTagRecipient) {
      name = u"__recip_version1.0_#" + Hex8(recipients_++);
    } else if (p.TagID == kTagNamed) {
      name = u"__nameid_version1.0";
    } else if (p.TagID == kTagObject) {
      name = kMsgValuePrefix + Hex8(kTagObject);
      kind = TMsgStorageKind::Embedded;
    } else {
      // Other storages are named by their text value, which the reader filled from the storage's
      // name. Text that cannot serve as a name is replaced by the eight digits of the tag.
      name = p.AsString();
      if (name.empty() || name.size() > kStgMaxNameLength || name == kMsgPropertiesStream) name = Hex8(p.TagID);
    }
    // Siblings must differ in name, so a second storage of named properties, for example, is left
    // out.
    if (storage_.Child(name)) return;
    TStgElement sub = storage_.CreateStorage(name);
    // The inner writer has its own counters, entries and claimed tags; the same tag may therefore
    // occur again in another storage.
    TMsgStorageWriter inner(sub, kind, depth_ + 1);
    if (p.TagID == kTagNamed) inner.MarkNamed();
    for (int i = 0; i < p.SubProperties().Count(); ++i) inner.Add(p.SubProperties().Items(i));
    inner.Finish();
    // Among the sub-storages made here the object is the one that needs an entry in the parent's
    // properties stream; the others are found by their names.
    if (p.TagID == kTagObject) {
      PutEntry(entries_, kTagObject, p.Reserved1);
      entries_.U32LE(0xFFFFFFFF);
      entries_.U32LE(0);
    }
  }

  TStgElement storage_;
  TMsgStorageKind kind_;
  int depth_;
  bool named_ = false;
  uint32_t attachments_ = 0, recipients_ = 0;
  ByteWriter entries_;
  std::set<uint32_t> written_;
};

}  // namespace

// ---- Code pages ----

const std::vector<TMSGCodePage>& MSGCodePages() {
  // Searched from the top in both directions, so where a name repeats the first row decides:
  // "us-ascii" gives 20105, not 20127. The order of the rows is therefore part of the result.
  static const std::vector<TMSGCodePage> kRows = {
      {0, "iso-8859-1"}, {37, "IBM037"}, {437, "IBM437"}, {500, "IBM500"}, {708, "ASMO-708"}, {720, "dos-720"},
      {737, "IBM737"}, {775, "IBM775"}, {850, "IBM850"}, {852, "IBM852"}, {855, "IBM855"}, {857, "IBM857"},
      {858, "IBM858"}, {860, "IBM860"}, {861, "IBM861"}, {862, "dos-862"}, {863, "IBM863"}, {864, "IBM864"},
      {865, "IBM865"}, {866, "cp866"}, {869, "IBM869"}, {870, "IBM870"}, {874, "windows-874"}, {875, "cp875"},
      {932, "shift_jis"}, {936, "gb2312"}, {949, "ks_c_5601"}, {950, "big5"}, {1026, "IBM01026"},
      {1047, "IBM01047"}, {1140, "IBM01140"}, {1141, "IBM01141"}, {1142, "IBM01142"}, {1143, "IBM01143"},
      {1144, "IBM01144"}, {1145, "IBM01145"}, {1146, "IBM01146"}, {1147, "IBM01147"}, {1148, "IBM01148"},
      {1149, "IBM01149"}, {1200, "utf-16"}, {1201, "unicodeFFFE"}, {1250, "windows-1250"}, {1251, "windows-1251"},
      {1252, "iso-8859-1"}, {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "iso-8859-8"},
      {1256, "windows-1256"}, {1257, "windows-1257"}, {1258, "windows-1258"}, {1361, "Johab"}, {1932, "x-euc-jp"},
      {10000, "macintosh"}, {10001, "x-mac-japanese"}, {10002, "x-mac-chinesetrad"}, {10003, "x-mac-korean"},
      {10004, "x-mac-arabic"}, {10005, "x-mac-hebrew"}, {10006, "x-mac-greek"}, {10007, "x-mac-cyrillic"},
      {10008, "x-mac-chinesesimp"}, {10010, "x-mac-romanian"}, {10017, "x-mac-ukrainian"}, {10021, "x-mac-thai"},
      {10029, "x-mac-ce"}, {10079, "x-mac-icelandic"}, {10081, "x-mac-turkish"}, {10082, "x-mac-croatian"},
      {12000, "utf-32"}, {12001, "utf-32BE"}, {20001, "x-cp20001"}, {20002, "x-Chinese-Eten"}, {20003, "x-cp20003"},
      {20004, "x-cp20004"}, {20005, "x-cp20005"}, {20105, "us-ascii"}, {20106, "DIN_66003"},
      {20107, "SEN_850200_B"}, {20108, "NS_4551-1"}, {20127, "us-ascii"}, {20261, "x-cp20261"},
      {20269, "x-cp20269"}, {20277, "IBM277"}, {20278, "IBM278"}, {20280, "IBM280"}, {20284, "IBM284"},
      {20285, "IBM285"}, {20290, "IBM290"}, {20297, "IBM297"}, {20420, "IBM420"}, {20423, "IBM423"},
      {20424, "IBM424"}, {20833, "x-EBCDIC-KoreanExtended"}, {20838, "IBM-Thai"}, {20866, "koi8-r"},
      {20871, "IBM871"}, {20880, "IBM880"}, {20905, "IBM905"}, {20924, "IBM00924"}, {20932, "EUC-JP"},
      {20936, "x-cp20936"}, {20949, "x-cp20949"}, {21025, "cp1025"}, {21866, "koi8-u"}, {28591, "iso-8859-1"},
      {28592, "iso-8859-2"}, {28594, "iso-8859-4"}, {28595, "iso-8859-5"}, {28596, "iso-8859-6"},
      {28597, "iso-8859-7"}, {28598, "iso-8859-8"}, {28599, "iso-8859-9"}, {28603, "iso-8859-13"},
      {28605, "iso-8859-15"}, {29001, "x-Europa"}, {38598, "iso-8859-8-i"}, {50220, "iso-2022-jp"},
      {50221, "csISO2022JP"}, {50225, "ISO-2022-KR"}, {50227, "x-cp50227"}, {51932, "EUC-JP"}, {51936, "EUC-CN"},
      {50949, "_autodetect_kr"}, {51949, "euc-kr"}, {52936, "HZ-GB-2312"}, {54936, "GB18030"},
      {57002, "x-iscii-de"}, {57003, "x-iscii-be"}, {57004, "x-iscii-ta"}, {57005, "x-iscii-te"},
      {57006, "x-iscii-as"}, {57007, "x-iscii-or"}, {57008, "x-iscii-ka"}, {57009, "x-iscii-ma"},
      {57010, "x-iscii-gu"}, {57011, "x-iscii-pa"}, {65000, "UNICODE-1-1-UTF-7"}, {65001, "UTF-8"}};
  return kRows;
}

// A page without a row gets a name made from its number: 1259 gives "windows-1259".
std::u16string CharsetOfCodePage(int32_t codePage) {
  for (const TMSGCodePage& row : MSGCodePages())
    if (row.codePage == codePage) return Ascii(row.charset);
  return u"windows-" + Ascii(std::to_string(codePage));
}

// Ignores the case of a to z. A "windows-" name without a row gives the number behind it, which is
// the reverse of CharsetOfCodePage; an unknown name gives 0.
int32_t GetCodePageFromString(std::u16string_view value) {
  auto upper = [](std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return out;
  };
  const std::u16string wanted = upper(value);
  for (const TMSGCodePage& row : MSGCodePages())
    if (upper(Ascii(row.charset)) == wanted) return row.codePage;
  if (wanted.size() > 8 && wanted.compare(0, 8, u"WINDOWS-") == 0) {
    int32_t number = 0;
    for (size_t i = 8; i < wanted.size(); ++i) {
      // The limit is tested before the multiplication, so the number stays at or below 999999999
      // and fits 32 bits. A character that is no digit also ends in 0.
      if (wanted[i] < u'0' || wanted[i] > u'9' || number > 99999999) return 0;
      number = number * 10 + (wanted[i] - u'0');
    }
    return number;
  }
  return 0;
}

// The leading :: selects the free function; without it the member would call itself.
int32_t TSMMessage::GetCodePageFromString(std::u16string_view value) { return ::GetCodePageFromString(value); }

std::u16string MsgGeneratorText() {
  return u"Generated by RURoz suite (" + VendorName() + u", " + VendorAddress() + u")";
}

// Takes effect for output written afterwards, as the generator text is put together anew on each
// call.
void SetMsgGeneratorVendor(std::u16string name, std::u16string address) {
  VendorName() = std::move(name);
  VendorAddress() = std::move(address);
}

// ---- Helpers ----

std::u16string GetTimeZoneText(double date) {
  // An offset of 19800 seconds is 330 minutes and gives "+0530". The sign is written on its own
  // and the digits come from the absolute value, so -210 gives "-0330".
  const long minutes = LocalOffsetSeconds(date) / 60;
  if (minutes == 0) return u"GMT";
  char text[40];
  std::snprintf(text, sizeof text, "%c%02ld%02ld", minutes > 0 ? '+' : '-', std::labs(minutes) / 60,
                std::labs(minutes) % 60);
  return Ascii(text);
}

// The day has no leading zero but the time has. Date 0 starts with "Sat, 30 Dec 1899 00:00:00 ",
// and the zone follows the blank.
std::u16string FormatRFC822Date(double date) {
  const Civil c = CivilOf(date);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d ", kDays[c.weekday], c.day, kMonths[c.month - 1],
                c.year, c.hour, c.minute, c.second);
  return Ascii(text) + GetTimeZoneText(date);
}

uint64_t LocalDaysToFileTime(double days) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const double local = (days - double(ktv::date::kUnixEpochSerial)) * 86400.0;
  // The zone offset is taken off and the start moved from 1970 to 1601. Midnight of 1970-01-01 at
  // offset 0 gives 11644473600 seconds, or 116444736000000000 units of 100 nanoseconds.
  const double utc = local - double(LocalOffsetSeconds(days)) + double(kSecondsFrom1601To1970);
  // NaN fails the first test, so it gives 0 like a date that is not after the start of 1601.
  if (!(utc > 0) || utc > 1.8e12) return 0;
  return uint64_t(std::llround(utc * 1e7));
}

std::u16string EscapeMarkup(std::u16string_view text, bool htmlMode) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Control characters other than tab, LF and CR become visible text: 0x01 is written as "%01".
    if (c < 32 && c != 9 && c != 10 && c != 13) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%%%02X", unsigned(c));
      out += Ascii(hex);
      continue;
    }
    switch (c) {
      case u'"': out += u"&quot;"; continue;
      case u'&': out += u"&amp;"; continue;
      case u'<': out += u"&lt;"; continue;
      case u'>': out += u"&gt;"; continue;
      case 169: out += u"&copy;"; continue;
      case 176: out += u"&#176;"; continue;
      case 177: out += u"&plusmn;"; continue;
      case 182: out += u"&para;"; continue;
      default: break;
    }
    // Only a full CR LF turns into a break, and both characters are consumed; a CR or LF standing
    // alone is copied.
    if (htmlMode && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      out += u"<br>";
      ++i;
    } else if (!htmlMode && c == u'\'') {
      out += u"&apos;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EncodeBase64Lines(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size / 57 * 78 + 80);
  // 57 bytes make a line of 76 characters. As a chunk is a multiple of 57, it ends at a line end,
  // and the pieces can be joined with CR LF without a short line in the middle.
  constexpr size_t kChunk = 57 * 1024;
  for (size_t at = 0; at < size; at += kChunk) {
    const size_t count = std::min(kChunk, size - at);
    const std::u16string piece =
        ktv::dxBase64EncodeToString(std::span<const uint8_t>(data + at, count), 0, int(count), true);
    if (!out.empty()) out += "\r\n";
    out.append(piece.begin(), piece.end());
  }
  return out;
}

std::string EncodeHeaderText(std::u16string_view text) {
  std::u16string flat(text);
  // A line break inside the value would end the header field, so it becomes a blank before either
  // form is chosen.
  for (char16_t& c : flat)
    if (c == u'\r' || c == u'\n') c = u' ';
  if (std::all_of(flat.begin(), flat.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; }))
    return std::string(flat.begin(), flat.end());
  // Words of at most 39 bytes (52 characters of Base64), never splitting a
  // character, so that a header line stays within 78 characters.
  std::string out;
  std::string word;
  // Closes the current word. The frame around the Base64 text takes 12 characters, so a full word
  // has 64. The words are joined by CR LF and a blank, a fold that readers drop between two
  // encoded words.
  auto flush = [&] {
    if (word.empty()) return;
    const std::u16string b64 = ktv::dxBase64EncodeBytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(word.data()), word.size()));
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + std::string(b64.begin(), b64.end()) + "?=";
    word.clear();
  };
  for (size_t i = 0; i < flat.size(); ++i) {
    size_t n = 1;
    // Both halves of a surrogate pair are converted together, since neither is a character alone.
    if (flat[i] >= 0xD800 && flat[i] < 0xDC00 && i + 1 < flat.size() && flat[i + 1] >= 0xDC00 && flat[i + 1] < 0xE000)
      n = 2;
    const std::string piece = Utf8(flat.substr(i, n));
    // Flushing before the append keeps a character whole: with 38 bytes held, a 3-byte character
    // starts the next word.
    if (word.size() + piece.size() > 39) flush();
    word += piece;
    i += n - 1;
  }
  flush();
  return out;
}

namespace {

// "Name <address>": the name encoded, the address kept.
std::string EncodeAddress(std::u16string_view text) {
  // The last " <" is the split, so the name may hold one too. Text that does not end in ">" is
  // encoded as a whole.
  const size_t open = text.rfind(u" <");
  if (open == std::u16string_view::npos || text.empty() || text.back() != u'>') return EncodeHeaderText(text);
  std::u16string name(text.substr(0, open));
  const std::string address = EncodeHeaderText(text.substr(open));
  // An encoded word is not recognised inside quotes, so the quotes go when the name needs
  // encoding. A plain name falls through and keeps them.
  if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"') {
    const std::string encoded = EncodeHeaderText(name.substr(1, name.size() - 2));
    if (encoded.rfind("=?", 0) == 0) return encoded + address;
  }
  return EncodeHeaderText(name) + address;
}

// A parameter value: quoted, with quotes and backslashes escaped.
std::string QuotedParameter(std::u16string_view text) {
  std::string value = EncodeHeaderText(text);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    // Drops the line breaks that EncodeHeaderText puts between encoded words; the blank after them
    // stays as the separator.
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  return out + "\"";
}

// "; key=value" of a header: printable ASCII quoted, other text in the
// charset form of RFC 2231 (UTF-8, percent escapes), in numbered pieces
// on lines of their own so that no line grows past 78 characters.
std::string HeaderParameter(const char* key, std::u16string_view text) {
  std::u16string flat(text);
  for (char16_t& c : flat)
    if (c == u'\r' || c == u'\n') c = u' ';
  if (std::all_of(flat.begin(), flat.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; }))
    return std::string("; ") + key + "=" + QuotedParameter(flat);
  static const char kHex[] = "0123456789ABCDEF";
  // The charset prefix belongs to the first piece only; the pieces after it start empty.
  std::vector<std::string> pieces(1, "UTF-8''");
  for (unsigned char c : Utf8(flat)) {
    const bool plain = std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c);
    // An e with an acute accent, C3 A9 in UTF-8, becomes "%C3%A9".
    std::string one = plain ? std::string(1, char(c)) : std::string{'%', kHex[c >> 4], kHex[c & 15]};
    // A character's escapes stay in one piece.
    const bool continuation = (c & 0xC0) == 0x80;
    // A new piece may start at a plain character or at the first byte of a longer one. The
    // following bytes stay with it, so a piece can exceed 60 by at most 9 characters, three
    // escapes.
    if (pieces.back().size() + one.size() > 60 && !continuation) pieces.emplace_back();
    pieces.back() += one;
  }
  // A single piece uses the form "key*=", several use "key*0*=", "key*1*=" and so on, which a
  // reader joins by number.
  if (pieces.size() == 1) return std::string(";\r\n ") + key + "*=" + pieces[0];
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i)
    out += std::string(";\r\n ") + key + "*" + std::to_string(i) + "*=" + pieces[i];
  return out;
}

// CR LF, a lone CR and a lone LF all come out as CR LF. QuotedPrintable depends on this, as it
// takes only the pair for a line break.
std::string NormalizeLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // Skips the LF of a pair, which would otherwise count as a second break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string QuotedPrintable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  auto put = [&](const std::string& piece) {
    // A limit of 75 leaves room for the "=" of the soft break, so a line has at most 76
    // characters. An escape comes as one piece of three characters and is never cut.
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    // A blank or tab before a line break may be stripped on the way, so there it is escaped: "a "
    // at the end of a line becomes "a=20".
    const bool lineEnd = i + 1 == text.size() || text[i + 1] == '\r';
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd))
      put(std::string(1, char(c)));
    else
      put(std::string{'=', kHex[c >> 4], kHex[c & 15]});
  }
  return out;
}

// The recipients with their addresses, else the names shown as a group
// without members (names alone are no addresses).
std::string RecipientsHeader(const TMSGProperties& properties) {
  std::string out;
  for (int i = 0; i < properties.Count(); ++i) {
    const TMSGProperty& p = properties.Items(i);
    if (p.TagID != 0x0C000000) continue;
    const TMSGProperties& r = p.SubProperties();
    std::u16string address;
    // The first non-empty value wins: the identifier 0x39FE before 0x3003, and for each the UTF-16
    // form before the 8-bit one.
    for (uint32_t tag : {0x39FE001Fu, 0x39FE001Eu, 0x3003001Fu, 0x3003001Eu})
      if (address.empty()) address = r.GetPropertyAsString(tag, false, false);
    // A recipient without an "@" is passed over; when this leaves none, the display names below
    // are used.
    if (address.find(u'@') == std::u16string::npos) continue;
    std::u16string name = r.GetPropertyAsString(0x3001001F, false, false);
    if (name.empty()) name = r.GetPropertyAsString(0x3001001E, false, false);
    std::string entry;
    if (!name.empty() && name != address) {
      std::string encoded = EncodeHeaderText(name);
      // A plain name is quoted, since it may hold commas; an encoded one must stay outside quotes
      // to be decoded.
      if (encoded.rfind("=?", 0) != 0) encoded = QuotedParameter(name);
      entry = encoded + " ";
    }
    entry += "<" + EncodeHeaderText(address) + ">";
    out += (out.empty() ? "" : ",\r\n ") + entry;
  }
  if (!out.empty()) return out;
  const std::u16string to = properties.GetRecipientName();
  if (to.empty()) return {};
  // One address without a ";" goes out as it stands; more names in one text cannot be told apart
  // here.
  if (to.find(u'@') != std::u16string::npos && to.find(u';') == std::u16string::npos) return EncodeAddress(to);
  std::string encoded = EncodeHeaderText(to);
  if (encoded.rfind("=?", 0) != 0) encoded = QuotedParameter(to);
  // The names Sales and Support give "Sales; Support" in quotes followed by ":;", a group with no
  // members.
  return encoded + ":;";
}

// The content is already in the form that `encoding` names, so the caller writes it without
// further change.
struct MimeBody {
  const char* type;
  std::string encoding;
  std::string content;
};

MimeBody TextPart(const char* type, const std::u16string& text) {
  const std::string bytes = NormalizeLines(Utf8(text));
  // The 7bit form needs bytes from 1 to 127 and lines of at most 998. The count below includes the
  // CR, so 997 characters of text before a line break still pass.
  bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c != 0 && (unsigned char)c < 0x80; });
  size_t line = 0;
  for (char c : bytes) {
    line = c == '\n' ? 0 : line + 1;
    if (line > 998) plain = false;
  }
  if (plain) return {type, "7bit", bytes};
  return {type, "quoted-printable", QuotedPrintable(bytes)};
}

// "=_" cannot occur in quoted-printable text, where "=" is followed by hex digits or a line break.
// With 16 and 8 random digits the boundary has 26 characters.
std::string RandomBoundary() {
  std::random_device device;
  std::mt19937_64 random(device());
  char text[48];
  std::snprintf(text, sizeof text, "=_%016llX%08X", (unsigned long long)random(), unsigned(random()));
  return text;
}

}  // namespace

// ---- Outlook message file ----

void WriteMsgProperty(const TMSGProperty& property, const TStgElement& storage, int level) {
  TMsgStorageWriter writer(storage, level <= 1 ? TMsgStorageKind::Message : TMsgStorageKind::Other, level);
  writer.Add(property);
  writer.Finish();
}

int64_t WriteMsgValueStream(const TMSGProperty& property, TStream& stream) {
  uint32_t written = property.TagID;
  return WriteValue(property, property.TagID, stream, written);
}

void TMSGProperties::SaveToMsgFile(const std::string& fileName, bool saveAllProperties) const {
  if (fileName.size() > kMaxMsgFileNameLength) throw EMailError("File name is too long: " + fileName.substr(0, 64) + "...");
  TMemoryStream bytes;
  {
    // The inner block ends the document's life before its bytes are handed to ReplaceFile.
    TdxOLEDocument document(bytes, TdxOLEDocumentMode::dmWriting);
    TStgElement root = StgRoot(document);
    root.entry->SetID({0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46});
    TMsgStorageWriter writer(root, IsMainProperties() || !ParentProperty() ? TMsgStorageKind::Message
                                                                           : TMsgStorageKind::Embedded, 0);
    // The lookup compares whole tags, so a text is listed once for its 8-bit type 0x001E and once
    // for 0x001F. Tags that the message lacks are skipped.
    static constexpr uint32_t kUsual[] = {
        0x001A001E, 0x004B001E, 0x004B001F, 0x0072001E, 0x0072001F, 0x0073001E, 0x0073001F, 0x0E04001E, 0x0E04001F,
        0x0E03001E, 0x0E03001F, 0x0E02001E, 0x0E02001F, 0x0042001E, 0x0042001F, 0x0044001E, 0x0044001F, 0x0065001E,
        0x0065001F, 0x0078001E, 0x0078001F, 0x0037001E, 0x0037001F, 0x003D001E, 0x0E1D001E, 0x0070001E, 0x00390040,
        0x1035001E, 0x1000001E, 0x1000001F, 0x1013001E, 0x300B0102, 0x1013001F, 0x10130102, 0x10090102};
    if (saveAllProperties) {
      for (int i = 0; i < Count(); ++i) writer.Add(Items(i));
    } else {
      for (uint32_t tag : kUsual) {
        const TMSGProperty* p = GetPropertyByTag(tag, false, false);
        // A loaded message keeps its fixed-size values below the properties-stream holder, where
        // the direct lookup does not reach. In this list that concerns 0x00390040.
        if (!p && MsgIsSlotType(uint16_t(tag)))
          for (int i = 0; i < Count() && !p; ++i)
            if (IsPropertiesHolder(Items(i))) p = Items(i).SubProperties().GetPropertyByTag(tag, false, false);
        if (p) writer.Add(*p);
      }
      // Attachments and recipients are part of the message.
      for (int i = 0; i < Count(); ++i) {
        const TMSGProperty& p = Items(i);
        if (p.SubProperties().Count() > 0 &&
            (p.GetCategory() == mpcAttachment || p.TagID == kTagRecipient || p.TagID == kTagNamed))
          writer.Add(p);
      }
    }
    writer.Finish();
    document.Commit();
  }
  ReplaceFile(fileName, bytes.Memory(), size_t(bytes.Size()));
}

// ---- Internet message ----

std::u16string TMSGProperties::GetHTMLCharset() const { return CharsetOfCodePage(GetCodePage()); }

// Bodies and attachments are gathered first, because their numbers decide the layout: a single
// body stands alone, several form an alternative set, and attachments put a mixed set around
// either. The flag is not used, so both of its values give the same message.
void TMSGProperties::SaveToEMLStream(TStream& stream, bool) const {
  std::vector<MimeBody> bodies;
  // From the simplest to the richest form, since in an alternative set the last part that a reader
  // understands is the preferred one.
  if (std::u16string body = GetBody(); !body.empty()) bodies.push_back(TextPart("text/plain", body));
  if (std::u16string body = GetHTMLBody(); !body.empty()) bodies.push_back(TextPart("text/html", body));
  if (std::u16string body = GetRTFBody(); !body.empty()) bodies.push_back(TextPart("text/rtf", body));
  struct Attachment {
    std::u16string type, name, fileName, contentId;
    std::string data;
  };
  std::vector<Attachment> attachments;
  const int count = GetAttachmentCount();
  const bool main = IsMainProperties();
  for (int i = 0; i < count; ++i) {
    const TMSGProperty* item = GetAttachment(i);
    if (!item || item->AttachmentIsEmbeddedMessage()) continue;
    Attachment a;
    a.type = item->SubProperties().GetPropertyAsString(0x370E001E, false, main);
    if (a.type.empty()) a.type = u"application/octet-stream";
    a.name = item->GetAttachmentName(i);
    a.fileName = item->GetAttachmentFileName(i);
    a.contentId = item->SubProperties().GetPropertyAsString(0x3712001E, false, main);
    // An attachment without data is still listed below, with its names and an empty content.
    if (const TMSGProperty* data = item->AttachmentData(); data && data->ValueLength > 0) {
      if (const auto* bytes = std::get_if<TMSGBytes>(&data->Value)) {
        std::vector<uint8_t> raw = bytes->Bytes();
        // The length limits the bytes here as it does in WriteValue; the minimum keeps resize from
        // adding zeros.
        raw.resize(size_t(std::min<int64_t>(int64_t(raw.size()), data->ValueLength)));
        a.data = EncodeBase64Lines(raw.data(), raw.size());
      }
    }
    attachments.push_back(std::move(a));
  }

  const bool singlePart = bodies.size() < 2;
  const bool mixed = !attachments.empty();
  // A boundary that no part contains.
  std::string outer, inner;
  // Looking for `outer` is enough, as `inner` contains it. The attachments need no search: Base64
  // has no underscore.
  for (;;) {
    outer = RandomBoundary();
    inner = "=_NextPart_" + outer;
    bool clash = false;
    for (const MimeBody& b : bodies) clash = clash || b.content.find(outer) != std::string::npos;
    if (!clash) break;
  }
  const bool bounded = !singlePart || mixed;
  // With one level of parts the bodies use the outer boundary. The inner one serves several bodies
  // together with attachments, where the bodies form a set nested in the mixed one.
  if (singlePart || !mixed) inner = outer;

  std::string out;
  auto line = [&](const std::string& text = {}) {
    out += text;
    out += "\r\n";
  };
  if (std::u16string from = GetSenderName(); !from.empty()) line("From: " + EncodeAddress(from));
  if (std::string to = RecipientsHeader(*this); !to.empty()) line("To: " + to);
  line("Subject: " + EncodeHeaderText(GetSubject()));
  line("Date: " + Utf8(FormatRFC822Date(GetMessageDate())));
  // An identifier that is no "<left@right>" is left out.
  if (std::string id = EncodeHeaderText(GetMessageID());
      id.size() > 2 && id.front() == '<' && id.back() == '>' && id.find_first_of(" \t<>", 1) == id.size() - 1)
    line("Message-ID: " + id);
  line("MIME-Version: 1.0");
  if (!singlePart && !mixed) {
    line("Content-Type: multipart/alternative; boundary=\"" + outer + "\"");
  } else if (!mixed) {
    // A message without a body is declared as empty plain text.
    const char* type = bodies.empty() ? "text/plain" : bodies.front().type;
    line(std::string("Content-Type: ") + type + ";");
    line("              charset=\"utf-8\"");
  } else {
    line("Content-Type: multipart/mixed; boundary=\"" + outer + "\"");
  }
  // With boundaries the parts name their own encodings, and the message as a whole is 7bit. A lone
  // body has no part header, so its encoding must stand here.
  line("Content-Transfer-Encoding: " + std::string(bounded || bodies.empty() ? "7bit" : bodies.front().encoding));
  // The header counts the other way round from the enum: mpHighest (4) gives 1, mpNormal (2) gives
  // 3 and mpLowest (0) gives 5.
  line("X-Priority: " + std::to_string(5 - int(GetPriority())));
  line("X-Mailer: " + EncodeHeaderText(MsgGeneratorText()));
  if (PropOwner()) {
    if (std::u16string warning = GetPropertyAsString(0x8003001F, false, false); !warning.empty())
      line("X-Authentication-Warning: " + EncodeHeaderText(warning));
  }
  // Opens the nested set as the first part of the mixed one; the bodies that follow are separated
  // by `inner`.
  if (!singlePart && mixed) {
    line();
    line("--" + outer);
    line("Content-Type: multipart/alternative;");
    line("    \tboundary=\"" + inner + "\"");
  }
  for (const MimeBody& body : bodies) {
    // For a lone body this empty line ends the message header. Between parts it closes the content
    // before the next boundary, which must start on a line of its own.
    line();
    if (bounded) {
      line("--" + inner);
      line(std::string("Content-Type: ") + body.type + "; charset=\"utf-8\"");
      line("Content-Transfer-Encoding: " + body.encoding);
      line();
    }
    out += body.content;
  }
  // The nested set must be closed before the first attachment, or the attachments would count as
  // alternatives of the body.
  if (!singlePart && mixed) {
    line();
    line("--" + inner + "--");
  }
  for (const Attachment& a : attachments) {
    line();
    line("--" + outer);
    line("Content-Type: " + EncodeHeaderText(a.type) + HeaderParameter("name", a.name));
    if (!a.contentId.empty()) line("Content-ID: <" + EncodeHeaderText(a.contentId) + ">");
    if (!a.fileName.empty()) line("Content-Disposition: attachment" + HeaderParameter("filename", a.fileName));
    line("Content-Transfer-Encoding: base64");
    line();
    if (!a.data.empty()) line(a.data);
    line();
  }
  // The closing boundary, with "--" at both ends, tells a reader that no part follows.
  if (bounded) line("--" + outer + "--");
  stream.WriteBuffer(out.data(), int64_t(out.size()));
}

void TMSGProperties::SaveToEMLFile(const std::string& fileName, bool saveAllProperties) const {
  TMemoryStream bytes;
  SaveToEMLStream(bytes, saveAllProperties);
  ReplaceFile(fileName, bytes.Memory(), size_t(bytes.Size()));
}

// ---- Text, HTML, XML ----

namespace {

// The level starts at 1, which gives no indent. A lower one would turn into a huge count in the
// cast to size_t.
void TextRows(const TMSGProperties& properties, int level, Lines& out) {
  for (int i = 0; i < properties.Count(); ++i) {
    const TMSGProperty& p = properties.Items(i);
    out.Line(std::u16string(size_t(2 * (level - 1)), u' ') + Ascii(CategoryName(p.GetCategory())) + u"\t0x" +
             Hex8(p.TagID) + u"\t\"" + p.AsString() + u"\"");
    TextRows(p.SubProperties(), level + 1, out);
  }
}

void HtmlRows(const TMSGProperties& properties, int level, Lines& out) {
  const std::u16string pad(size_t(2 * level), u' ');
  for (int i = 0; i < properties.Count(); ++i) {
    const TMSGProperty& p = properties.Items(i);
    out.Line(pad + u"<tr>");
    out.Line(pad + u"  <td>" + Ascii(CategoryName(p.GetCategory())) + u"</td>");
    out.Line(pad + u"  <td>0x" + Hex8(p.TagID) + u"</td>");
    out.Line(pad + u"  <td>" + EscapeMarkup(p.AsString(), true) + u"</td>");
    out.Line(pad + u"</tr>");
    if (p.SubProperties().Count() > 0) {
      out.Line(pad + u"<tr>");
      out.Line(pad + u"  <td colspan=\"3\">");
      out.Line(pad + u"    <table border=\"1\">");
      // The nested table's tag stands 4 blanks further in, so its rows go 6 further in, which is 3
      // levels of 2 blanks.
      HtmlRows(p.SubProperties(), level + 3, out);
      out.Line(pad + u"    </table>");
      out.Line(pad + u"  </td>");
      out.Line(pad + u"</tr>");
    }
  }
}

// Characters that XML 1.0 cannot hold at all are dropped; other controls
// are shown as "%XX" as in the markup escaping.
std::u16string XmlText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A complete surrogate pair is copied as two units here, before the next branch drops halves
    // that stand alone.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      out += c;
      out += text[++i];
    } else if ((c >= 0xD800 && c < 0xE000) || c == 0xFFFE || c == 0xFFFF) {
      continue;
    } else if (c < 32 && c != 9 && c != 10 && c != 13) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%%%02X", unsigned(c));
      out += Ascii(hex);
    } else {
      out += c;
    }
  }
  return out;
}

void XmlRows(const TMSGProperties& properties, int level, ktv::TdxXmlWriter& xml) {
  const std::u16string pad(size_t(2 * level), u' ');
  for (int i = 0; i < properties.Count(); ++i) {
    const TMSGProperty& p = properties.Items(i);
    xml.WriteRaw(u"\r\n" + pad);
    xml.WriteStartElement(u"PROPERTY");
    // Must follow the start of the element directly: the raw line break after it is content, and
    // an attribute cannot come after content.
    xml.WriteAttributeString(u"TAGID", u"0x" + Hex8(p.TagID));
    xml.WriteRaw(u"\r\n" + pad);
    xml.WriteElementString(u"CATEGORY", Ascii(CategoryName(p.GetCategory())));
    xml.WriteRaw(u"\r\n" + pad);
    xml.WriteElementString(u"VALUE", XmlText(p.AsString()));
    // Without sub-properties the SUBPROPERTIES element is left out rather than written empty.
    if (p.SubProperties().Count() > 0) {
      xml.WriteRaw(u"\r\n" + pad);
      xml.WriteStartElement(u"SUBPROPERTIES");
      XmlRows(p.SubProperties(), level + 1, xml);
      xml.WriteRaw(u"\r\n" + pad);
      xml.WriteEndElement();
    }
    xml.WriteRaw(u"\r\n" + pad);
    xml.WriteEndElement();
  }
}

}  // namespace

void TMSGProperties::SaveToTextFile(const std::string& fileName, bool saveAllProperties) const {
  Lines out;
  out.Line(MsgGeneratorText());
  out.Line();
  out.Line(u"From: " + GetSenderName());
  // A date of 0 stands for a missing one, so the line is left out.
  if (const double date = GetMessageDate(); date != 0) out.Line(u"Sent: " + SentText(date));
  out.Line(u"To: " + GetRecipientName());
  out.Line(u"Subject: " + GetSubject());
  out.Line(u"Body: " + GetBody());
  if (saveAllProperties) {
    out.Line(u"Properties:");
    out.Line();
    out.Line(u"Category\tTagID\tValue");
    TextRows(*this, 1, out);
  }
  ReplaceFile(fileName, out.out);
}

// There are two routes. When the listing is not wanted and the message has an HTML body, that page
// is kept and the header block inserted; otherwise a page is built around the plain body, with the
// property table when asked for.
void TMSGProperties::SaveToHTMLFile(const std::string& fileName, bool saveAllProperties) const {
  std::u16string head = u"<p><b>From:</b> " + EscapeMarkup(GetSenderName(), true) + u"</p>\r\n";
  if (const double date = GetMessageDate(); date != 0) head += u"<p><b>Sent:</b> " + SentText(date) + u"</p>\r\n";
  head += u"<p><b>To:</b> " + EscapeMarkup(GetRecipientName(), true) + u"</p>\r\n";
  head += u"<p><b>Subject:</b> " + EscapeMarkup(GetSubject(), true) + u"</p>\r\n";
  // The last paragraph stays open here. The built page puts the plain body into it and then closes
  // it.
  head += u"<p><b>Body:</b><br> ";
  Lines out;
  // Searched by identifier alone, so an HTML body counts whether it is stored as text or as bytes.
  if (!saveAllProperties && GetPropertyByTag(0x10130000, true, false)) {
    // The header block goes right after the page's body tag; the page
    // declares the charset of the bytes written.
    std::u16string page = GetHTMLBody();
    // Changes A to Z one for one and keeps the length, so a position found in the lowered copy is
    // valid in the page too.
    auto lowered = [&] {
      std::u16string lower = page;
      for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
      return lower;
    };
    const std::u16string meta = u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    std::u16string lower = lowered();
    const size_t body = lower.find(u"<body");
    // A missing body tag and one without its ">" both end in npos, so the one test below covers
    // both, and the text is wrapped in a page of its own.
    const size_t close = body == std::u16string::npos ? body : lower.find(u'>', body);
    if (close == std::u16string::npos) {
      page = u"<html><head>" + meta + u"</head><body>" + head + page + u"</body></html>";
    } else {
      page.insert(close + 1, head);
      // The inserted block has moved what follows the body tag, so the lowered copy must be made
      // again before the next search.
      lower = lowered();
      if (const size_t at = lower.find(u"charset="); at != std::u16string::npos) {
        // Starts behind the 8 characters of "charset=" and runs to the first character that cannot
        // belong to the name: "charset=iso-8859-1" becomes "charset=utf-8".
        size_t end = at + 8;
        while (end < lower.size() && (lower[end] == u'"' || lower[end] == u'\'')) ++end;
        while (end < lower.size() && ((lower[end] >= u'a' && lower[end] <= u'z') ||
                                      (lower[end] >= u'0' && lower[end] <= u'9') || lower[end] == u'-' ||
                                      lower[end] == u'_'))
          ++end;
        page.replace(at, end - at, u"charset=utf-8");
      } else if (const size_t at = lower.find(u"<head>"); at != std::u16string::npos) {
        // Behind the 6 characters of "<head>", so the declaration comes first in the head.
        page.insert(at + 6, meta);
      } else {
        // The position of the body tag still holds, because the header block was inserted behind
        // it; the new head goes in front of the tag.
        page.insert(body, u"<head>" + meta + u"</head>");
      }
    }
    out.Line(page);
    ReplaceFile(fileName, out.out);
    return;
  }
  out.Line(u"<html>");
  out.Line(u"<head>");
  out.Line(u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  out.Line(u"<meta name=\"GENERATOR\" content=\"" + EscapeMarkup(MsgGeneratorText(), true) + u"\">");
  out.Line(u"<title>" + EscapeMarkup(MsgGeneratorText(), true) + u"</title>");
  out.Line(u"</head>");
  out.Line();
  out.Line(u"<body>");
  out.Line();
  out.Line(head + EscapeMarkup(GetBody(), true) + u"</p>");
  if (saveAllProperties) {
    out.Line(u"<p><b>Properties:</b></p>");
    out.Line(u"<table border=\"1\">");
    out.Line(u"  <tr>");
    out.Line(u"    <td>Category</td><td>TagID</td><td>Value</td>");
    out.Line(u"  </tr>");
    HtmlRows(*this, 1, out);
    out.Line(u"</table>");
  }
  out.Line();
  out.Line(u"<p>" + EscapeMarkup(MsgGeneratorText(), true) + u"</p>");
  out.Line(u"</body>");
  out.Line(u"</html>");
  ReplaceFile(fileName, out.out);
}

void TMSGProperties::SaveToXMLFile(const std::string& fileName, bool saveAllProperties) const {
  std::u16string text;
  ktv::TdxXmlWriterSettings settings;
  // The writer fills a UTF-16 string, while the file is UTF-8. The declaration is therefore left
  // out here and put in front of the converted bytes at the end.
  settings.OmitXmlDeclaration = true;
  settings.ConformanceLevel = ktv::TdxXmlConformanceLevel::Fragment;
  {
    auto xml = ktv::TdxXmlWriter::Create(&text, &settings);
    xml->WriteComment(u" " + XmlText(MsgGeneratorText()) + u" ");
    xml->WriteRaw(u"\r\n");
    xml->WriteStartElement(u"DATAPACKET");
    xml->WriteAttributeString(u"Version", u"2.0");
    xml->WriteRaw(u"\r\n");
    xml->WriteStartElement(u"MESSAGE");
    xml->WriteRaw(u"\r\n");
    xml->WriteStartElement(u"GENERAL");
    const std::pair<const char16_t*, std::u16string> fields[] = {
        {u"FROM", GetSenderName()}, {u"TO", GetRecipientName()}, {u"SUBJECT", GetSubject()}, {u"BODY", GetBody()}};
    for (const auto& [name, value] : fields) {
      xml->WriteRaw(u"\r\n  ");
      xml->WriteElementString(name, XmlText(value));
    }
    xml->WriteRaw(u"\r\n");
    xml->WriteEndElement();
    if (saveAllProperties) {
      xml->WriteRaw(u"\r\n");
      xml->WriteStartElement(u"PROPERTIES");
      XmlRows(*this, 1, *xml);
      xml->WriteRaw(u"\r\n");
      xml->WriteEndElement();
    }
    xml->WriteRaw(u"\r\n");
    xml->WriteEndElement();
    xml->WriteEndElement();
    // The text is read after this block, so the writer's output has to be complete in it by then.
    xml->Flush();
  }
  const std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + Utf8(text) + "\r\n";
  ReplaceFile(fileName, bytes);
}
