/*
 * Reads, builds and writes the drawing layer: a drawing group with the picture store, then one
 * drawing per story with its tree of shapes. Reading parses the group first, then the drawings,
 * and ends by indexing the shapes by identifier, because the index resolves picture numbers
 * against the store. Building goes through the two Insert methods, which create the story's
 * drawing on demand, add a shape and turn the floating object into property tables. Write fills in
 * the background shape and emits the records in the order FromStream expects. Child records are
 * owned by their containers, and the raw pointers beside them are shortcuts to those same objects.
 */
#include "formats/doc/OfficeArtContent.h"

#include "formats/common/Limits.h"

using namespace richedit;

namespace {

// Replaces the type 75 that CreateShapeContainer gives a new shape.
constexpr int32_t kTextBoxShapeType = 202;

// Takes 8 bytes in the order WriteBody emits them; the caller must have checked that the record is
// that long.
void ReadShapeRecordBody(ByteReader& reader, TdxOfficeArtShapeRecord& record) {
  record.ShapeIdentifier = reader.I32LE();
  record.Flags = reader.U32LE();
}

// Position types without a case of their own fall back to 2. The vertical twin below uses the same
// codes, with Line in the place of Character.
uint8_t PosRelHOf(ShapeHorizontalPositionType type) {
  switch (type) {
    case ShapeHorizontalPositionType::Page: return 1;
    case ShapeHorizontalPositionType::Character: return 3;
    case ShapeHorizontalPositionType::Margin: return 0;
    default: return 2;
  }
}

uint8_t PosRelVOf(ShapeVerticalPositionType type) {
  switch (type) {
    case ShapeVerticalPositionType::Page: return 1;
    case ShapeVerticalPositionType::Line: return 3;
    case ShapeVerticalPositionType::Margin: return 0;
    default: return 2;
  }
}

// The floating object's position rules on the tertiary table.
void ApplyFloatingObjectDistancesProperties(TdxOfficeArtTertiaryProperties& t, const FloatingObjectProperties& f) {
  // The size origin is stored as the enumerator's own number, with no mapping such as PosRelHOf,
  // so renumbering that enum would change the files written. Both relative sizes are divided by
  // 100: 5000 becomes 50.
  if (f.UseRelativeWidth()) t.UseRelativeWidth = true, t.SizeRelH = uint8_t(f.RelativeWidthFrom), t.PctHoriz = f.RelativeWidth / 100;
  if (f.UseRelativeHeight())
    t.UseRelativeHeight = true, t.SizeRelV = uint8_t(f.RelativeHeightFrom), t.PctVert = f.RelativeHeight / 100;
  // Alignment is applied before the percent offsets because the block below looks at it again and
  // may overwrite PosH and PosRelH.
  if (f.UseHorizontalPositionAlignment())
    t.PosRelH = PosRelHOf(f.HorizontalPositionType), t.PosH = uint8_t(f.HorizontalPositionAlignment), t.UsePosH = true;
  if (f.UseVerticalPositionAlignment())
    t.PosRelV = PosRelVOf(f.VerticalPositionType), t.PosV = uint8_t(f.VerticalPositionAlignment), t.UsePosV = true;
  // A percent offset counts only if it is nonzero and no real alignment is in force: alignment
  // unused, or used with the value None. It then resets PosH to 0 in favour of the percentage. For
  // example, PercentOffsetX 2500 with alignment None gives PctHorizPos 25, while with any other
  // alignment in use the offset is dropped. The two axes are decided separately.
  if (f.UsePercentOffsetX() || f.UsePercentOffsetY()) {
    if (f.PercentOffsetX != 0 &&
        (!f.UseHorizontalPositionAlignment() || f.HorizontalPositionAlignment == ShapeHorizontalAlignment::None))
      t.PctHorizPos = f.PercentOffsetX / 100, t.PosRelH = PosRelHOf(f.HorizontalPositionType), t.PosH = 0, t.UsePosH = true;
    if (f.PercentOffsetY != 0 &&
        (!f.UseVerticalPositionAlignment() || f.VerticalPositionAlignment == ShapeVerticalAlignment::None))
      t.PctVertPos = f.PercentOffsetY / 100, t.PosRelV = PosRelVOf(f.VerticalPositionType), t.PosV = 0, t.UsePosV = true;
  }
}

}  // namespace

