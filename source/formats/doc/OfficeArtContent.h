// The drawing layer of a DOC file: the drawing group (with the picture
// store), one drawing per story kind (main document, headers) with its
// shape groups and shapes, and the index of each drawing's shapes by shape
// identifier.  Read from the table stream; built from the model's floating
// objects one anchor at a time and written back with the same records.
#pragma once

#include "formats/doc/BlipStore.h"
#include "formats/doc/OfficeArtProperties.h"

#include <map>
#include <memory>
#include <vector>

class TdxOfficeArtShapeRecord : public TdxOfficeDrawingPartBase {
 public:
  static constexpr uint32_t kDefaultFlags = 0xA00;
  static std::unique_ptr<TdxOfficeArtShapeRecord> FromStream(ByteReader& reader, const TdxOfficeArtRecordHeader& header);
  int32_t HeaderVersion() const override { return 2; }
  int32_t HeaderInstanceInfo() const override { return FShapeTypeCode; }
  int32_t HeaderTypeCode() const override { return kOfficeArtFSP; }
  int32_t GetBodySize() const override { return 8; }
  void WriteBody(ByteWriter& writer) const override;
  bool IsOleShape() const { return Flags & 0x10; }
  bool IsBackground() const { return Flags & 0x400; }

  int32_t FShapeTypeCode = 0;
  int32_t ShapeIdentifier = 0;
  uint32_t Flags = kDefaultFlags;
};

// A record that is written with a fixed body and skipped when read.
class TdxOfficeArtFixedRecord : public TdxOfficeDrawingPartBase {
 public:
  TdxOfficeArtFixedRecord(int32_t version, int32_t type, std::vector<uint8_t> body)
      : FVersion(version), FType(type), FBody(std::move(body)) {}
  int32_t HeaderVersion() const override { return FVersion; }
  int32_t HeaderInstanceInfo() const override { return 0; }
  int32_t HeaderTypeCode() const override { return FType; }
  int32_t GetBodySize() const override { return int32_t(FBody.size()); }
  void WriteBody(ByteWriter& writer) const override { writer.Append(FBody); }

 private:
  int32_t FVersion, FType;
  std::vector<uint8_t> FBody;
};

class TdxOfficeArtShapeContainer : public TdxCompositeOfficeDrawingPartBase {
 public:
  explicit TdxOfficeArtShapeContainer(int32_t shapeType = 75);
  static std::unique_ptr<TdxOfficeArtShapeContainer> FromStream(ByteReader& reader, const TdxOfficeArtRecordHeader& header);
  int32_t HeaderVersion() const override { return 15; }
  int32_t HeaderInstanceInfo() const override { return 0; }
  int32_t HeaderTypeCode() const override { return kOfficeArtSpContainer; }
  virtual bool IsTopmost() const { return false; }
  void AddClientAnchor();
  void AddClientData();

  TdxOfficeArtShapeRecord* ShapeRecord;
  TdxOfficeArtProperties* ArtProperties;
  TdxOfficeArtTertiaryProperties* ArtTertiaryProperties;

 protected:
  struct Bare {};
  // The three children made, none of them in Items.
  explicit TdxOfficeArtShapeContainer(Bare);
};

// The group's own shape: a coordinate system and a group shape record.
class TdxOfficeArtTopmostShapeContainer : public TdxOfficeArtShapeContainer {
 public:
  explicit TdxOfficeArtTopmostShapeContainer(uint8_t location);
  bool IsTopmost() const override { return true; }
};

class TdxOfficeArtShapeGroupContainer : public TdxCompositeOfficeDrawingPartBase {
 public:
  explicit TdxOfficeArtShapeGroupContainer(std::optional<uint8_t> location);
  static std::unique_ptr<TdxOfficeArtShapeGroupContainer> FromStream(ByteReader& reader,
                                                                     const TdxOfficeArtRecordHeader& header, int depth);
  int32_t HeaderVersion() const override { return 15; }
  int32_t HeaderInstanceInfo() const override { return 0; }
  int32_t HeaderTypeCode() const override { return kOfficeArtSpgrContainer; }
  template <class T>
  T* AddItem(std::unique_ptr<T> item) {
    return Add(std::move(item));
  }
};

