// The OfficeArt record framework: the 8-byte record header, the base of the
// records the writer emits, containers with their children, the reading of
// a container body with its skipping rules, and the one error that
// malformed drawing data raises.
#pragma once

#include "components/richedit/model/Types.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

inline constexpr const char* kInvalidOfficeArtContentMessage = "Invalid OfficeArt content!";

class EdxOfficeArtException : public EInvalidArgument {
 public:
  EdxOfficeArtException() : EInvalidArgument(kInvalidOfficeArtContentMessage) {}
};
[[noreturn]] inline void ThrowInvalidOfficeArtContent() { throw EdxOfficeArtException(); }
// A writer's own inconsistency: the platform's internal error.
[[noreturn]] void ThrowInternalOfficeArtError();

// Record types.
enum : int32_t {
  kOfficeArtDggContainer = 0xF000, kOfficeArtBStoreContainer = 0xF001, kOfficeArtDgContainer = 0xF002,
  kOfficeArtSpgrContainer = 0xF003, kOfficeArtSpContainer = 0xF004, kOfficeArtFDGGBlock = 0xF006,
  kOfficeArtFBSE = 0xF007, kOfficeArtFDG = 0xF008, kOfficeArtFSPGR = 0xF009, kOfficeArtFSP = 0xF00A,
  kOfficeArtFOPT = 0xF00B, kOfficeArtClientAnchor = 0xF010, kOfficeArtClientData = 0xF011,
  kOfficeArtBlipFirst = 0xF018, kOfficeArtBlipLast = 0xF117, kOfficeArtSplitMenuColors = 0xF11E,
  kOfficeArtTertiaryFOPT = 0xF122
};

struct TdxOfficeArtRecordHeader {
  static constexpr size_t kSize = 8;
  int32_t Version = 0, InstanceInfo = 0, TypeCode = 0, Length = 0;
  static TdxOfficeArtRecordHeader FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
};

// The records the writer emits: a header made from the record itself, then its body.
class TdxOfficeDrawingPartBase {
 public:
  virtual ~TdxOfficeDrawingPartBase() = default;
  virtual int32_t HeaderVersion() const = 0;
  virtual int32_t HeaderInstanceInfo() const = 0;
  virtual int32_t HeaderTypeCode() const = 0;
  virtual int32_t Length() const { return GetBodySize(); }
  virtual void WriteBody(ByteWriter&) const {}
  virtual bool ShouldWrite() const { return true; }
  virtual int32_t GetBodySize() const = 0;
  void Write(ByteWriter& writer) const;
};

// A container: its children are written from Items in order; it owns every
// child it made or read, and its fields name some of them.
class TdxCompositeOfficeDrawingPartBase : public TdxOfficeDrawingPartBase {
 public:
  std::vector<TdxOfficeDrawingPartBase*>& Items() { return FItems; }
  const std::vector<TdxOfficeDrawingPartBase*>& Items() const { return FItems; }
  void WriteBody(ByteWriter& writer) const override;
  int32_t GetBodySize() const override;

 protected:
  template <class T>
  T* Own(std::unique_ptr<T> child) {
    T* raw = child.get();
    FObjectsToDelete.push_back(std::move(child));
    return raw;
  }
  template <class T>
  T* Add(std::unique_ptr<T> child) {
    T* raw = Own(std::move(child));
    FItems.push_back(raw);
    return raw;
  }
  // Replaces a child named by a field: the new one takes the old one's place in Items.
  template <class T>
  T* Replace(T* old, std::unique_ptr<T> child) {
    T* raw = Own(std::move(child));
    for (auto& item : FItems)
      if (item == old) item = raw;
    return raw;
  }

 private:
  std::vector<TdxOfficeDrawingPartBase*> FItems;
  std::vector<std::unique_ptr<TdxOfficeDrawingPartBase>> FObjectsToDelete;
};

// Reads the children of a container whose header was just read: readChild
// answers whether it took the child (and read its body); any other child is
// skipped by its length.  A negative length is malformed content.
void ReadOfficeArtContainerBody(ByteReader& reader, const TdxOfficeArtRecordHeader& header,
                                const std::function<bool(const TdxOfficeArtRecordHeader&)>& readChild);
// Skips the body of a record whose header was just read.
void SkipOfficeArtRecord(ByteReader& reader, const TdxOfficeArtRecordHeader& header);
// The end of a record whose header was just read, within the stream.
size_t OfficeArtRecordEnd(const ByteReader& reader, const TdxOfficeArtRecordHeader& header);

// A 32-bit colour: red, green, blue and a flags byte (0xFF default, 0x08
// scheme colour, 0x10 system colour).
class TdxOfficeColorRecord {
 public:
  TdxOfficeColorRecord() = default;
  static TdxOfficeColorRecord FromSchemeIndex(uint8_t index) { return TdxOfficeColorRecord(0x08000000u + index); }
  static TdxOfficeColorRecord FromColor(richedit::Color color);
  explicit TdxOfficeColorRecord(uint32_t data) : FData(data) {}

  uint32_t Data() const { return FData; }
  bool IsDefault() const { return FData > 0xFEFFFFFFu; }
  bool ColorSchemeUsed() const { return !IsDefault() && (FData & 0x08000000u); }
  bool SystemColorUsed() const { return !IsDefault() && (FData & 0x10000000u); }
  uint8_t ColorSchemeIndex() const { return uint8_t(FData); }
  uint16_t SystemColorIndex() const { return uint16_t(FData); }
  // The opaque colour of the red, green and blue bytes.
  richedit::Color Color() const;
  // The colour a reader takes: none (0) for default, scheme and system colours.
  richedit::Color RgbColorOrNone() const;

 private:
  uint32_t FData = 0xFFFFFFFFu;
};
