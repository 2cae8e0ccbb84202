/*
 * Turns a TNEF stream into a tree of message properties. Both load functions end in Read, which
 * checks the signature, skips the key and takes the records in two stages: message records go into
 * the root list, then attachment records go under the attachment last opened. The level byte in
 * front of a record tells the stages apart, so the message stage must run first and leave the
 * stream on the first byte that is not its own. Each record is parsed through a window on its
 * data, and the stream is then set to the record's end however much was read.
 */
#include "formats/mail/TnefFile.h"

#include "formats/common/CivilDate.h"
#include "formats/common/Stream.h"
#include "formats/common/WindowStream.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr uint8_t kLevelMessage = 1;
constexpr uint8_t kLevelAttachment = 2;
// These identifiers are compared with all 32 bits, while MapTNEFAttribute looks at the low 16
// only: 0x00079003 would not count as a property list, yet would still map to tag 0x00000001.
constexpr uint32_t kAttMapiProperties = 0x00069003;
constexpr uint32_t kAttAttachRenddata = 0x00069002;
constexpr uint32_t kAttAttachTitle = 0x00018010;
constexpr uint32_t kAttAttachment = 0x00069005;
constexpr uint32_t kTagAttachTag = 0x370A0102;
constexpr uint32_t kTagAttachFilename = 0x3704001E;
constexpr uint16_t kAttributeTypeDate = 0x0003;

struct AttributeMapRow {
  uint32_t identifier;
  uint32_t tag;
};

// Two identifiers can share a tag, as 0x8013 and 0x8020 both give 0x30080040, so the map cannot be
// reversed.
constexpr AttributeMapRow TNEFAttributeMap[] = {
    {0x00010000, 0x0044001E}, {0x00010001, 0x0042001E}, {0x00010002, 0x0044001E}, {0x00030006, 0x00600040},
    {0x00030007, 0x00610040}, {0x00050008, 0x00620003}, {0x00060009, 0x0063000B}, {0x00018000, 0x00240102},
    {0x00018004, 0x0037001E}, {0x00038005, 0x00390040}, {0x00038006, 0x0E060040}, {0x00068007, 0x0E070003},
    {0x00088008, 0x001A001E}, {0x00068009, 0x0FFF0102}, {0x0006800A, 0x0E090102}, {0x0006800B, 0x00000102},
    {0x0001800C, 0x1000001E}, {0x0005800D, 0x00170003}, {0x0006800F, 0x37010102}, {0x00018010, 0x3704001E},
    {0x00068011, 0x37090102}, {0x00038012, 0x30070040}, {0x00038013, 0x30080040}, {0x00038020, 0x30080040},
    {0x00069001, 0x370C001E}, {0x00069002, 0x37010102}, {0x00069003, 0x00000001}, {0x00069004, 0x0E12000D},
    {0x00069005, 0x0E13000D}, {0x00089006, 0x0E000014}, {0x00089007, 0x3FFD0003}, {0x00089008, 0x004B001E},
};
static_assert(std::size(TNEFAttributeMap) == 32);

uint64_t ReadLE(TStream& stream, int size) { return MsgReadFixed(stream, size); }
uint32_t U32(TStream& stream) { return uint32_t(ReadLE(stream, 4)); }

// Values are padded to a multiple of four bytes: a length of 5 skips 3 more, a length of 8 skips
// none.
void SkipPadding(TStream& stream, int64_t length) {
  if (const int64_t r = length % 4) stream.Seek(4 - r, TSeekOrigin::soCurrent);
}

bool AtEnd(TStream& stream) { return stream.Position() >= stream.Size(); }

// One attribute record after its level byte: identifier, length, the data
// the stream holds of it, checksum.  `data` is the record's data window.
// Reading the data moves the stream: Done() puts it after the record.
struct Attribute {
  uint32_t identifier = 0;
  uint32_t length = 0;
  std::unique_ptr<TWindowStream> data;
  // Two checksum bytes past the data, but not beyond the stream's end: data at 100 with length 10
  // gives 112, or 105 if the stream ends there.
  int64_t next = 0;
  void Done(TStream& stream) const { stream.SetPosition(next); }
};