// --- Shapes ---------------------------------------------------------------------------------

std::unique_ptr<TdxOfficeArtShapeRecord> TdxOfficeArtShapeRecord::FromStream(ByteReader& reader,
                                                                              const TdxOfficeArtRecordHeader& header) {
  auto record = std::make_unique<TdxOfficeArtShapeRecord>();
  // The end is taken before the body is read, since reading moves the position it is worked out
  // from.
  const size_t end = OfficeArtRecordEnd(reader, header);
  // A record shorter than 8 bytes keeps identifier 0 and the default flags. A longer one has its
  // extra bytes passed over by the Seek below, so the next record starts in the right place either
  // way.
  if (header.Length >= 8) ReadShapeRecordBody(reader, *record);
  reader.Seek(end);
  return record;
}

void TdxOfficeArtShapeRecord::WriteBody(ByteWriter& writer) const {
  // The shape type is not part of the body: it travels in the record header through
  // HeaderInstanceInfo. These two fields make up the 8 bytes that GetBodySize promises.
  writer.U32LE(uint32_t(ShapeIdentifier));
  writer.U32LE(Flags);
}

// Own takes over each child and hands back a raw pointer, so the three pointers are never null
// after construction even though nothing is in Items yet. The delegating constructors decide which
// children go there and in what order.
TdxOfficeArtShapeContainer::TdxOfficeArtShapeContainer(Bare)
    : ShapeRecord(Own(std::make_unique<TdxOfficeArtShapeRecord>())),
      ArtProperties(Own(std::make_unique<TdxOfficeArtProperties>())),
      ArtTertiaryProperties(Own(std::make_unique<TdxOfficeArtTertiaryProperties>())) {}

TdxOfficeArtShapeContainer::TdxOfficeArtShapeContainer(int32_t shapeType) : TdxOfficeArtShapeContainer(Bare{}) {
  ShapeRecord->FShapeTypeCode = shapeType;
  // The shape record comes first, then the primary and the tertiary table; the client records are
  // added after this.
  Items() = {ShapeRecord, ArtProperties, ArtTertiaryProperties};
}

void TdxOfficeArtShapeContainer::AddClientAnchor() {
  Add(std::make_unique<TdxOfficeArtFixedRecord>(0, kOfficeArtClientAnchor, std::vector<uint8_t>{0, 0, 0, 0}));
}
void TdxOfficeArtShapeContainer::AddClientData() {
  Add(std::make_unique<TdxOfficeArtFixedRecord>(0, kOfficeArtClientData, std::vector<uint8_t>{1, 0, 0, 0}));
}

std::unique_ptr<TdxOfficeArtShapeContainer> TdxOfficeArtShapeContainer::FromStream(ByteReader& reader,
                                                                                  const TdxOfficeArtRecordHeader& header) {
  // Starts from a complete default shape, so a stream lacking one of the three child records still
  // leaves usable pointers. Process and PageBackColor dereference them without a check.
  auto shape = std::make_unique<TdxOfficeArtShapeContainer>(75);
  // Clears the 75 passed to the constructor, so that a default shape is not taken for a picture
  // frame that was read.
  shape->ShapeRecord->FShapeTypeCode = 0;
  // A length that is negative or runs past the data yields the default shape, with the reader left
  // just behind the header.
  if (header.Length < 0 || size_t(header.Length) > reader.Remaining()) return shape;
  TdxOfficeArtShapeContainer& s = *shape;
  ReadOfficeArtContainerBody(reader, header, [&](const TdxOfficeArtRecordHeader& child) {
    switch (child.TypeCode) {
      // Replace puts the record just read in the place of the earlier child, and the shortcut must
      // be reassigned with it or it would go on pointing at the old one. If a record type occurs
      // twice, the later one wins.
      case kOfficeArtFSP: s.ShapeRecord = s.Replace(s.ShapeRecord, TdxOfficeArtShapeRecord::FromStream(reader, child)); return true;
      case kOfficeArtFOPT: {
        auto table = std::make_unique<TdxOfficeArtProperties>();
        table->ReadBody(reader, child);
        s.ArtProperties = s.Replace(s.ArtProperties, std::move(table));
        return true;
      }
      case kOfficeArtTertiaryFOPT: {
        auto table = std::make_unique<TdxOfficeArtTertiaryProperties>();
        table->ReadBody(reader, child);
        s.ArtTertiaryProperties = s.Replace(s.ArtTertiaryProperties, std::move(table));
        return true;
      }
      // The callback returns true for a child it has consumed and false for one it has left
      // unread. The other container readers here follow the same convention.
      default: return false;
    }
  });
  return shape;
}

