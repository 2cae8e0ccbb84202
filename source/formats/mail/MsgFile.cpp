/*
 * Reads a compound-file message into the property tree. Both load methods end in Read, which
 * starts the recursive walk of ReadStorageAt at the root; value streams are decoded on the way,
 * and the entries of a properties stream by ApplyGeneralProperty. The walk shares readStorages_,
 * emptied before it starts, to notice a storage reached twice. At each level the properties stream
 * comes last, because its entries set flags on properties that the value streams must have added
 * before.
 */
#include "formats/mail/MsgFile.h"

#include "formats/common/ByteReader.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

constexpr uint32_t kTagNamed = kMsgTagNamed;
constexpr uint32_t kTagRecipient = kMsgTagRecipient;
constexpr uint32_t kTagAttachment = kMsgTagAttachment;
constexpr uint32_t kTagObject = kMsgTagObject;
constexpr uint32_t kTagRtfCompressed = kMsgTagRtfCompressed;
constexpr size_t kEntrySize = 16;

bool Contains(const std::u16string& text, std::u16string_view part) {
  return text.find(part) != std::u16string::npos;
}

// The end of a value stream's name carries its tag: "__substg1.0_0037001F" gives "0037001F". A
// shorter name is answered whole.
std::u16string NameDigits(const std::u16string& name) {
  return name.size() > 8 ? name.substr(name.size() - 8) : name;
}

// Checks no character, so the text must have passed IsHexText. The OR with 0x20 lowers a letter:
// 'A' and 'a' both give 10. An empty text gives 0.
uint32_t HexValue(std::u16string_view text) {
  uint32_t value = 0;
  for (char16_t c : text) value = value << 4 | uint32_t(c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
  return value;
}

// The head of a 16-byte properties-stream entry: type code, identifier,
// flags; the value slot follows.
struct PropertyEntry {
  uint16_t code;
  uint16_t id;
  uint32_t flags;
};

PropertyEntry ReadEntry(const uint8_t* entry) {
  ByteReader reader(entry, kEntrySize);
  PropertyEntry fields{};
  fields.code = reader.U16LE();
  fields.id = reader.U16LE();
  fields.flags = reader.U32LE();
  return fields;
}

}  // namespace

bool MsgIsSlotType(uint16_t type) {
  switch (type) {
    case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0007: case 0x000A: case 0x000B:
    case 0x0010: case 0x0011: case 0x0012: case 0x0013: case 0x0014: case 0x0015: case 0x0019: case 0x0040:
      return true;
    default:
      return false;
  }
}

int MsgPropertiesHeaderSize(TMsgStorageKind kind) {
  switch (kind) {
    case TMsgStorageKind::Message: return 32;
    case TMsgStorageKind::Embedded: return 24;
    default: return 8;
  }
}

// An empty text passes too, as no character fails the test; the stream branch of ReadStorageAt
// therefore asks for emptiness itself.
bool IsHexText(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
  });
}

// The whole entry is consumed before its type is looked at, so the stream stands at the next entry
// even when the answer is false.
bool ApplyGeneralProperty(TMSGProperty& property, TStream& stream) {
  uint8_t entry[kEntrySize] = {};
  if (stream.Read(entry, kEntrySize) != int64_t(kEntrySize)) throw EMailError("The properties stream is cut short.");
  const PropertyEntry fields = ReadEntry(entry);
  const uint16_t code = fields.code;
  if (!MsgIsSlotType(code)) return false;
  uint8_t slot[8];
  std::memcpy(slot, entry + 8, 8);
  // The value model knows 16, 32 and 64-bit integers: smaller and unsigned
  // ones are widened into the nearest of them.
  uint16_t type = code;
  switch (code) {
    // Sign extension: the byte 0xFE becomes 0xFFFE, the 16-bit form of -2.
    case 0x0010: slot[1] = (slot[0] & 0x80) ? 0xFF : 0; type = 0x0002; break;
    case 0x0011: slot[1] = 0; type = 0x0002; break;
    // The cleared upper bytes keep 0xFFFF at 65535 in the 32-bit type instead of letting it become
    // -1.
    case 0x0012: type = 0x0003; slot[2] = slot[3] = 0; break;
    case 0x0013: case 0x0015: type = 0x0014; if (code == 0x0013) std::memset(slot + 4, 0, 4); break;
    case 0x0019: type = 0x000A; break;
    default: break;
  }
  // The tag gets the widened type, not the stored one: an entry of type 0x0013 ends up under
  // 0x0014. The length 0 marks a fixed-size value.
  TMemoryStream value(std::vector<uint8_t>(slot, slot + 8));
  property.ApplyValueTag(uint32_t(fields.id) << 16 | type, value, 0);
  property.Reserved1 = fields.flags;
  return true;
}