Attribute ReadAttribute(TStream& stream) {
  Attribute a;
  a.identifier = U32(stream);
  a.length = U32(stream);
  const int64_t start = stream.Position();
  // The declared length may exceed what is left, so the window is cut to the bytes present while
  // `length` keeps the declared number.
  const int64_t held = std::clamp<int64_t>(stream.Size() - start, 0, a.length);
  a.data = std::make_unique<TWindowStream>(stream, start, held);
  // The checksum that follows is not verified.
  a.next = std::min(start + a.data->Size() + 2, std::max(start, stream.Size()));
  return a;
}

// The TNEF date structure: year, month, day, hour, minute, second (and the
// day of the week, ignored), as a date-time.
TMSGDateTime ReadTnefDate(TStream& data) {
  int v[6];
  for (int& field : v) field = int(ReadLE(data, 2));
  // A zero month or day becomes 1, so the serial is not asked for month 0 or day 0.
  const int month = std::clamp(v[1], 1, 12), day = std::clamp(v[2], 1, 31);
  // The time is a fraction of a day: 18:30:00 is 66600 / 86400, about 0.77.
  const double time = (v[3] * 3600.0 + v[4] * 60.0 + v[5]) / 86400.0;
  return TMSGDateTime{double(ktv::date::SerialFromCivil(v[0], month, day)) + time};
}

void AddAttributeProperty(TMSGProperties& properties, const Attribute& a) {
  TMSGProperty& property = properties.Add();
  a.data->SetPosition(0);
  // The high half of the identifier is the attribute's type: 0x00038005 has type 3 and is read as
  // a date structure, not by its tag.
  if (uint16_t(a.identifier >> 16) == kAttributeTypeDate) {
    property.TagID = MapTNEFAttribute(a.identifier);
    property.Value = ReadTnefDate(*a.data);
    property.ValueLength = a.length;
    return;
  }
  property.ApplyValueTag(MapTNEFAttribute(a.identifier), *a.data, a.length);
}

}  // namespace

uint32_t MapTNEFAttribute(uint32_t identifier) {
  for (const AttributeMapRow& row : TNEFAttributeMap)
    if ((row.identifier & 0xFFFF) == (identifier & 0xFFFF)) return row.tag;
  return identifier;
}

void TSMTNEFFile::LoadFromStream(TStream& stream) {
  TSMMessage::Clear();
  Read(stream);
}

void TSMTNEFFile::LoadFromFile(const std::string& fileName) {
  TSMMessage::LoadFromFile(fileName);
  auto file = std::make_shared<TFileStream>(fileName, TFileStream::Mode::Read);
  // The message takes a share of the stream before reading, so the file outlives this call.
  keptSource_ = file;
  Read(*file);
}

void TSMTNEFFile::Read(TStream& stream) {
  if (U32(stream) != kTnefSignature) throw EMailError("Invalid TNEF signature");
  ReadLE(stream, 2);  // key, not used
  const int64_t afterKey = stream.Position();
  try {
    // Properties added before a failure stay, because nothing is cleared here. A failure in the
    // attachment stage is not caught and reaches the caller.
    ReadMessageAttributes(stream);
  } catch (const EFormatError&) {
    stream.SetPosition(afterKey);
  }
  ReadAttachmentAttributes(stream);
}

void TSMTNEFFile::ReadMessageAttributes(TStream& stream) {
  if (ReadLE(stream, 1) != kLevelMessage) throw EMailError("Invalid message file");
  const Attribute version = ReadAttribute(stream);
  // The first record must hold the version; its value is checked, its identifier is not.
  const uint32_t number = U32(*version.data);
  version.Done(stream);
  if (number != kTnefVersion) throw EMailError("Invalid sequence");
  while (!AtEnd(stream)) {
    if (ReadLE(stream, 1) != kLevelMessage) {
      // Gives the level byte back, because the attachment stage starts by reading it.
      stream.Seek(-1, TSeekOrigin::soCurrent);
      return;
    }
    const Attribute a = ReadAttribute(stream);
    if (a.identifier == kAttMapiProperties)
      ReadPropertyList(*a.data, Properties());
    else
      AddAttributeProperty(Properties(), a);
    a.Done(stream);
  }
}