// Builds on the Bare constructor because this shape needs another list of children: the 16-byte
// zero coordinate record first, then the shape record. The two property tables exist but stay out
// of Items.
TdxOfficeArtTopmostShapeContainer::TdxOfficeArtTopmostShapeContainer(uint8_t location)
    : TdxOfficeArtShapeContainer(Bare{}) {
  Items().push_back(Own(std::make_unique<TdxOfficeArtFixedRecord>(1, kOfficeArtFSPGR, std::vector<uint8_t>(16, 0))));
  ShapeRecord->FShapeTypeCode = 0;
  // Shape identifiers are dealt out in blocks of 1024, one block per drawing here: the main
  // document starts at 1024 and the headers at 2048. The background shape's 1025 lies in the first
  // block.
  ShapeRecord->ShapeIdentifier = location == 0 ? 1024 : 2048;
  ShapeRecord->Flags = 5;  // group, patriarch
  Items().push_back(ShapeRecord);
}

// With a location, the group starts with its own topmost shape. The reader passes nullopt because
// that shape comes from the stream and would otherwise be there twice; once read, it is a plain
// shape container whose IsTopmost is false.
TdxOfficeArtShapeGroupContainer::TdxOfficeArtShapeGroupContainer(std::optional<uint8_t> location) {
  if (location) Add(std::make_unique<TdxOfficeArtTopmostShapeContainer>(*location));
}

std::unique_ptr<TdxOfficeArtShapeGroupContainer> TdxOfficeArtShapeGroupContainer::FromStream(
    ByteReader& reader, const TdxOfficeArtRecordHeader& header, int depth) {
  // Groups nest by recursion, so the limit keeps a deeply nested file from exhausting the stack.
  // The outermost group has depth 0, and one at exactly the limit is still accepted.
  if (depth > limits::kMaxOfficeArtGroupDepth) ThrowInvalidOfficeArtContent();
  auto group = std::make_unique<TdxOfficeArtShapeGroupContainer>(std::nullopt);
  ReadOfficeArtContainerBody(reader, header, [&](const TdxOfficeArtRecordHeader& child) {
    // Stricter than the other containers: a child that is neither a group nor a shape makes the
    // content invalid instead of being reported as unread.
    if (child.TypeCode == kOfficeArtSpgrContainer)
      group->Add(FromStream(reader, child, depth + 1));
    else if (child.TypeCode == kOfficeArtSpContainer)
      group->Add(TdxOfficeArtShapeContainer::FromStream(reader, child));
    else
      ThrowInvalidOfficeArtContent();
    return true;
  });
  return group;
}

// --- Drawings ---------------------------------------------------------------------------------

void TdxOfficeArtFileDrawingRecord::WriteBody(ByteWriter& writer) const {
  // The drawing identifier is missing here because it goes into the header as the instance;
  // reading takes it back from there.
  writer.U32LE(uint32_t(NumberOfShapes));
  writer.U32LE(uint32_t(LastShapeIdentifier));
}

TdxOfficeArtDrawingObjectsContainer::TdxOfficeArtDrawingObjectsContainer(bool supportsBackground, uint8_t location,
                                                                         int32_t drawingIdentifier)
    : FSupportsBackground(supportsBackground) {
  DrawingData = Add(std::make_unique<TdxOfficeArtFileDrawingRecord>());
  DrawingData->DrawingIdentifier = drawingIdentifier;
  ShapeGroup = Add(std::make_unique<TdxOfficeArtShapeGroupContainer>(location));
  // Without background support BackgroundShape stays null, so code handling both kinds of drawing
  // must test it.
  if (!supportsBackground) return;
  BackgroundShape = Add(std::make_unique<TdxOfficeArtShapeContainer>(1));
  // Added to the default flags: 0xA00 becomes 0xE00. This is the bit IsBackground tests.
  BackgroundShape->ShapeRecord->Flags |= 0x400;
  BackgroundShape->ShapeRecord->ShapeIdentifier = TdxOfficeArtContent::kBackgroundShapeIdentifier;
  BackgroundShape->AddClientData();
}