void TSMMSGFile::LoadFromFile(const std::string& fileName) {
  TSMMessage::LoadFromFile(fileName);
  if (!StgIsStorageFile(fileName)) throw EMailError("File " + fileName + " is not valid file (compound storage)");
  TFileStream file(fileName, TFileStream::Mode::Read);
  Read(file);
}

// Copies what lies between the current position and the end, so that a message inside a larger
// stream is read with offsets counted from its own start.
void TSMMSGFile::LoadFromStream(TStream& stream) {
  TSMMessage::Clear();
  TMemoryStream copy;
  const int64_t left = stream.Size() - stream.Position();
  if (left > 0) copy.CopyFrom(stream, left);
  Read(copy);
}

void TSMMSGFile::Read(TStream& source) {
  TdxOLEDocument document(source, TdxOLEDocumentMode::dmReading);
  readStorages_.clear();
  ReadStorageAt(StgRoot(document), Properties(), TMsgStorageKind::Message, 0);
}

// The target collection decides the header size: the message's own collection means 32 bytes, a
// different one 8.
void TSMMSGFile::ReadStorage(const TStgElement& storage, TMSGProperties& properties) {
  readStorages_.clear();
  const bool top = &properties == &Properties();
  ReadStorageAt(storage, properties, top ? TMsgStorageKind::Message : TMsgStorageKind::Other, 0);
}

bool TSMMSGFile::IsOLEObjectStorage(const TStgElement& storage) {
  // Two literals are split after the escape because the next letter is a hex digit: "\x01C" would
  // be read as the single character 0x1C.
  static const std::u16string kNames[] = {
      u"\x01Ole", u"\x01" u"CompObj", u"\x01Ole10Native", u"\x02OlePres000", u"\x03MailStream",
      u"\x05SummaryInformation", u"\x05" u"DocumentSummaryInformation"};
  for (const TStgElement& e : storage.Elements())
    if (std::find(std::begin(kNames), std::end(kNames), e.Name()) != std::end(kNames)) return true;
  return false;
}

