/*
 * Turns the tagged values of a mail message into typed C++ values and answers questions about
 * them, such as subject, sender, date and attachments. A tag and a byte count come in through
 * ApplyValueTag; the type in the tag's low half chooses how ApplyValue reads the stream.
 * Properties form a tree: a collection owns its properties and a property owns a sub-collection,
 * all pointing back to one message. That message supplies what they share, the code page for 8-bit
 * text and the kept source for large binary values. The getters search the tree by tag when asked,
 * so they reflect whatever has been loaded so far.
 */
#include "formats/mail/MapiProperties.h"

#include "formats/common/ByteReader.h"
#include "formats/common/CivilDate.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/common/WindowStream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/mail/CompressedRtf.h"
#include "formats/mail/MapiTagNames.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <ctime>
#include <filesystem>

namespace {

// A tag has the identifier in its high 16 bits and the type in its low 16: 0x1000001F is
// identifier 0x1000 with type 0x001F. kIdAttachData is an identifier alone and has to be shifted
// left by 16 before it can be used in a tag search.
constexpr uint32_t kTagBodyW = 0x1000001F;
constexpr uint32_t kTagBody = 0x1000001E;
constexpr uint32_t kTagRtfCompressed = 0x10090102;
constexpr uint32_t kTagBodyHtmlA = 0x1013001E;
constexpr uint16_t kIdAttachData = 0x3701;
constexpr size_t kCopyChunk = 1 << 20;

// Widens byte by byte, so the text must be plain ASCII; a byte from 0x80 up would not become the
// character it stands for in any code page.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string AnsiText(const std::vector<uint8_t>& bytes) {
  return TdxEncoding::ANSI()->GetString(bytes.data(), bytes.size());
}

// At most `count` bytes from the stream's position, never more than it holds.
std::vector<uint8_t> ReadUpTo(TStream& stream, int64_t count) {
  // A count taken from a damaged file may be negative or huge. Capping it by what is left before
  // the allocation keeps the buffer no larger than the stream; a position past the end counts as
  // nothing left.
  const int64_t left = std::max<int64_t>(0, stream.Size() - stream.Position());
  std::vector<uint8_t> bytes(size_t(std::clamp<int64_t>(count, 0, left)));
  const int64_t got = bytes.empty() ? 0 : stream.Read(bytes.data(), int64_t(bytes.size()));
  // A short or failed read shrinks the result, so its size tells how many bytes really came.
  bytes.resize(size_t(std::max<int64_t>(0, got)));
  return bytes;
}

uint64_t ReadFixed(TStream& stream, int size) { return MsgReadFixed(stream, size); }

// Ticks are 100 ns steps since 1601. For 116444736000000000 ticks the seconds come to 0, which
// gives the serial day of 1970-01-01 plus the local offset. The offset is the one in force at that
// moment, so summer and winter dates can differ by an hour; when localtime_r fails the time stays
// in UTC.
double FileTimeToLocalDays(uint64_t ticks) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const int64_t seconds = int64_t(ticks / 10000000) - kSecondsFrom1601To1970;
  const double fraction = double(ticks % 10000000) / 1e7;
  std::tm local{};
  const std::time_t t = std::time_t(seconds);
  const long offset = localtime_r(&t, &local) ? local.tm_gmtoff : 0;
  return double(ktv::date::kUnixEpochSerial) + (double(seconds + offset) + fraction) / 86400.0;
}

// The first three groups are stored low byte first and are therefore printed reversed; the last
// eight bytes keep their order. Bytes 00 to 0F give {03020100-0504-0706-0809-0A0B0C0D0E0F}. That
// is 38 characters and a zero, which fit the 40 of the buffer.
std::u16string GuidText(const uint8_t* g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return Ascii(text);
}

// Control characters count as blanks too, as everything up to the space is cut; a text of blanks
// alone becomes empty.
std::u16string Trimmed(const std::u16string& text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] <= u' ') ++b;
  while (e > b && text[e - 1] <= u' ') --e;
  return text.substr(b, e - b);
}

std::u16string Decimal(int64_t value) { return Ascii(std::to_string(value)); }

// Fifteen digits hide the rounding of binary fractions: 0.1 prints as 0.1, where seventeen digits
// would show 0.10000000000000001.
std::u16string FloatText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return Ascii(text);
}

