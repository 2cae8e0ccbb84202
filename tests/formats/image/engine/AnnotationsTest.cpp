// The TIFF imaging annotations (read from a buffer laid out here byte by
// byte, written and read back, turned into layers and back), the own
// annotation block of layers, and XMP packets checked with exiftool.
#include "formats/image/engine/IEAnnotations.h"

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/IELayers.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/Annotations.h"
#include "formats/image/metadata/IOParams.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;

// Single quotes keep spaces and shell characters in a path from being read by the shell. The path
// itself must hold no single quote, as that would end the quoting early.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Appends the value low byte first, so 164 becomes A4 00 00 00. The shift keeps this order on any
// host, whatever its own byte order is.
void U32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Appends one named block: the type, the number 12, the name filled with zeros to 8 bytes, the
// data size and then the data. The 12 equals the 8 name bytes plus the 4 size bytes and leaves the
// data out. A name may have at most 8 characters, because it is copied into an 8-byte buffer; one
// of exactly 8, such as "OiAnoDat", has no closing zero.
void Named(Bytes& b, uint32_t type, const char* name, const Bytes& data) {
  U32(b, type);
  U32(b, 12);
  Bytes padded(8, 0);
  std::memcpy(padded.data(), name, std::strlen(name));
  b = Cat(b, padded);
  U32(b, uint32_t(data.size()));
  b = Cat(b, data);
}

// Builds the fixed 164-byte attribute record of one mark. The 13 values written first fill bytes 0
// to 51, with the font height at 48. Their order is the layout, so a value added or moved here
// shifts all that follow it.
Bytes Attributes(uint32_t type, int32_t l, int32_t t, int32_t r, int32_t btm, uint32_t colour, bool highlight,
                 uint32_t lineSize, int32_t fontHeight) {
  Bytes a;
  U32(a, type);
  for (int32_t v : {l, t, r, btm}) U32(a, uint32_t(v));
  U32(a, colour);  // blue, green, red, reserved
  U32(a, 0x00FFFFFF);
  U32(a, highlight);
  U32(a, 0);
  U32(a, lineSize);
  U32(a, 0);
  U32(a, 0);
  U32(a, uint32_t(fontHeight));
  // The resize must come before the font name is copied, since byte 76 does not exist until then.
  // The zeros it adds also end the 7 letters of "Courier".
  a.resize(164, 0);
  std::memcpy(a.data() + 76, "Courier", 7);
  return a;
}

// A buffer as the annotation format lays it out: defaults, a straight line,
// a filled rectangle with highlighting and a typed text.
Bytes ThreeMarks() {
  Bytes b;
  U32(b, 0);
  U32(b, 1);
  Named(b, 2, "OiGroup", Cat(Text("0"), B({0})));
  Named(b, 2, "OiIndex", Cat(Text("1"), B({0})));
  // A 5 followed by the size 164 starts a mark. The type 6 blocks after it belong to that mark,
  // while the type 2 blocks above stand before the first mark as defaults.
  U32(b, 5);
  U32(b, 164);
  b = Cat(b, Attributes(kMarkLine, 10, 20, 60, 40, 0x000000FF, false, 3, 0));  // red: bytes 0xFF 0 0 = blue
  Bytes points;
  // Two counts of 2 come before the points (0,0) and (50,20). Points are relative to the top left
  // corner of the mark: with bounds starting at 10,20 the second one lies at 60,40, the opposite
  // corner.
  for (uint32_t v : {2u, 2u, 0u, 0u, 50u, 20u}) U32(points, v);
  Named(b, 6, "OiAnoDat", points);
  Named(b, 6, "OiGroup", Cat(Text("0"), B({0})));
  U32(b, 5);
  U32(b, 164);
  b = Cat(b, Attributes(kMarkFilledRect, 5, 5, 25, 15, 0x0000FF00, true, 0, 0));
  U32(b, 5);
  U32(b, 164);
  b = Cat(b, Attributes(kMarkTypedText, 30, 30, 90, 50, 0, false, 0, 120));
  Bytes text;
  // The last of the four values, 5, counts the letters of "Hello" without the zero byte appended
  // after them.
  for (uint32_t v : {0u, 1000u, 0u, 5u}) U32(text, v);
  text = Cat(text, Cat(Text("Hello"), B({0})));
  Named(b, 6, "OiAnText", text);
  return b;
}