void TSMMSGFile::CopyStorageToStream(const TStgElement& storage, TStream& stream) {
  const std::vector<uint8_t> bytes = StgStorageToBytes(storage, kMsgMaxStorageDepth);
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// An empty stream leaves the property in the tree with its tag and no value. The event, when set,
// replaces the decoder for the compressed RTF tag alone, and the length then counts characters of
// the text.
void TSMMSGFile::ReadValueStream(TStream& stream, TMSGProperty& property) {
  if (stream.Size() <= 0) return;
  TOleStream ole(stream);
  if (property.TagID == kTagRtfCompressed && OnDecompressRTF) {
    std::u16string text = OnDecompressRTF(this, ole, int32_t(std::min<int64_t>(ole.Size(), INT32_MAX)));
    property.ValueLength = int64_t(text.size());
    property.Value = std::move(text);
    return;
  }
  property.ApplyValue(ole, ole.Size());
}

void TSMMSGFile::ReadPropertiesStream(TStream& stream, TMSGProperty& holder, TMSGProperties& properties,
                                      TMsgStorageKind kind) {
  const int64_t size = stream.Size();
  const int64_t header = MsgPropertiesHeaderSize(kind);
  if (size < header) return;
  stream.SetPosition(header);
  uint8_t entry[kEntrySize];
  // Stops at the last whole entry: with a 32-byte header and 70 bytes in all, the entries at 32
  // and 48 are read and the last 6 bytes ignored.
  while (stream.Position() + int64_t(kEntrySize) <= size) {
    if (stream.Read(entry, kEntrySize) != int64_t(kEntrySize)) break;
    const PropertyEntry fields = ReadEntry(entry);
    if (MsgIsSlotType(fields.code)) {
      TMemoryStream one(std::vector<uint8_t>(entry, entry + kEntrySize));
      try {
        // The property is added before its value is decoded, so a value that fails leaves an empty
        // property behind and the loop goes on with the next entry.
        ApplyGeneralProperty(holder.SubProperties().Add(), one);
      } catch (const EFormatError&) {
      }
      continue;
    }
    // A value held in a stream of its own: the entry gives its flags.
    const uint32_t tag = uint32_t(fields.id) << 16 | fields.code;
    if (TMSGProperty* property = properties.GetPropertyByTag(tag, false, false)) property->Reserved1 = fields.flags;
  }
}

void TSMMSGFile::ReadStorageAt(const TStgElement& storage, TMSGProperties& properties, TMsgStorageKind kind,
                               int depth) {
  // Content below the limit is dropped without an error; the property that stands for the storage
  // is already in the tree.
  if (depth >= kMsgMaxStorageDepth) return;
  // Keyed by the directory entry, not by the name, so equal names in different storages do not
  // collide.
  if (!readStorages_.insert(storage.entry).second)
    throw EMailError("The message file is damaged: its storage \"" +
                     dxUtf16ToUtf8(storage.Name()) + "\" holds one of its own parents.");
  std::vector<TStgElement> elements = storage.Elements();
  // The properties stream last, so that its entries find the value streams.
  std::stable_partition(elements.begin(), elements.end(),
                        [](const TStgElement& e) { return e.Name() != kMsgPropertiesStream; });
  for (const TStgElement& element : elements) {
    const std::u16string& name = element.Name();
    const std::u16string digits = NameDigits(name);
    if (element.IsStorage()) {
      TMSGProperty& property = properties.Add();
      // The marker names are tested before the digits, because "__recip_version1.0_#00000002" ends
      // in eight hex digits as well.
      std::u16string text = name;
      if (Contains(name, u"nameid_version")) property.TagID = kTagNamed;
      else if (Contains(name, u"recip_version")) property.TagID = kTagRecipient;
      else if (Contains(name, u"attach_version")) property.TagID = kTagAttachment;
      else if (IsHexText(digits)) {
        property.TagID = HexValue(digits);
        text = digits;
      }
      // An OLE object is kept as the bytes of a compound file of its own; an object storage
      // without such marks is walked as an embedded message.
      if (property.TagID == kTagObject && IsOLEObjectStorage(element)) {
        TMemoryStream bytes;
        CopyStorageToStream(element, bytes);
        bytes.SetPosition(0);
        property.ApplyValue(bytes, bytes.Size());
        continue;
      }
      // The name is the value; the length stays 0, as nothing was read.
      property.Value = std::move(text);
      const TMsgStorageKind inner = property.TagID == kTagObject ? TMsgStorageKind::Embedded : TMsgStorageKind::Other;
      ReadStorageAt(element, property.SubProperties(), inner, depth + 1);
      continue;
    }
    TStream& data = element.entry->Data();
    if (name == kMsgPropertiesStream) {
      TMSGProperty& property = properties.Add();
      property.Value = name;
      property.ValueLength = int64_t(name.size());
      ReadPropertiesStream(data, property, properties, kind);
      continue;
    }
    // The values of a multi-valued property ("...-00000000") are not kept.
    const bool valueOfMany = name.size() > 9 && name[name.size() - 9] == u'-';
    if (IsHexText(digits) && !digits.empty() && !valueOfMany) {
      TMSGProperty& property = properties.Add();
      property.TagID = HexValue(digits);
      // The bit 0x1000 marks a multi-valued type. Its stream is decoded when the base type has a
      // fixed size; for 0x101F, whose base 0x001F is variable, the property keeps just its tag.
      if ((property.TagID & 0x1000) == 0 || MapiTypeSize(uint16_t(property.TagID & 0x0FFF)) > 0)
        ReadValueStream(data, property);
      continue;
    }
    if (name == u"\x01Ole10Native" || name == u"Workbook" || name == u"WordDocument") {
      if (data.Size() <= 0) continue;
      TMSGProperty* parent = properties.ParentProperty();
      // While the parent is an object property whose length is still 0, the data becomes the
      // parent's value; otherwise a property is added for it.
      TMSGProperty& property = parent && parent->TagID == kTagObject && parent->ValueLength == 0 ? *parent
                                                                                                 : properties.Add();
      property.TagID = kTagObject;
      TOleStream ole(data);
      property.ApplyValue(ole, ole.Size());
    }
  }
}