std::u16string DateText(double days) {
  // Beyond the years 0 to 9999 a date is shown as its number.
  if (!(days > -693593.0 && days < 2958466.0)) return FloatText(days);
  int y = 0, m = 0, d = 0;
  // Rounding down, not toward zero, keeps the time of day positive before day 0: -1.25 splits into
  // day -2 and 0.75, which is 18:00:00.
  const double whole = std::floor(days);
  ktv::date::CivilFromSerial(int64_t(whole), y, m, d);
  const int64_t second = std::llround((days - whole) * 86400.0);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, int(second / 3600 % 24),
                int(second / 60 % 60), int(second % 60));
  return Ascii(text);
}

// The reader is created on first use and handed out by reference, so that SetMailProgramReader can
// replace it in place. The built-in one returns an empty name when the registry key cannot be
// opened.
TMailProgramReader& MailProgramReader() {
  static TMailProgramReader reader = [] {
    TRegistry registry;
    registry.SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly(QStringLiteral("Software\\Clients\\Mail"))) return std::u16string();
    return registry.ReadString(QString()).toStdU16String();
  };
  return reader;
}

// The MAPI library that expands compressed RTF for the mail program of
// that name does not exist here: its result is always empty.
std::vector<uint8_t> ExpandRTFWithMAPI(const std::vector<uint8_t>&) { return {}; }

}  // namespace

// Reads a little-endian number without a sign: size 2 with the bytes 34 12 gives 0x1234. Callers
// narrow the result to a signed type where the sign matters. A size outside 0 to 8 is clamped,
// since the buffer has eight bytes.
uint64_t MsgReadFixed(TStream& stream, int size) {
  // What the stream cannot fill stays zero: the missing high bytes.
  uint8_t bytes[8] = {};
  const int count = std::clamp(size, 0, 8);
  stream.Read(bytes, count);
  return ByteReader(bytes, 8).U64LE();
}

// 0 stands for a type without a fixed size as well as for one not listed here. ApplyValue and
// AddTypedValue take the result as the value's length.
int MapiTypeSize(uint16_t type) {
  switch (type) {
    case 0x0002: case 0x000B: return 2;
    case 0x0003: case 0x0004: case 0x000A: return 4;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: return 8;
    case 0x0048: return 16;
    default: return 0;
  }
}

// ---- Values ----

std::vector<uint8_t> TMSGBytes::Bytes() const {
  // The bytes are either held in memory or are a range of a source stream. The source is shared
  // and its position may have moved since, so each read seeks to the offset first.
  if (!source_) return bytes_;
  source_->SetPosition(offset_);
  return ReadUpTo(*source_, size_);
}

void TMSGBytes::WriteTo(TStream& target, int64_t count) const {
  count = std::min(count, Size());
  if (count <= 0) return;
  if (!source_) {
    target.WriteBuffer(bytes_.data(), count);
    return;
  }
  // Copying through a buffer of at most 1 MiB lets a large attachment left in its source file be
  // saved without holding it in memory whole.
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(count, kCopyChunk)));
  source_->SetPosition(offset_);
  while (count > 0) {
    const int64_t want = std::min<int64_t>(count, int64_t(chunk.size()));
    const int64_t got = source_->Read(chunk.data(), want);
    // A source that ends early ends the copy without an exception, so the target may receive fewer
    // bytes than asked for.
    if (got <= 0) break;
    target.WriteBuffer(chunk.data(), got);
    count -= got;
  }
}

std::u16string MsgValueToString(const TMSGValue& value) {
  struct Visitor {
    std::u16string operator()(std::monostate) const { return {}; }
    std::u16string operator()(int64_t v) const { return Decimal(v); }
    std::u16string operator()(double v) const { return FloatText(v); }
    // Currency is a whole number of ten-thousandths: 12345 prints as 1.2345.
    std::u16string operator()(TMSGCurrency v) const { return FloatText(double(v.tenThousandths) / 10000.0); }
    std::u16string operator()(bool v) const { return v ? u"True" : u"False"; }
    std::u16string operator()(TMSGDateTime v) const { return DateText(v.days); }
    std::u16string operator()(const std::u16string& v) const { return v; }
    // No message is known here, so the bytes are read as ANSI. TMSGProperty::AsString takes 8-bit
    // text types out beforehand to honour the message's code page.
    std::u16string operator()(const TMSGBytes& v) const { return AnsiText(v.Bytes()); }
  };
  return std::visit(Visitor{}, value);
}

bool MsgValueIsEmpty(const TMSGValue& value) { return std::holds_alternative<std::monostate>(value); }