std::unique_ptr<TdxOfficeArtDrawingObjectsContainer> TdxOfficeArtDrawingObjectsContainer::FromStream(
    ByteReader& reader, bool supportsBackground) {
  const TdxOfficeArtRecordHeader header = TdxOfficeArtRecordHeader::FromStream(reader);
  // The header must match exactly: a drawing container has version 15 and instance 0. Anything
  // else means the reader is not standing at a drawing, and going on would misread what follows.
  if (header.Version != 15 || header.InstanceInfo != 0 || header.TypeCode != kOfficeArtDgContainer)
    ThrowInvalidOfficeArtContent();
  // This constructor makes no children, so the three pointers stay null until their records turn
  // up. Traverse and PageBackColor check for that.
  auto container = std::make_unique<TdxOfficeArtDrawingObjectsContainer>(supportsBackground);
  TdxOfficeArtDrawingObjectsContainer& c = *container;
  ReadOfficeArtContainerBody(reader, header, [&](const TdxOfficeArtRecordHeader& child) {
    switch (child.TypeCode) {
      case kOfficeArtFDG: {
        // The body is read as two 32-bit numbers, so any length other than 8 is refused.
        if (child.Length != 8) ThrowInvalidOfficeArtContent();
        auto record = std::make_unique<TdxOfficeArtFileDrawingRecord>();
        record->DrawingIdentifier = child.InstanceInfo;
        record->NumberOfShapes = reader.I32LE();
        record->LastShapeIdentifier = reader.I32LE();
        c.DrawingData = c.Add(std::move(record));
        return true;
      }
      case kOfficeArtSpgrContainer: c.ShapeGroup = c.Add(TdxOfficeArtShapeGroupContainer::FromStream(reader, child, 0)); return true;
      case kOfficeArtSpContainer:
        // A shape directly inside the drawing is taken as the background in the main document and
        // left unread in header drawings. Ordinary shapes arrive through the shape group.
        if (!c.FSupportsBackground) return false;
        c.BackgroundShape = c.Add(TdxOfficeArtShapeContainer::FromStream(reader, child));
        return true;
      default: return false;
    }
  });
  return container;
}

void TdxOfficeArtDrawingObjectsContainer::SetBackgroundShapeProperties() {
  // Valid only for a drawing built or read with a background shape; the headers' drawing has none
  // and ends here with an internal error.
  if (!BackgroundShape) ThrowInternalOfficeArtError();
  TdxOfficeArtProperties& p = *BackgroundShape->ArtProperties;
  // Clearing first means that a second call rebuilds the list instead of adding the same
  // properties again.
  p.Properties.clear();
  // With an empty colour both fill properties are left out, while the line, mode and name
  // properties below are written regardless.
  if (!IsEmptyColor(p.FillColor)) {
    p.AddProperty(kDrawingFillColor, int32_t(TdxOfficeColorRecord::FromColor(p.FillColor).Data()));
    p.AddProperty(kDrawingFillStyle, 0x00100010);
  }
  p.AddProperty(kDrawingLineWidth, 9525);
  p.AddProperty(kDrawingLineStyle, 0x00080000);
  p.AddProperty(kDrawingBlackWhiteMode, 9);
  p.AddProperty(kDrawingShapeBooleans, 0x00010001);
  p.AddStringProperty(kDrawingShapeName, u"");
}

// --- Drawing group ---------------------------------------------------------------------------

void TdxOfficeArtFileDrawingGroupRecord::Skip(ByteReader& reader, const TdxOfficeArtRecordHeader& header) {
  // Checks the record without keeping any of it, as the values are worked out afresh in WriteBody.
  // The length must fit the stored count: 2 gives 16 + 8 * 1 = 24 bytes and 3 gives 32, the two
  // sizes GetBodySize can return. The count is widened to 64 bits so that a huge value cannot
  // overflow the product.
  const size_t end = OfficeArtRecordEnd(reader, header);
  const int32_t spidMax = reader.I32LE();
  const int64_t cidcl = reader.I32LE();
  if (spidMax >= kMaxShapeIdentifier || int64_t(header.Length) != 16 + 8 * (cidcl - 1)) ThrowInvalidOfficeArtContent();
  reader.Seek(end);
}