TEST(ImagingAnnotations, ReadsEachMarkOfTheLaidOutBuffer) {
  const Bytes buffer = ThreeMarks();
  const std::vector<TIEImagingObject> objects = IEImagingAnnotLoad(buffer.data(), buffer.size());
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].Type(), kMarkLine);
  EXPECT_EQ(objects[0].Bounds(), (TIERect{10, 20, 60, 40}));
  EXPECT_EQ(objects[0].Color1(), clBlue);
  EXPECT_EQ(objects[0].LineSize(), 3u);
  ASSERT_EQ(objects[0].Points.size(), 2u);
  EXPECT_EQ(objects[0].Points[1], (TIEPoint{50, 20}));
  EXPECT_EQ(objects[1].Type(), kMarkFilledRect);
  EXPECT_TRUE(objects[1].Highlighting());
  EXPECT_EQ(objects[2].Text, "Hello");
  EXPECT_EQ(objects[2].FontName(), "Courier");
  // Scale 0 counts as 7500: h = trunc(1000 / 7500 * 120) = 16, height = -trunc(7.5 * -16).
  EXPECT_EQ(objects[2].FontHeight(), 120);

  // Cut anywhere: the marks read so far stay, nothing breaks.
  size_t last = 0;
  // Tries each prefix length from 0 to the whole buffer, so cuts also fall inside size fields,
  // names and attribute records.
  for (size_t n = 0; n <= buffer.size(); ++n) {
    const size_t count = IEImagingAnnotLoad(buffer.data(), n).size();
    // The count may stay the same from one length to the next but must not fall, so a longer
    // prefix never loses a mark that a shorter one gave.
    EXPECT_GE(count, last) << n;
    last = count;
  }
  EXPECT_EQ(last, 3u);
}

TEST(ImagingAnnotations, WrittenMarksReadBackTheSame) {
  const Bytes buffer = ThreeMarks();
  std::vector<TIEImagingObject> objects = IEImagingAnnotLoad(buffer.data(), buffer.size());
  TIEImagingObject image;
  // None of the three laid out marks carries a picture, so an image mark is added by hand. It
  // lands at index 3, and its 4 by 3 bounds match its bitmap.
  image.SetType(kMarkImage);
  image.SetBounds({0, 0, 4, 3});
  image.Image = std::make_unique<TIEBitmap>(4, 3, ie24RGB);
  image.Image->Fill(CreateRGB(10, 200, 30));
  objects.push_back(image);
  const std::string saved = IEImagingAnnotSave(objects);
  // The saved string is binary and holds zero bytes, so its size is passed along and no terminator
  // is relied on.
  const auto back = IEImagingAnnotLoad(reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
  ASSERT_EQ(back.size(), objects.size());
  for (size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].Attrib, objects[i].Attrib);
    EXPECT_EQ(back[i].Points, objects[i].Points);
    EXPECT_EQ(back[i].Text, objects[i].Text);
  }
  ASSERT_TRUE(back[3].Image);
  // Pixel (3, 2) is the last one of the 4 by 3 bitmap, so picture data that was cut short or
  // shifted would show here.
  EXPECT_EQ(back[3].Image->GetPixelRGB(3, 2), CreateRGB(10, 200, 30));
  // No marks give no bytes at all, not a lone header.
  EXPECT_TRUE(IEImagingAnnotSave({}).empty());
}