namespace {

// These are the types whose text ApplyValue leaves as undecoded bytes; the two lists have to
// agree, or such text would be shown without regard to the code page.
bool IsEightBitTextType(uint16_t type) { return type == 0x001E || type == 0x101E || type == 0x8008 || type == 0x8013; }

// Checks the lead and continuation bytes of each character. An ANSI text with E9 before a space
// fails, because E9 announces three bytes and 20 is no continuation; a character cut off at the
// end fails too. C0 and C1 are refused since they could only encode ASCII in two bytes. Empty
// input passes.
bool IsUtf8(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = bytes[i];
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > bytes.size() || (n == 2 && b < 0xC2)) return false;
    for (size_t k = 1; k < n; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The encoding of a message's 8-bit texts: its code page when that is one
// of single or multi-byte text (not UTF-16 or UTF-32), else ANSI.  Texts
// that are not UTF-8 where the message says UTF-8 were written in ANSI.
std::u16string MessageText(const TSMMessage* owner, const std::vector<uint8_t>& bytes) {
  const int32_t codePage = owner ? owner->Properties().GetCodePage() : 0;
  const bool usable = codePage > 0 && codePage != 42 && codePage != 1200 && codePage != 1201 &&
                      codePage != 12000 && codePage != 12001;
  // A code page that GetEncoding rejects with an exception leaves this null, and the ANSI fallback
  // below takes over, so an odd code page does not stop the text from being shown.
  const TEncoding* encoding = nullptr;
  try {
    if (usable) encoding = TdxEncoding::GetEncoding(uint32_t(codePage));
  } catch (const std::exception&) {
  }
  if (!encoding || (codePage == 65001 && !IsUtf8(bytes))) encoding = TdxEncoding::ANSI();
  return encoding->GetString(bytes.data(), bytes.size());
}

}  // namespace

// 8-bit text is decoded when asked for, not when loaded, because the code page is itself a
// property and may come later in the file than the text.
std::u16string TMSGProperty::AsString() const {
  const auto* bytes = std::get_if<TMSGBytes>(&Value);
  if (!bytes || !IsEightBitTextType(PropertyType())) return MsgValueToString(Value);
  return MessageText(collection_ ? collection_->PropOwner() : nullptr, bytes->Bytes());
}

// ---- TMSGProperty ----

TMSGProperty::TMSGProperty(TMSGProperties* collection)
    : collection_(collection),
      subProperties_(std::make_unique<TMSGProperties>(collection ? collection->PropOwner() : nullptr, this)) {}

TMSGProperty::~TMSGProperty() = default;

// Copies the whole subtree but leaves collection_ alone, so the copy belongs to its new message
// and its 8-bit text is decoded with that message's code page.
void TMSGProperty::Assign(const TMSGProperty& source) {
  TagID = source.TagID;
  Value = source.Value;
  ValueLength = source.ValueLength;
  subProperties_->Assign(source.SubProperties());
}

TMSGPropertyCategory TMSGProperty::GetCategory() const {
  struct Range {
    uint16_t last;
    TMSGPropertyCategory category;
  };
  // Each row gives the last identifier of a range that begins just after the row above, and the
  // first row that reaches the identifier wins, so the rows must stay in ascending order. 0x3701
  // is above 0x36FF and within 0x38FF, hence an attachment. 0xFFFF lies beyond the last row and
  // comes out as general.
  static constexpr Range kRanges[] = {
      {0x0000, mpcGeneral},          {0x0BFF, mpcEnvelope},
      {0x0DFF, mpcRecipient},        {0x0FFF, mpcNonTransmittable},
      {0x33FF, mpcMessage},          {0x35FF, mpcMessageStore},
      {0x36FF, mpcFolderABContainer}, {0x38FF, mpcAttachment},
      {0x39FF, mpcAddressBook},      {0x3BFF, mpcUser},
      {0x3CFF, mpcDistributionList}, {0x3DFF, mpcProfile},
      {0x3FFF, mpcStatus},           {0x57FF, mpcTransportEnvelope},
      {0x5FFF, mpcTransportRecipient}, {0x65FF, mpcUserNonTransmittable},
      {0x67FF, mpcProviderNonTransmittable}, {0x7BFF, mpcMessageClassContent},
      {0x7FFF, mpcMessageClassNonTransmittable}, {0xFFFE, mpcUserProperty},
  };
  const uint16_t id = Identifier();
  for (const Range& range : kRanges)
    if (id <= range.last) return range.category;
  return mpcGeneral;
}

std::u16string TMSGProperty::GetName(bool includeCaption, bool mapiAlways) const {
  // A property with sub-properties is a group and is titled by its own value, for instance
  // "attach_version" for one made by AddAttachmentFile. Without sub-properties, or with
  // mapiAlways, the name comes from the tag table, and is empty for an identifier the table lacks.
  if (mapiAlways || SubProperties().Count() == 0) {
    const TMapiTagName* row = FindTagName(Identifier());
    if (!row) return {};
    std::u16string name = Ascii(row->name);
    if (includeCaption) name += u" (" + Ascii(row->description) + u")";
    return name;
  }
  if (!MsgValueIsEmpty(Value)) return AsString();
  return TagID == 0 ? u"Properties" : u"";
}

void TMSGProperty::ApplyValueTag(uint32_t tagID, TStream& stream, int64_t brLen) {
  // The tag has to be set first, since ApplyValue picks the format mark and the way of reading
  // from it.
  TagID = tagID;
  ApplyValue(stream, brLen);
}

void TMSGProperty::MarkMessageFormat() {
  if (!collection_) return;
  // Plain text counts only while no format is known, whereas RTF and HTML replace what is there.
  // RTF followed by plain text stays RTF; of RTF and HTML the later one wins.
  if ((TagID == kTagBodyW || TagID == kTagBody) && collection_->MessageFormat == mfUnknown)
    collection_->MessageFormat = mfText;
  else if (TagID == kTagRtfCompressed)
    collection_->MessageFormat = mfRTF;
  else if (TagID == kTagBodyHtmlA)
    collection_->MessageFormat = mfHTML;
}

// The whole stored value is read, so the stream stands after it whatever
// the expansion does; an empty expansion leaves the raw bytes as the value.
bool TMSGProperty::ExpandCompressedRtfValue(TStream& stream, int64_t brLen) {
  std::vector<uint8_t> stored = ReadUpTo(stream, brLen);
  std::vector<uint8_t> expanded;
  int64_t length = 0;
  if (DefaultMailProgram() == u"Microsoft Outlook") {
    expanded = ExpandRTFWithMAPI(stored);
    length = int64_t(expanded.size());
  } else {
    TCompressedRtfHeader header;
    expanded = DecompressRtf(stored.data(), stored.size(), &header);
    // Each expanded byte becomes a two-byte character, so a header that declares 100 raw bytes
    // gives a length of 200.
    length = int64_t(header.rawSize) * 2;
  }
  if (expanded.empty()) {
    Value = TMSGBytes(std::move(stored));
    ValueLength = brLen;
    return false;
  }
  // One character per byte.
  Value = std::u16string(expanded.begin(), expanded.end());
  ValueLength = length;
  return true;
}

void TMSGProperty::ApplyValue(TStream& stream, int64_t brLen) {
  MarkMessageFormat();
  if (TagID == kTagRtfCompressed) {
    ExpandCompressedRtfValue(stream, brLen);
    return;
  }
  const uint16_t type = PropertyType();
  const int size = MapiTypeSize(type);
  // A stored length of 0 is replaced by the size of the type, so a 0x0003 value still reports 4.
  // The reads below go by the type's own width, not by brLen.
  const int64_t fixedLength = brLen ? brLen : size;
  switch (type) {
    // The narrowing cast restores the sign: the bytes FF FF become -1, not 65535.
    case 0x0002: Value = int64_t(int16_t(ReadFixed(stream, 2))); break;
    case 0x0003:
    case 0x000A: Value = int64_t(int32_t(ReadFixed(stream, 4))); break;
    case 0x0004: {
      const uint32_t bits = uint32_t(ReadFixed(stream, 4));
      float f;
      std::memcpy(&f, &bits, 4);
      Value = double(f);
      break;
    }
    case 0x0005:
    case 0x0007: {
      const uint64_t bits = ReadFixed(stream, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      if (type == 0x0005) Value = d;
      else Value = TMSGDateTime{d};
      break;
    }
    case 0x0006: Value = TMSGCurrency{int64_t(ReadFixed(stream, 8))}; break;
    case 0x000B: Value = ReadFixed(stream, 2) != 0; break;
    case 0x0014: Value = double(int64_t(ReadFixed(stream, 8))); break;
    case 0x0040: Value = TMSGDateTime{FileTimeToLocalDays(ReadFixed(stream, 8))}; break;
    case 0x0048: {
      uint8_t g[16] = {};
      stream.Read(g, 16);
      Value = GuidText(g);
      break;
    }
    case 0x000D:
    case 0x0102: {
      // A large value is left in the file and only its range is remembered. That works only if the
      // stream is a window directly on the source the message keeps, because the offset is counted
      // in that source: a window starting at 4096 and standing at 100 gives 4196. Otherwise the
      // bytes are read into memory.
      const TSMMessage* owner = collection_ ? collection_->PropOwner() : nullptr;
      auto* window = dynamic_cast<TWindowStream*>(&stream);
      if (owner && window && owner->KeptSource() && &window->Base() == owner->KeptSource().get() &&
          brLen > TSMMessage::kKeepInFileAbove) {
        const int64_t at = window->Position();
        // The stored length may reach past the window; the range must not run on into data behind
        // it.
        const int64_t count = std::min<int64_t>(brLen, window->Size() - at);
        Value = TMSGBytes(owner->KeptSource(), window->Start() + at, count);
        // The bytes were not read, so the window is moved over them to stand where reading would
        // have left it.
        window->Seek(count, TSeekOrigin::soCurrent);
      } else {
        Value = TMSGBytes(ReadUpTo(stream, brLen));
      }
      ValueLength = brLen;
      return;
    }
    case 0x001E:
    case 0x101E:
    case 0x8008:
    case 0x8013: {
      std::vector<uint8_t> bytes = ReadUpTo(stream, brLen);
      int64_t length = brLen;
      // One terminating zero is dropped and not counted: "Hi" stored with its zero in 3 bytes
      // gives 2 bytes and the length 2.
      if (!bytes.empty() && bytes.back() == 0) {
        bytes.pop_back();
        --length;
      }
      Value = TMSGBytes(std::move(bytes));
      ValueLength = length;
      return;
    }
    case 0x001F:
    case 0x101F: {
      const std::vector<uint8_t> bytes = ReadUpTo(stream, brLen);
      // An odd last byte is ignored, so 7 bytes give 3 characters. The length stays in bytes: "Hi"
      // with its zero takes 6 and is recorded as 4.
      std::u16string text(bytes.size() / 2, u'\0');
      ByteReader reader(bytes);
      for (char16_t& c : text) c = reader.U16LE();
      // A stored terminating zero is no part of the text, as in 8-bit text.
      int64_t length = brLen;
      if (!text.empty() && text.back() == 0) {
        text.pop_back();
        length = std::max<int64_t>(0, length - 2);
      }
      Value = std::move(text);
      ValueLength = length;
      return;
    }
    default:
      // A type not listed reads nothing from the stream. Its value is an empty text, which
      // MsgValueIsEmpty does not count as empty, since that asks for no value at all.
      Value = std::u16string();
      ValueLength = brLen;
      return;
  }
  // Only the fixed-width types get here; the others have set their length and returned.
  ValueLength = fixedLength;
}

// ---- Attachment items ----

const TMSGProperty* TMSGProperty::AttachmentData() const {
  if (Identifier() == kIdAttachData) return this;
  // The search ignores the type half of the tag, so data stored as 0x3701000D and as 0x37010102
  // are both found.
  return SubProperties().GetPropertyByTag(uint32_t(kIdAttachData) << 16, true, !SubProperties().IsMainProperties());
}

// The first text of the identifier (any type, top level) that is not
// blank; a name ends at its terminating zero.
std::u16string TMSGProperty::AttachmentText(uint16_t id, bool blankIsEmpty) const {
  const TMSGProperties& sub = SubProperties();
  for (int i = 0; i < sub.Count(); ++i) {
    const TMSGProperty& p = sub.Items(i);
    if (p.Identifier() != id) continue;
    std::u16string text = p.AsString();
    while (!text.empty() && text.back() == 0) text.pop_back();
    // Blanks only decide whether a text is passed over; the text returned keeps them. Without
    // blankIsEmpty a name made of spaces is accepted.
    if (!(blankIsEmpty ? Trimmed(text) : text).empty()) return text;
  }
  return {};
}

std::u16string TMSGProperty::GetAttachmentFileName(int index) const {
  // 0x3707 is preferred to 0x3704. When neither has a usable text the name is made from the index,
  // counted from 1: index 0 gives "Attachment 1".
  for (uint16_t id : {uint16_t(0x3707), uint16_t(0x3704)})
    if (std::u16string text = AttachmentText(id, true); !text.empty()) return text;
  return u"Attachment " + Decimal(index + 1);
}

std::u16string TMSGProperty::GetAttachmentName(int index) const {
  if (std::u16string text = AttachmentText(0x3001, false); !text.empty()) return text;
  return GetAttachmentFileName(index);
}

int64_t TMSGProperty::GetAttachmentFileSize(int) const {
  // The size property is used only if it holds an integer; otherwise the length of the object data
  // is taken, and 0 if there is none. Only direct sub-properties are looked at, so the size of
  // something nested deeper is not picked up.
  if (const TMSGProperty* size = SubProperties().GetPropertyByTag(0x0E200003, false, false))
    if (const auto* value = std::get_if<int64_t>(&size->Value)) return *value;
  if (const TMSGProperty* data = SubProperties().GetPropertyByTag(0x3701000D, false, false)) return data->ValueLength;
  return 0;
}

TMSGAttachmentKind TMSGProperty::AttachmentKind() const {
  const TMSGProperties& sub = SubProperties();
  // The tests for a message must come before the look at the data type: an attached message may
  // also keep its content under 0x3701000D and would otherwise be reported as an OLE object.
  if (sub.GetPropertyByTag(0x001A001E, false, true)) return akMessage;
  if (const TMSGProperty* object = sub.GetPropertyByTag(0x3701000D, false, true))
    if (object->SubProperties().GetPropertyByTag(0x001A0000, true, true)) return akMessage;
  const TMSGProperty* data = sub.GetPropertyByTag(uint32_t(kIdAttachData) << 16, true, true);
  if (!data) return akUnknown;
  if (data->TagID == 0x3701000D) return akOLEObject;
  if (data->TagID == 0x37010102) return akAttachment;
  return akUnknown;
}

// ---- TMSGProperties ----

TMSGProperties::TMSGProperties(TSMMessage* owner, TMSGProperty* parent) : owner_(owner), parent_(parent) {}
TMSGProperties::~TMSGProperties() = default;

TMSGProperty* TMSGProperties::GetProperty(int index) const {
  return index >= 0 && index < Count() ? items_[size_t(index)].get() : nullptr;
}

TMSGProperty& TMSGProperties::Add() {
  // The vector holds pointers, so a reference returned here stays valid when later additions make
  // it grow; Clear ends its life.
  items_.push_back(std::make_unique<TMSGProperty>(this));
  return *items_.back();
}

TMSGProperty& TMSGProperties::AddTypedValue(uint32_t tagID, const TMSGValue& value) {
  TMSGProperty& property = Add();
  property.TagID = tagID;
  property.Value = value;
  const uint16_t type = uint16_t(tagID & 0xFFFF);
  switch (type) {
    case 0x000D: case 0x001E: case 0x101E: case 0x8008: case 0x8013: case 0x001F: case 0x101F: case 0x0102:
      // The length is derived from the value given: characters for a UTF-16 text, bytes for
      // TMSGBytes, and the length of the printed form for anything else.
      if (const auto* text = std::get_if<std::u16string>(&value)) property.ValueLength = int64_t(text->size());
      else if (const auto* bytes = std::get_if<TMSGBytes>(&value)) property.ValueLength = bytes->Size();
      else property.ValueLength = int64_t(property.AsString().size());
      break;
    default: property.ValueLength = MapiTypeSize(type);
  }
  return property;
}

TMSGProperty& TMSGProperties::AddAttachmentFile(const std::string& fileName) {
  const std::filesystem::path path(fileName);
  const std::string name = path.filename().string();
  const std::string extension = path.extension().string();
  auto text = [](const std::string& s) { return TMSGValue(TMSGBytes(std::vector<uint8_t>(s.begin(), s.end()))); };
  // Identifier 0x3700 falls in the attachment range, so this group is what GetAttachmentCount
  // counts, while its details sit one level down. For /tmp/report.pdf the sub-properties hold
  // "report.pdf" twice, then the full path, then ".pdf" with its dot.
  TMSGProperty& attachment = AddTypedValue(0x37000000, text("attach_version"));
  TMSGProperties& sub = attachment.SubProperties();
  sub.AddTypedValue(0x3001001E, text(name));
  sub.AddTypedValue(0x3704001E, text(name));
  sub.AddTypedValue(0x370D001E, text(fileName));
  sub.AddTypedValue(0x3703001E, text(extension));
  TFileStream file(fileName, TFileStream::Mode::Read);
  // The content takes the same way as a loaded property, which sets its length to the file's size
  // and lets AttachmentData find it.
  sub.Add().ApplyValueTag(0x3701000D, file, file.Size());
  return attachment;
}

void TMSGProperties::Assign(const TMSGProperties& source) {
  // Assigning a collection to itself would otherwise clear the very items about to be copied.
  if (&source == this) return;
  Clear();
  MessageFormat = source.MessageFormat;
  for (const auto& item : source.items_) Add().Assign(*item);
}

void TMSGProperties::Clear() {
  items_.clear();
  MessageFormat = mfUnknown;
}

bool TMSGProperties::IsMainProperties() const { return owner_ && &owner_->Properties() == this; }

// Direct items are all tried before any sub-collection, so a property on this level wins over a
// nested one even if it comes later. Below that, one item's whole subtree is searched before the
// next item's. With withoutType, 0x10130000 matches 0x1013001E as well.
TMSGProperty* TMSGProperties::GetPropertyByTag(uint32_t tagID, bool withoutType, bool includeDetails) const {
  auto matches = [&](const TMSGProperty& p) { return withoutType ? (p.TagID >> 16) == (tagID >> 16) : p.TagID == tagID; };
  for (const auto& item : items_)
    if (matches(*item)) return item.get();
  if (!includeDetails) return nullptr;
  for (const auto& item : items_)
    if (TMSGProperty* found = item->SubProperties().GetPropertyByTag(tagID, withoutType, true)) return found;
  return nullptr;
}

std::u16string TMSGProperties::GetPropertyAsString(uint32_t tagID, bool withoutType, bool includeDetails) const {
  const TMSGProperty* property = GetPropertyByTag(tagID, withoutType, includeDetails);
  return property ? property->AsString() : std::u16string();
}

std::u16string TMSGProperties::FirstText(std::initializer_list<uint32_t> tags, bool withoutType) const {
  for (uint32_t tag : tags) {
    // In the message's main collection only its own level is searched, so the subject or body of
    // an attached message is not taken for that of the message. A tag with an empty text gives way
    // to the next in the list.
    std::u16string text = GetPropertyAsString(tag, withoutType, !IsMainProperties());
    if (!text.empty()) return text;
  }
  return {};
}

std::u16string TMSGProperties::GetSubject() const { return FirstText({0x0037001F, 0x0037001E, 0x0070001E}, false); }
std::u16string TMSGProperties::GetBody() const { return FirstText({0x1000001F, 0x1000001E}, false); }
std::u16string TMSGProperties::GetHTMLBody() const { return FirstText({0x10130000}, true); }
// Yields the expanded RTF text; if the expansion failed, the value is still the stored bytes and
// they come back read as ANSI.
std::u16string TMSGProperties::GetRTFBody() const { return FirstText({0x10090000}, true); }
std::u16string TMSGProperties::GetTransportHeader() const { return FirstText({0x007D001E, 0x007D001F}, false); }
std::u16string TMSGProperties::GetMessageID() const { return FirstText({0x10350000}, true); }
std::u16string TMSGProperties::GetSenderAddress() const { return FirstText({0x0065001E, 0x0065001F}, false); }
std::u16string TMSGProperties::GetCC() const {
  return FirstText({0x0073001E, 0x0073001F, 0x0E03001E, 0x0E03001F}, false);
}
std::u16string TMSGProperties::GetBCC() const {
  return FirstText({0x0072001E, 0x0072001F, 0x0E02001E, 0x0E02001F}, false);
}

namespace {

// A name with a space, dot, comma or colon is quoted: Help Desk is put in double quotes before the
// address, Helpdesk is not. If one part is missing the other is returned alone, without brackets.
std::u16string NameAndAddress(std::u16string name, const std::u16string& address) {
  if (address.empty()) return name;
  if (name.empty()) return address;
  if (name.find_first_of(u" .,:") != std::u16string::npos) name = u"\"" + name + u"\"";
  return name + u" <" + address + u">";
}

}  // namespace

std::u16string TMSGProperties::GetSenderName() const {
  return NameAndAddress(FirstText({0x0042001E, 0x0042001F}, false), GetSenderAddress());
}

std::u16string TMSGProperties::GetRecipientName() const {
  std::u16string name =
      NameAndAddress(FirstText({0x0044001E, 0x0044001F}, false), FirstText({0x0078001E, 0x0078001F}, false));
  // The 0x0E04 text is a last resort, used only when both name and address are empty.
  return name.empty() ? FirstText({0x0E04001E, 0x0E04001F}, false) : name;
}

double TMSGProperties::GetMessageDate() const {
  for (uint32_t tag : {0x00390040u, 0x004E0040u, 0x0E060040u, 0x00550040u, 0x00480040u, 0x30080040u, 0x30070040u,
                       0x000F0040u}) {
    // The first tag present decides, in the order listed. If its value is no date the result is 0,
    // the same as for no date at all, and later tags are not tried.
    if (const TMSGProperty* property = GetPropertyByTag(tag, false, true)) {
      const auto* date = std::get_if<TMSGDateTime>(&property->Value);
      return date ? date->days : 0;
    }
  }
  return 0;
}

// PRIORITY counts -1..1 and IMPORTANCE 0..2; each maps onto low, normal and
// high on its own scale.
TSMMessagePriority TMSGProperties::GetPriority() const {
  auto integer = [](const TMSGProperty* p) {
    const auto* value = p ? std::get_if<int64_t>(&p->Value) : nullptr;
    return value ? *value : 0;
  };
  // The casts rely on low, normal and high being 1, 2 and 3. Priority -1 becomes 1 and importance
  // 2 becomes 3; a value outside its scale is clamped first, so priority 5 counts as 1 and gives
  // 3. Importance is looked at only when there is no priority property.
  if (const TMSGProperty* priority = GetPropertyByTag(0x00260003, false, true))
    return TSMMessagePriority(std::clamp<int64_t>(integer(priority), -1, 1) + 2);
  if (const TMSGProperty* importance = GetPropertyByTag(0x00170003, false, true))
    return TSMMessagePriority(std::clamp<int64_t>(integer(importance), 0, 2) + 1);
  return mpNormal;
}

int32_t TMSGProperties::GetCodePage() const {
  for (uint32_t tag : {0x3FFD0003u, 0x3FDE0003u}) {
    // The first of the two tags that exists decides, even if its value is no integer. The 0
    // returned then, or when neither exists, makes MessageText use ANSI.
    if (const TMSGProperty* property = GetPropertyByTag(tag, false, true)) {
      const auto* value = std::get_if<int64_t>(&property->Value);
      return value ? int32_t(*value) : 0;
    }
  }
  return 0;
}

int TMSGProperties::GetAttachmentCount() const {
  int count = 0;
  for (const auto& item : items_) count += item->GetCategory() == mpcAttachment;
  return count;
}

TMSGProperty* TMSGProperties::GetAttachment(int index) const {
  if (index < 0) return nullptr;
  // The index goes down only on attachments, as the category is tested first. With items subject,
  // A, B and index 1, the subject leaves it alone, A lowers it to 0 and B is returned.
  for (const auto& item : items_)
    if (item->GetCategory() == mpcAttachment && index-- == 0) return item.get();
  return nullptr;
}

void TMSGProperties::SaveAttachmentToStream(int index, TStream& stream) const {
  const TMSGProperty* attachment = GetAttachment(index);
  const TMSGProperty* data = attachment ? attachment->AttachmentData() : nullptr;
  // An unknown index, an attachment without data and a zero length all write nothing and raise
  // nothing, as does a value that is not held as bytes.
  if (!data || data->ValueLength == 0) return;
  if (const auto* bytes = std::get_if<TMSGBytes>(&data->Value)) bytes->WriteTo(stream, data->ValueLength);
}

void TMSGProperties::SaveAttachmentToFile(int index, const std::string& fileName) const {
  // The commit comes last, so an exception while writing leaves before it. An attachment without
  // data still commits an empty file.
  TSafeFileStream file(fileName);
  SaveAttachmentToStream(index, file);
  file.CommitOrRaise();
}

// ---- TSMMessage ----

TMailProgramReader SetMailProgramReader(TMailProgramReader reader) {
  // The previous reader is returned, so a caller can put it back afterwards.
  return std::exchange(MailProgramReader(), std::move(reader));
}

std::u16string DefaultMailProgram() {
  const TMailProgramReader& reader = MailProgramReader();
  // A reader that was set to nothing gives an empty name instead of being called.
  return reader ? reader() : std::u16string();
}

// The collection keeps a pointer to this message; IsMainProperties compares against it to tell the
// top level from the sub-collections.
TSMMessage::TSMMessage() : properties_(std::make_unique<TMSGProperties>(this, nullptr)) {}
TSMMessage::~TSMMessage() = default;

void TSMMessage::Clear() {
  // The properties go first, because their values may refer to ranges of the kept source released
  // next.
  properties_->Clear();
  keptSource_.reset();
}

// The base class reads nothing and only empties the message. The qualified call runs this class's
// Clear even if a derived class has its own.
void TSMMessage::LoadFromStream(TStream&) { TSMMessage::Clear(); }

void TSMMessage::LoadFromFile(const std::string& fileName) {
  std::error_code error;
  // A path that is no regular file is refused before anything is cleared, so the message keeps its
  // former content. The error code form of the test turns a file system error into the same
  // refusal.
  if (!std::filesystem::is_regular_file(fileName, error))
    throw EMailError("File " + fileName + " is not found.");
  TSMMessage::Clear();
}

bool TSMMessage::MessageFlagValue(uint16_t flag) const {
  const TMSGProperty* flags = properties_->GetPropertyByTag(0x0E070003, false, true);
  const auto* value = flags ? std::get_if<int64_t>(&flags->Value) : nullptr;
  // With several bits in `flag` one of them being set is enough; a missing or non-integer flags
  // property counts as not set.
  return value && (*value & flag) != 0;
}