void TdxOfficeArtFileDrawingGroupRecord::WriteBody(ByteWriter& writer) const {
  // Both counts must be set on this record before writing; they start at 0 and are not updated by
  // the Insert methods. With m = 3 and h = 0 the body is 1029, 2, 4, 1, then the pair 1, 5. With m
  // = 3 and h = 2 it is 2051, 3, 7, 2, then the pairs 1, 5 and 2, 3.
  const int32_t m = MainDocumentFloatingObjectsCount, h = HeaderFloatingObjectsCount;
  const bool headers = HasPicturesInHeader();
  writer.U32LE(uint32_t(headers ? h + 2049 : m + 1026));
  writer.U32LE(headers ? 3 : 2);
  writer.U32LE(uint32_t(h <= 0 ? m + 1 : m + h + 2));
  writer.U32LE(headers ? 2 : 1);
  writer.U32LE(1);
  writer.U32LE(uint32_t(m + 2));
  // The second pair belongs to the headers' drawing, number 2. Its 8 bytes are the difference
  // between the 24 and 32 of GetBodySize, so the two must test the same condition.
  if (headers) {
    writer.U32LE(2);
    writer.U32LE(uint32_t(h + 1));
  }
}

void TdxOfficeArtSplitMenuColorContainer::WriteBody(ByteWriter& writer) const {
  // Four colours of 4 bytes each, matching the fixed body size of 16.
  for (const TdxOfficeColorRecord& color : Colors) writer.U32LE(color.Data());
}

// The three parts are made at once, so Write can use them without null checks and a file lacking
// one of the records keeps the default.
TdxOfficeArtDrawingContainer::TdxOfficeArtDrawingContainer()
    : FileDrawingBlock(std::make_unique<TdxOfficeArtFileDrawingGroupRecord>()),
      BlipContainer(std::make_unique<TdxOfficeArtBlipStoreContainer>()),
      SplitMenuColorContainer(std::make_unique<TdxOfficeArtSplitMenuColorContainer>()) {}

// The records come from reader, while embedded is the second stream in which the store may find
// its pictures.
std::unique_ptr<TdxOfficeArtDrawingContainer> TdxOfficeArtDrawingContainer::FromStream(ByteReader& reader,
                                                                                      ByteReader& embedded,
                                                                                      IdxDocOfficeImageCreator& creator) {
  const TdxOfficeArtRecordHeader header = TdxOfficeArtRecordHeader::FromStream(reader);
  if (header.Version != 15 || header.InstanceInfo != 0 || header.TypeCode != kOfficeArtDggContainer)
    ThrowInvalidOfficeArtContent();
  auto container = std::make_unique<TdxOfficeArtDrawingContainer>();
  ReadOfficeArtContainerBody(reader, header, [&](const TdxOfficeArtRecordHeader& child) {
    switch (child.TypeCode) {
      case kOfficeArtBStoreContainer:
        // The whole default store is exchanged for the one read, so references to the earlier
        // store must not be held across this.
        container->BlipContainer = TdxOfficeArtBlipStoreContainer::FromStream(reader, embedded, child, creator);
        return true;
      case kOfficeArtFDGGBlock: TdxOfficeArtFileDrawingGroupRecord::Skip(reader, child); return true;
      case kOfficeArtSplitMenuColors:
        // The loop below reads exactly four 32-bit colours, hence the fixed 16 bytes.
        if (child.Length != 16) ThrowInvalidOfficeArtContent();
        for (TdxOfficeColorRecord& color : container->SplitMenuColorContainer->Colors) color = TdxOfficeColorRecord(reader.U32LE());
        return true;
      default: return false;
    }
  });
  return container;
}

void TdxOfficeArtDrawingContainer::Write(ByteWriter& writer, ByteWriter& embedded) const {
  // The header precedes the children, so their size has to be summed up beforehand. The 16 covers
  // the two 8-byte headers of the parts that are always counted; the store brings its own 8 and
  // counts only when it will be written. A part added to the writes below must be added here too.
  int32_t length = FileDrawingBlock->Length() + SplitMenuColorContainer->Length() + 16;
  if (BlipContainer->ShouldWrite()) length += BlipContainer->Length() + 8;
  TdxOfficeArtRecordHeader{15, 0, kOfficeArtDggContainer, length}.Write(writer);
  FileDrawingBlock->Write(writer);
  BlipContainer->Write(writer, embedded);
  SplitMenuColorContainer->Write(writer);
}