TEST(ImagingAnnotations, MarksBecomeLayersAndBack) {
  const Bytes buffer = ThreeMarks();
  std::vector<TIEImagingObject> objects = IEImagingAnnotLoad(buffer.data(), buffer.size());
  TIEImagingObject empty;
  // This note gets no text and two different colours, so that the checks below can tell which
  // colour goes to the background and which to the letters.
  empty.SetType(kMarkNote);
  empty.SetBounds({1, 2, 30, 12});
  empty.SetColor1(clLime);
  empty.SetColor2(clRed);
  objects.push_back(empty);
  TIEImagingObject freehand;
  freehand.SetType(kMarkFreehand);
  freehand.SetBounds({100, 100, 140, 130});
  // The points are offsets from 100,100. Their largest values, 40 and 30, reach exactly the right
  // edge 140 and the bottom edge 130 of the bounds.
  freehand.Points = {{0, 0}, {40, 10}, {20, 30}};
  objects.push_back(freehand);

  TIELayersView view;
  IEImagingObjectsToLayers(objects, view);
  // Layer 0 is the background, so the mark at index i of the list becomes layer i + 1.
  ASSERT_EQ(view.LayersCount(), 6);  // the background and five marks
  auto* line = static_cast<TIELineLayer*>(view.LayersAt(1));
  // The kind is asserted before the fields are read, because the static_cast above does not check
  // the type of the layer.
  ASSERT_EQ(line->Kind(), ielkLine);
  // The layer has absolute coordinates: start X is the left bound 10, and the end is 10 + 50 = 60
  // and 20 + 20 = 40.
  EXPECT_EQ(line->StartPoint.X, 10);
  EXPECT_EQ(line->EndPoint.X, 60);
  EXPECT_EQ(line->EndPoint.Y, 40);
  EXPECT_EQ(line->LineWidth, 3);
  auto* shape = static_cast<TIEShapeLayer*>(view.LayersAt(2));
  ASSERT_EQ(shape->Kind(), ielkShape);
  // Highlighting has no field of its own on the layer: it turns into half opacity, and the way
  // back below must read it from there.
  EXPECT_EQ(shape->Props.Opacity, 0.5);
  EXPECT_EQ(shape->Props.FillColor, clLime);
  auto* text = static_cast<TIETextLayer*>(view.LayersAt(3));
  ASSERT_EQ(text->Kind(), ielkText);
  EXPECT_EQ(text->Text, u"Hello");
  // The stored height 120 becomes 16, negative in the layer font. On the way back 7.5 * 16 gives
  // 120 again, so this size survives without a rounding loss.
  EXPECT_EQ(text->Font.Height, -16);
  EXPECT_EQ(text->Font.Name, u"Courier");
  auto* note = static_cast<TIETextLayer*>(view.LayersAt(4));
  // A note without text gets a single space as its layer text.
  EXPECT_EQ(note->Text, u" ");
  EXPECT_EQ(note->Font.Color, clRed);
  EXPECT_EQ(note->Props.FillColor, clLime);

  // The background yields no mark, so the indexes move back by one: layer 1 is back[0] again.
  const std::vector<TIEImagingObject> back = IEImagingObjectsFromLayers(view);
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[0].Type(), kMarkLine);
  EXPECT_EQ(back[0].Bounds(), (TIERect{10, 20, 60, 40}));
  EXPECT_EQ(back[0].Points, objects[0].Points);
  EXPECT_EQ(back[1].Type(), kMarkFilledRect);
  EXPECT_TRUE(back[1].Highlighting());
  EXPECT_EQ(back[1].Color1(), clLime);
  EXPECT_EQ(back[2].Type(), kMarkTypedText);
  EXPECT_EQ(back[2].Text, "Hello");
  EXPECT_EQ(back[2].FontHeight(), 120);
  EXPECT_EQ(back[3].Type(), kMarkNote);
  EXPECT_EQ(back[3].Color2(), clRed);
  EXPECT_EQ(back[4].Type(), kMarkFreehand);
  EXPECT_EQ(back[4].Bounds(), (TIERect{100, 100, 140, 130}));
  EXPECT_EQ(back[4].Points, freehand.Points);
}

TEST(ImagingAnnotations, TravelInsideATiff) {
  TempFolder dir;
  const std::string tif = dir.Path("annotated.tif");
  TIEBitmap image(120, 80, ie24RGB);
  image.Fill(CreateRGB(255, 255, 255));
  TRedorIvIO io(&image);
  const Bytes buffer = ThreeMarks();
  // The raw bytes go into the parameters as they are, so the file gets the laid out buffer and not
  // one written by IEImagingAnnotSave.
  io.GetParams().ImagingAnnot().Data().assign(buffer.begin(), buffer.end());
  ASSERT_TRUE(io.SaveToFile(tif)) << io.LastError();
  // Without tiffinfo only this look at the tag number is left out; the rest of the test still
  // runs. Joining stderr to the output finds the number on whichever stream it is printed.
  if (HaveTool("tiffinfo")) {
    EXPECT_NE(CommandOutput("tiffinfo " + Quote(tif) + " 2>&1").find("32932"), std::string::npos);
  }
  TIEBitmap back;
  TRedorIvIO in(&back);
  ASSERT_TRUE(in.LoadFromFile(tif, int32_t(0))) << in.LastError();
  TIELayersView view;
  CopyToTRedorIvView(in.GetParams().ImagingAnnot(), view);
  // Three marks and the background make four layers. The copy back into an empty annotation object
  // drops the background and counts three.
  EXPECT_EQ(view.LayersCount(), 4);
  TIEImagingAnnot again;
  CopyFromTRedorIvView(again, view);
  EXPECT_EQ(again.ObjectCount(), 3);
}