class TdxOfficeArtFileDrawingRecord : public TdxOfficeDrawingPartBase {
 public:
  int32_t HeaderVersion() const override { return 0; }
  int32_t HeaderInstanceInfo() const override { return DrawingIdentifier; }
  int32_t HeaderTypeCode() const override { return kOfficeArtFDG; }
  int32_t GetBodySize() const override { return 8; }
  void WriteBody(ByteWriter& writer) const override;
  int32_t DrawingIdentifier = 0, NumberOfShapes = 0, LastShapeIdentifier = 0;
};

// A drawing container (0xF002); the main document's holds the background shape.
class TdxOfficeArtDrawingObjectsContainer : public TdxCompositeOfficeDrawingPartBase {
 public:
  TdxOfficeArtDrawingObjectsContainer(bool supportsBackground, uint8_t location, int32_t drawingIdentifier);
  explicit TdxOfficeArtDrawingObjectsContainer(bool supportsBackground) : FSupportsBackground(supportsBackground) {}
  static std::unique_ptr<TdxOfficeArtDrawingObjectsContainer> FromStream(ByteReader& reader, bool supportsBackground);
  int32_t HeaderVersion() const override { return 15; }
  int32_t HeaderInstanceInfo() const override { return 0; }
  int32_t HeaderTypeCode() const override { return kOfficeArtDgContainer; }
  // Appends the background shape's properties; called once before writing.
  void SetBackgroundShapeProperties();

  TdxOfficeArtFileDrawingRecord* DrawingData = nullptr;
  TdxOfficeArtShapeGroupContainer* ShapeGroup = nullptr;
  TdxOfficeArtShapeContainer* BackgroundShape = nullptr;

 private:
  bool FSupportsBackground;
};

class TdxOfficeArtWordDrawing {
 public:
  uint8_t Location = 0;  // 0 main document, else headers
  std::unique_ptr<TdxOfficeArtDrawingObjectsContainer> DrawingObjectsContainer;
};

class TdxOfficeArtFileDrawingGroupRecord : public TdxOfficeDrawingPartBase {
 public:
  static constexpr int32_t kMaxShapeIdentifier = 0x03FFD7FF;
  static void Skip(ByteReader& reader, const TdxOfficeArtRecordHeader& header);
  int32_t HeaderVersion() const override { return 0; }
  int32_t HeaderInstanceInfo() const override { return 0; }
  int32_t HeaderTypeCode() const override { return kOfficeArtFDGGBlock; }
  int32_t GetBodySize() const override { return HasPicturesInHeader() ? 32 : 24; }
  void WriteBody(ByteWriter& writer) const override;
  bool HasPicturesInHeader() const { return HeaderFloatingObjectsCount > 0; }
  int32_t MainDocumentFloatingObjectsCount = 0, HeaderFloatingObjectsCount = 0;
};

class TdxOfficeArtSplitMenuColorContainer : public TdxOfficeDrawingPartBase {
 public:
  int32_t HeaderVersion() const override { return 0; }
  int32_t HeaderInstanceInfo() const override { return 4; }
  int32_t HeaderTypeCode() const override { return kOfficeArtSplitMenuColors; }
  int32_t GetBodySize() const override { return 16; }
  void WriteBody(ByteWriter& writer) const override;
  TdxOfficeColorRecord Colors[4] = {TdxOfficeColorRecord::FromSchemeIndex(0), TdxOfficeColorRecord::FromSchemeIndex(0),
                                    TdxOfficeColorRecord::FromSchemeIndex(0), TdxOfficeColorRecord::FromSchemeIndex(0)};
};

// The drawing group (0xF000): the group record, the picture store, the split menu colours.
class TdxOfficeArtDrawingContainer {
 public:
  TdxOfficeArtDrawingContainer();
  static std::unique_ptr<TdxOfficeArtDrawingContainer> FromStream(ByteReader& reader, ByteReader& embedded,
                                                                  IdxDocOfficeImageCreator& creator);
  void Write(ByteWriter& writer, ByteWriter& embedded) const;