// --- Content ----------------------------------------------------------------------------------

TdxOfficeArtContent::TdxOfficeArtContent() : FDrawingContainer(std::make_unique<TdxOfficeArtDrawingContainer>()) {}
TdxOfficeArtContent::~TdxOfficeArtContent() = default;

std::unique_ptr<TdxOfficeArtContent> TdxOfficeArtContent::FromStream(ByteReader& table, ByteReader& wordDocument,
                                                                     int64_t offset, int64_t size,
                                                                     IdxDocOfficeImageCreator& creator) {
  auto content = std::make_unique<TdxOfficeArtContent>();
  // An offset equal to the table size passes this test. The sign checks come first because the
  // casts would turn negative values into huge ones.
  if (offset < 0 || size < 0 || uint64_t(offset) > table.Size()) throw EEndOfData();
  table.Seek(size_t(offset));
  // An overstated size is cut down to the table: offset 100 and size 50 in a table of 120 bytes
  // end at 120. The sum is made unsigned, where two non-negative 64-bit values cannot overflow.
  const uint64_t end = std::min<uint64_t>(uint64_t(offset) + uint64_t(size), table.Size());
  content->FDrawingContainer = TdxOfficeArtDrawingContainer::FromStream(table, wordDocument, creator);
  // After the group, the rest is a run of drawings, each led by one location byte. The end is
  // tested between drawings, not inside one.
  while (table.Position() < end) {
    auto drawing = std::make_unique<TdxOfficeArtWordDrawing>();
    drawing->Location = table.U8();
    drawing->DrawingObjectsContainer = TdxOfficeArtDrawingObjectsContainer::FromStream(table, drawing->Location == 0);
    content->FDrawings.push_back(std::move(drawing));
  }
  // Indexing waits until everything is read, as it needs the picture store and the finished shape
  // trees.
  content->Traverse();
  return content;
}

void TdxOfficeArtContent::Traverse() {
  // A drawing without a shape group is passed over. Any location other than 0 counts as headers,
  // so several such drawings share one index.
  for (const auto& drawing : FDrawings)
    if (const TdxOfficeArtShapeGroupContainer* group = drawing->DrawingObjectsContainer->ShapeGroup)
      Process(*group, drawing->Location == 0 ? FMainDocumentBlips : FHeadersBlips);
}

// A second shape with an identifier already indexed is left out of the index.
void TdxOfficeArtContent::Process(const TdxOfficeArtShapeGroupContainer& group, TdxBlipsWithProperties& index) {
  // The index stores raw pointers into this content's store and shapes, so it is valid only while
  // the content lives and those objects are not replaced.
  const auto& store = FDrawingContainer->BlipContainer->Blips;
  for (const TdxOfficeDrawingPartBase* item : group.Items()) {
    // The group's own topmost shape is a shape container as well and is indexed like the rest.
    if (auto* shape = dynamic_cast<const TdxOfficeArtShapeContainer*>(item)) {
      const int32_t id = shape->ShapeRecord->ShapeIdentifier;
      const int32_t blip = shape->ArtProperties->BlipIndex;
      // ShapeRecords serves as the list of identifiers already seen, since each indexed shape gets
      // an entry there, even one without a picture.
      if (index.ShapeRecords.count(id)) continue;
      // BlipIndex counts from 1, with 0 for no picture: index 3 takes store[2]. A number beyond
      // the store leaves the shape without an entry in Blips but still in the other three maps, so
      // a lookup in Blips has to allow for a miss.
      if (blip > 0 && size_t(blip) <= store.size()) index.Blips.emplace(id, store[size_t(blip) - 1].get());
      index.ShapeArtProperties.emplace(id, shape->ArtProperties);
      index.ShapeArtTertiaryProperties.emplace(id, shape->ArtTertiaryProperties);
      index.ShapeRecords.emplace(id, shape->ShapeRecord);
    } else if (auto* nested = dynamic_cast<const TdxOfficeArtShapeGroupContainer*>(item)) {
      // Nested groups go into the same index, so the first shape met in a depth-first walk keeps a
      // shared identifier.
      Process(*nested, index);
    }
  }
}