void TSMTNEFFile::ReadAttachmentAttributes(TStream& stream) {
  TMSGProperty* attachment = nullptr;
  // Four bytes or fewer cannot hold a level byte and an identifier, so such a tail is ignored.
  while (stream.Size() - stream.Position() > 4) {
    if (ReadLE(stream, 1) != kLevelAttachment) {
      stream.Seek(-1, TSeekOrigin::soCurrent);
      return;
    }
    const Attribute a = ReadAttribute(stream);
    // Moves to the next record on every way out of the loop body, including the `continue` below.
    struct DoneOnExit {
      const Attribute& a;
      TStream& stream;
      ~DoneOnExit() { a.Done(stream); }
    } done{a, stream};
    if (a.identifier == kAttAttachRenddata) {
      // Opens a new attachment that owns the records after it. The pointer refers into the root
      // list; once it is set, only this branch adds to that list, and it replaces the pointer at
      // once.
      attachment = &Properties().Add();
      attachment->TagID = kTagAttachTag;
    } else if (a.identifier == kAttAttachTitle) {
      if (!attachment) continue;
      std::vector<uint8_t> title(size_t(a.data->Size()));
      a.data->ReadBuffer(title.data(), int64_t(title.size()));
      // The name ends at the first zero byte, while ValueLength keeps the record's length: "a.txt"
      // with its zero gives 5 bytes and a length of 6.
      title.erase(std::find(title.begin(), title.end(), uint8_t(0)), title.end());
      TMSGProperty& name = attachment->SubProperties().Add();
      name.TagID = kTagAttachFilename;
      name.Value = TMSGBytes(std::move(title));
      name.ValueLength = a.length;
    } else if (a.identifier == kAttAttachment) {
      if (attachment) ReadPropertyList(*a.data, attachment->SubProperties());
    } else {
      AddAttributeProperty(attachment ? attachment->SubProperties() : Properties(), a);
    }
  }
}

// A property list: its count, then the properties, as far as its data goes.
void TSMTNEFFile::ReadPropertyList(TStream& list, TMSGProperties& properties) {
  list.SetPosition(0);
  const uint32_t count = U32(list);
  // The count comes from the file, so the end of the data also stops the loop.
  for (uint32_t i = 0; i < count && !AtEnd(list); ++i) ReadMAPIProperty(list, properties);
}

void TSMTNEFFile::ReadMAPIProperty(TStream& stream, TMSGProperties& properties) {
  uint32_t tag = U32(stream);
  const uint16_t id = uint16_t(tag >> 16);
  // Properties in this id range carry a name between tag and value: a 16-byte set, a kind, then a
  // number or a padded string. It is skipped, not stored, but must be consumed to reach the value.
  if (id >= 0x8000 && id <= 0x8FFF) {
    stream.Seek(16, TSeekOrigin::soCurrent);  // property set
    const uint32_t kind = U32(stream);
    if (kind == 0) {
      U32(stream);
    } else if (kind == 1) {
      const uint32_t length = U32(stream);
      stream.Seek(length, TSeekOrigin::soCurrent);
      SkipPadding(stream, length);
    } else {
      char text[48];
      std::snprintf(text, sizeof text, "Invalid property kind (%x)", kind);
      throw EMailError(text);
    }
  }
  uint16_t type = uint16_t(tag & 0xFFFF);
  auto variable = [](uint16_t t) { return t == 0x000D || t == 0x001E || t == 0x001F || t == 0x0102; };
  // Captures `tag` by reference, so it sees the tag after the 0x1000 bit is removed below. The
  // padding depends on the ValueLength that ApplyValueTag leaves: 2 skips 2 more bytes.
  auto fixedValue = [&] {
    TMSGProperty& property = properties.Add();
    property.ApplyValueTag(tag, stream, 0);
    SkipPadding(stream, property.ValueLength);
  };
  if (!(type & 0x1000) && !variable(type)) {
    fixedValue();
    return;
  }
  // The 0x1000 bit marks a list of values. Each becomes a property of its own under the
  // single-value tag, so 0x1234101E is stored as several 0x1234001E.
  if (type & 0x1000) {
    type &= uint16_t(~0x1000);
    tag &= ~uint32_t(0x1000);
  }
  // Variable-length types have a count even without the 0x1000 bit, so both cases share this loop.
  const uint32_t count = U32(stream);
  for (uint32_t i = 0; i < count && !AtEnd(stream); ++i) {
    const int64_t before = stream.Position();
    if (variable(type)) {
      const uint32_t length = U32(stream);
      if (type == 0x000D) stream.Seek(16, TSeekOrigin::soCurrent);
      properties.Add().ApplyValueTag(tag, stream, length);
      SkipPadding(stream, length);
    } else {
      fixedValue();
    }
    // A value of a type without a size takes no bytes: the rest would be
    // as many empty properties.
    if (stream.Position() == before) return;
  }
}