  std::unique_ptr<TdxOfficeArtFileDrawingGroupRecord> FileDrawingBlock;
  std::unique_ptr<TdxOfficeArtBlipStoreContainer> BlipContainer;
  std::unique_ptr<TdxOfficeArtSplitMenuColorContainer> SplitMenuColorContainer;
};

// What a drawing knows of each shape, by shape identifier.
struct TdxBlipsWithProperties {
  std::map<int32_t, const TdxBlipBase*> Blips;
  std::map<int32_t, const TdxOfficeArtProperties*> ShapeArtProperties;
  std::map<int32_t, const TdxOfficeArtTertiaryProperties*> ShapeArtTertiaryProperties;
  std::map<int32_t, const TdxOfficeArtShapeRecord*> ShapeRecords;
};

class TdxOfficeArtContent {
 public:
  static constexpr int32_t kBackgroundShapeIdentifier = 1025;
  enum : uint8_t { StateMainDocument = 0, StateHeaders = 2 };

  TdxOfficeArtContent();
  ~TdxOfficeArtContent();
  // The drawing data at offset (its size from the FIB) of the table stream;
  // pictures of the store are read from "WordDocument".
  static std::unique_ptr<TdxOfficeArtContent> FromStream(ByteReader& table, ByteReader& wordDocument, int64_t offset,
                                                         int64_t size, IdxDocOfficeImageCreator& creator);

  TdxOfficeArtDrawingContainer& DrawingContainer() { return *FDrawingContainer; }
  const std::vector<std::unique_ptr<TdxOfficeArtWordDrawing>>& Drawings() const { return FDrawings; }
  const TdxBlipsWithProperties& MainDocumentBlips() const { return FMainDocumentBlips; }
  const TdxBlipsWithProperties& HeadersBlips() const { return FHeadersBlips; }
  // The fill colour of the main drawing's background shape (1025), or 0.
  richedit::Color PageBackColor() const;

  // Writing.
  TdxOfficeArtWordDrawing& MainDocumentDrawing();
  TdxOfficeArtWordDrawing& HeaderDrawing();
  void SetPageBackColor(richedit::Color color);
  void InsertPictureFloatingObject(const richedit::OfficeImage& image, uint8_t state, int32_t shapeIdentifier,
                                   const richedit::FloatingObject& object);
  void InsertTextBoxFloatingObject(uint8_t state, int32_t shapeIdentifier, int32_t textIdentifier,
                                   const richedit::FloatingObject& object);
  void Write(ByteWriter& table, ByteWriter& wordDocument);

 private:
  TdxOfficeArtWordDrawing& GetDrawingByState(uint8_t state);
  TdxOfficeArtShapeContainer& CreateShapeContainer(uint8_t state, int32_t shapeIdentifier,
                                                   const richedit::FloatingObject& object);
  void Traverse();
  void Process(const TdxOfficeArtShapeGroupContainer& group, TdxBlipsWithProperties& index);

  std::unique_ptr<TdxOfficeArtDrawingContainer> FDrawingContainer;
  std::vector<std::unique_ptr<TdxOfficeArtWordDrawing>> FDrawings;
  TdxOfficeArtWordDrawing *FMainDocumentDrawing = nullptr, *FHeaderDrawing = nullptr;
  TdxBlipsWithProperties FMainDocumentBlips, FHeadersBlips;
};

// An inline picture in "Data": its shape container, then its store entries.
class TdxOfficeArtInlineShapeContainer {
 public:
  TdxOfficeArtInlineShapeContainer();
  static std::unique_ptr<TdxOfficeArtInlineShapeContainer> FromStream(ByteReader& reader, size_t size,
                                                                      IdxDocOfficeImageCreator& creator);
  void Write(ByteWriter& writer);

  std::unique_ptr<TdxOfficeArtShapeContainer> ShapeContainer;
  std::vector<std::unique_ptr<TdxBlipBase>> Blips;
};