Color TdxOfficeArtContent::PageBackColor() const {
  for (const auto& drawing : FDrawings) {
    const TdxOfficeArtShapeContainer* background = drawing->DrawingObjectsContainer->BackgroundShape;
    // A background shape with another identifier is ignored, and the search goes on with the next
    // drawing.
    if (background && background->ShapeRecord->ShapeIdentifier == kBackgroundShapeIdentifier)
      return background->ArtProperties->FillColor;
  }
  return 0;
}

TdxOfficeArtWordDrawing& TdxOfficeArtContent::MainDocumentDrawing() {
  // Made on first use and returned from then on. The cached pointer survives growth of FDrawings
  // because the vector moves the owning pointers, not the drawings.
  if (!FMainDocumentDrawing) {
    auto drawing = std::make_unique<TdxOfficeArtWordDrawing>();
    drawing->Location = 0;
    // Drawings are numbered from 1 in order of creation, so on new content the main document gets
    // 1.
    drawing->DrawingObjectsContainer =
        std::make_unique<TdxOfficeArtDrawingObjectsContainer>(true, 0, int32_t(FDrawings.size()) + 1);
    FMainDocumentDrawing = drawing.get();
    FDrawings.push_back(std::move(drawing));
  }
  return *FMainDocumentDrawing;
}

TdxOfficeArtWordDrawing& TdxOfficeArtContent::HeaderDrawing() {
  if (!FHeaderDrawing) {
    // Forces the main drawing into being first, so that in new content it is number 1 and the
    // headers' number 2. The group record writes its pairs under those numbers.
    MainDocumentDrawing();
    auto drawing = std::make_unique<TdxOfficeArtWordDrawing>();
    drawing->Location = 1;
    drawing->DrawingObjectsContainer =
        std::make_unique<TdxOfficeArtDrawingObjectsContainer>(false, 1, int32_t(FDrawings.size()) + 1);
    FHeaderDrawing = drawing.get();
    FDrawings.push_back(std::move(drawing));
  }
  return *FHeaderDrawing;
}

void TdxOfficeArtContent::SetPageBackColor(Color color) {
  // Just remembers the colour; it becomes a fill property when Write calls
  // SetBackgroundShapeProperties. The background shape is sure to exist, as the main drawing is
  // made with background support.
  MainDocumentDrawing().DrawingObjectsContainer->BackgroundShape->ArtProperties->FillColor = color;
}

TdxOfficeArtWordDrawing& TdxOfficeArtContent::GetDrawingByState(uint8_t state) {
  // States are not locations: headers are state 2 here but location 1 in the drawing. Any other
  // state, 1 included, is an internal error.
  if (state == StateMainDocument) return MainDocumentDrawing();
  if (state == StateHeaders) return HeaderDrawing();
  ThrowInternalOfficeArtError();
}

TdxOfficeArtShapeContainer& TdxOfficeArtContent::CreateShapeContainer(uint8_t state, int32_t shapeIdentifier,
                                                                      const FloatingObject& object) {
  TdxOfficeArtDrawingObjectsContainer& drawing = *GetDrawingByState(state).DrawingObjectsContainer;
  // The group owns the new shape, and the reference stays good as long as the group does.
  TdxOfficeArtShapeContainer& shape = *drawing.ShapeGroup->AddItem(std::make_unique<TdxOfficeArtShapeContainer>(75));
  shape.AddClientAnchor();
  shape.AddClientData();
  shape.ShapeRecord->ShapeIdentifier = shapeIdentifier;
  // Holds the identifier inserted last, which is the highest one only if the caller inserts in
  // ascending order.
  drawing.DrawingData->LastShapeIdentifier = shapeIdentifier;
  // The count includes the group's topmost shape, so the first inserted object makes it 2.
  drawing.DrawingData->NumberOfShapes = int32_t(drawing.ShapeGroup->Items().size());
  TdxOfficeArtProperties& primary = *shape.ArtProperties;
  primary.Name = object.Name;
  // These point into the caller's object rather than copying it, so the object must outlive the
  // use of the property tables.
  primary.Shape = &object.Shape;
  primary.FloatingObjectProperties = &object.Properties;
  ApplyFloatingObjectDistancesProperties(*shape.ArtTertiaryProperties, object.Properties);
  return shape;
}