TEST(OwnAnnotations, LayersInTheBlockAndItsLimit) {
  TIELayersView view;
  auto& text = static_cast<TIETextLayer&>(view.LayersAdd(ielkText));
  // Text and name hold a letter outside ASCII, so a narrowing conversion on the way through the
  // block would change them.
  text.Text = u"Δ note";
  text.Props.Name = u"Δ";
  view.LayersAdd(ielkShape).Props.FillColor = clRed;
  TIERedorIvAnnot block;
  CopyFromTRedorIvView(block, view);
  ASSERT_GE(block.Data().size(), 12u);
  EXPECT_EQ(block.Data().substr(0, 12), "RIVVIEWANNOT");
  // Only the two added layers are counted. The other view shows three below because it has its own
  // background at index 0.
  EXPECT_EQ(IERedorIvAnnotObjectsCount(block), 2);

  TIELayersView other;
  ASSERT_TRUE(CopyToTRedorIvView(block, other));
  ASSERT_EQ(other.LayersCount(), 3);
  EXPECT_EQ(static_cast<TIETextLayer*>(other.LayersAt(1))->Text, u"Δ note");
  EXPECT_EQ(other.LayersAt(1)->Props.Name, u"Δ");
  EXPECT_EQ(other.LayersAt(2)->Props.FillColor, clRed);

  // A vector-objects block is not for a view.
  TIERedorIvAnnot vector;
  // The 12 letters and 8 zero bytes make the 20 bytes that are passed as the length further down.
  vector.Data() = "REDORIVANNOT" + std::string(8, '\0');
  EXPECT_FALSE(CopyToTRedorIvView(vector, other));
  EXPECT_EQ(IERedorIvAnnotObjectsCount(vector), 0);
  // Starts as false, so the true expected below can only come from the call.
  bool isVector = false;
  EXPECT_TRUE(BufferContainsRedorIvAnnot(reinterpret_cast<const uint8_t*>(vector.Data().data()), 20, isVector));
  EXPECT_TRUE(isVector);

  // Noise does not compress: the block would pass 65535 bytes.
  auto& big = static_cast<TIEImageLayer&>(view.LayersAdd(ielkImage));
  // 200 rows of 200 pixels with 3 bytes each are 120000 bytes, well above the limit even before
  // the other layers are counted.
  big.Bitmap.Allocate(200, 200, ie24RGB);
  // The fixed seed gives the same noise on each run. The product wraps around in 32 unsigned bits,
  // which is well defined.
  uint32_t seed = 1;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 600; ++x) big.Bitmap.GetScanLine(y)[x] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  try {
    // The block still holds the good data from the start of the test. The failed copy must leave
    // it empty, neither keeping the old layers nor a part of the new ones.
    CopyFromTRedorIvView(block, view);
    ADD_FAILURE() << "no error";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Annotation block too large");
  }
  EXPECT_TRUE(block.IsEmpty());
}

TEST(XmpPackets, ExiftoolReadsOursAndWeReadExiftools) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  TempFolder dir;
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Tarn title</rdf:li></rdf:Alt></dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  for (const char* name : {"x.jpg", "x.tif"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.Path(name);
    TIEBitmap image(16, 8, ie24RGB);
    image.Fill(CreateRGB(20, 40, 60));
    TRedorIvIO io(&image);
    io.GetParams().SetXMP_Info(packet);
    ASSERT_TRUE(io.SaveToFile(file)) << io.LastError();
    // Three -s options make exiftool print the bare value without the tag name, so the output is
    // just the title and a line end.
    EXPECT_EQ(CommandOutput("exiftool -s -s -s -XMP-dc:Title " + Quote(file)), "Tarn title\n");
    // exiftool edits the same file and, with -overwrite_original, leaves no backup copy beside it.
    // A non-zero exit stops the test, as the file would still hold the old title.
    ASSERT_EQ(ktv_test::RunShell("exiftool -q -overwrite_original -XMP-dc:Title='Their title' " + Quote(file)), 0);
    TRedorIvIO header;
    ASSERT_TRUE(header.ParamsFromFile(file, int32_t(0))) << header.LastError();
    // Only the new title is searched for, since exiftool may lay out the rest of the packet in its
    // own way.
    EXPECT_NE(header.Params().XMP_Info().find("Their title"), std::string::npos) << header.Params().XMP_Info();
  }
}

}  // namespace
