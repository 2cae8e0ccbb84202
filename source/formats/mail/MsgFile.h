// TSMMSGFile: an Outlook message file ([MS-OXMSG], a compound file) read
// into the property tree of TSMMessage.  Value streams become properties by
// the tag in their names, the fixed-size entries of each properties stream
// become sub-properties of a tag-0 property standing for that stream, and
// sub-storages (recipients, attachments, named properties, embedded
// messages) become properties holding their content.  A damaged file keeps
// what was read before the damage.
#pragma once

#include "formats/mail/MapiProperties.h"
#include "formats/mail/MsgStorage.h"

#include <functional>
#include <unordered_set>

inline constexpr const char16_t* kMsgPropertiesStream = u"__properties_version1.0";
inline constexpr const char16_t* kMsgValuePrefix = u"__substg1.0_";

inline constexpr uint32_t kMsgTagNamed = 0x00010000;
inline constexpr uint32_t kMsgTagRecipient = 0x0C000000;
inline constexpr uint32_t kMsgTagAttachment = 0x37000000;
inline constexpr uint32_t kMsgTagObject = 0x3701000D;
inline constexpr uint32_t kMsgTagRtfCompressed = 0x10090102;

// The property types whose values a properties stream holds in its 8-byte
// value slot.
bool MsgIsSlotType(uint16_t type);

// The header that starts a properties stream: 32 bytes in the message's own
// storage, 24 in an embedded message, 8 in attachments and recipients.
enum class TMsgStorageKind { Message, Embedded, Other };
int MsgPropertiesHeaderSize(TMsgStorageKind kind);

// Storages nest at most this deep.
inline constexpr int kMsgMaxStorageDepth = 32;

// Replaces the built-in decoder of compressed RTF: (sender, stream at the
// value, stored size) gives the RTF text.
using TMSGDecompressRTFEvent = std::function<std::u16string(void* sender, TStream& stream, int32_t valueSize)>;

// A stream of a compound file as a TStream (positioned at 0).
class TOleStream : public TStream {
 public:
  explicit TOleStream(TStream& stream) : stream_(stream) { stream_.SetPosition(0); }
  int64_t Read(void* buffer, int64_t count) override { return stream_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return stream_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return stream_.Seek(offset, origin); }
  int64_t Size() override { return stream_.Size(); }

 private:
  TStream& stream_;
};

bool IsHexText(std::u16string_view text);

class TSMMSGFile : public TSMMessage {
 public:
  TMSGDecompressRTFEvent OnDecompressRTF;

  // "File %s is not valid file (compound storage)" when it is none.
  void LoadFromFile(const std::string& fileName) override;
  void LoadFromStream(TStream& stream) override;

  void ReadStorage(const TStgElement& storage, TMSGProperties& properties);
  static bool IsOLEObjectStorage(const TStgElement& storage);
  static void CopyStorageToStream(const TStgElement& storage, TStream& stream);

 private:
  void Read(TStream& source);
  void ReadStorageAt(const TStgElement& storage, TMSGProperties& properties, TMsgStorageKind kind, int depth);
  void ReadPropertiesStream(TStream& stream, TMSGProperty& holder, TMSGProperties& properties,
                            TMsgStorageKind kind);
  void ReadValueStream(TStream& stream, TMSGProperty& property);

  // The storages read so far: a damaged file that reaches one twice is
  // refused, so the walk is bounded by the file's own directory.
  std::unordered_set<const void*> readStorages_;
};

// Decodes one 16-byte entry of a properties stream (type, identifier,
// flags, 8-byte value slot) from the stream's position into the property.
// False, with the property untouched, for the variable-size types whose
// values live in streams of their own.
bool ApplyGeneralProperty(TMSGProperty& property, TStream& stream);