void TdxOfficeArtContent::InsertPictureFloatingObject(const OfficeImage& image, uint8_t state, int32_t shapeIdentifier,
                                                      const FloatingObject& object) {
  // Other states are dropped silently here, before CreateShapeContainer could throw for them.
  if (state != StateMainDocument && state != StateHeaders) return;
  TdxOfficeArtShapeContainer& shape = CreateShapeContainer(state, shapeIdentifier, object);
  auto& store = FDrawingContainer->BlipContainer->Blips;
  // Appending first makes the new size the one-based index of this entry: the first picture gets
  // 1. The same image inserted twice gets two entries.
  store.push_back(std::make_unique<TdxFileBlipStoreEntry>(image, true));
  shape.ArtProperties->BlipIndex = int32_t(store.size());
  // Comes last, once the picture index and the fields set by CreateShapeContainer are in place for
  // the tables to be built from.
  shape.ArtProperties->CreateProperties();
  shape.ArtTertiaryProperties->CreateProperties();
}

void TdxOfficeArtContent::InsertTextBoxFloatingObject(uint8_t state, int32_t shapeIdentifier, int32_t textIdentifier,
                                                      const FloatingObject& object) {
  if (state != StateMainDocument && state != StateHeaders) return;
  TdxOfficeArtShapeContainer& shape = CreateShapeContainer(state, shapeIdentifier, object);
  // A text box is written as one (a picture frame with text reads as no text box elsewhere).
  shape.ShapeRecord->FShapeTypeCode = kTextBoxShapeType;
  // Text and text box settings must be set before CreateProperties, just as the picture index is
  // for pictures.
  shape.ArtProperties->TextIndex = textIdentifier;
  shape.ArtProperties->TextBoxProperties = &object.TextBox;
  shape.ArtProperties->CreateProperties();
  shape.ArtTertiaryProperties->CreateProperties();
}

void TdxOfficeArtContent::Write(ByteWriter& table, ByteWriter& wordDocument) {
  // Also creates the main drawing if nothing has been inserted, so the output has at least one
  // drawing and its background shape.
  MainDocumentDrawing().DrawingObjectsContainer->SetBackgroundShapeProperties();
  // The group goes before the drawings because FromStream reads it first and then loops over
  // location byte and container, the layout written below.
  FDrawingContainer->Write(table, wordDocument);
  for (const auto& drawing : FDrawings) {
    table.U8(drawing->Location);
    drawing->DrawingObjectsContainer->Write(table);
  }
}

// --- Inline pictures ----------------------------------------------------------------------------

TdxOfficeArtInlineShapeContainer::TdxOfficeArtInlineShapeContainer()
    : ShapeContainer(std::make_unique<TdxOfficeArtShapeContainer>(75)) {}

std::unique_ptr<TdxOfficeArtInlineShapeContainer> TdxOfficeArtInlineShapeContainer::FromStream(
    ByteReader& reader, size_t size, IdxDocOfficeImageCreator& creator) {
  auto container = std::make_unique<TdxOfficeArtInlineShapeContainer>();
  const size_t start = reader.Position();
  // The size given is capped by what is left in the stream, and is measured from the start of the
  // shape container, not from the pictures behind it.
  const size_t end = start + std::min(size, reader.Remaining());
  const TdxOfficeArtRecordHeader header = TdxOfficeArtRecordHeader::FromStream(reader);
  container->ShapeContainer = TdxOfficeArtShapeContainer::FromStream(reader, header);
  // The reader is passed twice because inline pictures follow in the same stream, not in a
  // separate one. Reading goes on from the end of the shape up to the limit worked out above.
  container->Blips = ReadBlips(reader, reader, creator, end);
  return container;
}

void TdxOfficeArtInlineShapeContainer::Write(ByteWriter& writer) {
  ShapeContainer->Write(writer);
  // Only file store entries are written; a blip of another kind is passed over. The null argument
  // stands where the store would name a second stream, as there is none here.
  for (auto& blip : Blips)
    if (auto* entry = dynamic_cast<TdxFileBlipStoreEntry*>(blip.get())) entry->Write(writer, nullptr);
}
