// Drawings, pictures, text boxes and comments of XLS workbooks: the reader
// on LibreOffice's file (against python3-xlrd) and on records built here for
// the damaged and unusual cases, the writer's records checked byte by byte
// where their layout matters, read back by our reader and by xlrd.
#include "formats/spreadsheet/xls/XLSDrawing.h"
#include "formats/spreadsheet/xls/XLSFormat.h"
#include "formats/spreadsheet/xlsx/XLSXFormat.h"

#include "formats/common/Stream.h"
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/spreadsheet/SpreadSheetFormatList.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;
using K = TdxSpreadSheetContainerKind;
using AnchorType = TdxSpreadSheetContainerAnchorType;
using xls::TdxXLSRecordData;

std::string U8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

void W16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void W32(Bytes& b, uint32_t v) { W16(b, v & 0xFFFF), W16(b, v >> 16); }
uint32_t R32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t R16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// An OfficeArt record.
Bytes Esc(uint16_t type, int version, int instance, const Bytes& body, int64_t length = -1) {
  Bytes b;
  W16(b, uint32_t(version | instance << 4)), W16(b, type), W32(b, uint32_t(length < 0 ? body.size() : size_t(length)));
  return Cat({b, body});
}
Bytes Anchor(int options, std::array<int, 8> v) {
  Bytes b;
  W16(b, uint32_t(options));
  for (int x : v) W16(b, uint32_t(x));
  return Esc(0xF010, 0, 0, b);
}
Bytes Opt(std::vector<std::pair<uint16_t, uint32_t>> props, const Bytes& complex = {}) {
  Bytes b;
  for (auto [id, value] : props) W16(b, id), W32(b, value);
  return Esc(0xF00B, 3, int(props.size()), Cat({b, complex}));
}
Bytes Sp(int shapeType, const Bytes& rest) {
  Bytes fsp;
  W32(fsp, 1025), W32(fsp, 0x0A00);
  return Esc(0xF004, 15, 0, Cat({Esc(0xF00A, 2, shapeType, fsp), rest, Esc(0xF011, 0, 0, {})}));
}
Bytes ObjBody(int type, int id) {
  Bytes b;
  W16(b, 0x15), W16(b, 0x12), W16(b, uint32_t(type)), W16(b, uint32_t(id)), W16(b, 0x6011);
  b.resize(22, 0);
  W32(b, 0);
  return b;
}
const Bytes kPng = [] {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (int i = 0; i < 40; ++i) b.push_back(uint8_t(i * 7));
  return b;
}();

// A workbook stream: globals (with the sheet's BOUNDSHEET) and one sheet.
Bytes Stream(const std::vector<TdxXLSRecordData>& globals, const std::vector<std::vector<TdxXLSRecordData>>& sheets) {
  auto rec = [](Bytes& out, uint16_t id, const Bytes& body) {
    W16(out, id), W16(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  };
  auto bof = [&](Bytes& out, uint16_t type) {
    Bytes b;
    W16(b, 0x0600), W16(b, type);
    b.resize(16, 0);
    rec(out, 0x0809, b);
  };
  Bytes out;
  bof(out, 0x0005);
  rec(out, 0x0042, {0xB0, 0x04});  // CODEPAGE 1200
  for (const auto& r : globals) rec(out, r.Id, r.Body);
  std::vector<size_t> bounds;
  for (size_t i = 0; i < sheets.size(); ++i) {
    bounds.push_back(out.size() + 4);
    Bytes b(4, 0);
    b.push_back(0), b.push_back(0), b.push_back(6), b.push_back(0);
    const std::string name = "Sheet" + std::to_string(i + 1);
    b.insert(b.end(), name.begin(), name.end());
    rec(out, 0x0085, b);
  }
  rec(out, 0x000A, {});
  for (size_t i = 0; i < sheets.size(); ++i) {
    const uint32_t at = uint32_t(out.size());
    for (int k = 0; k < 4; ++k) out[bounds[i] + size_t(k)] = uint8_t(at >> (8 * k));
    bof(out, 0x0010);
    Bytes dims;
    dims.resize(14, 0);
    rec(out, 0x0200, dims);
    for (const auto& r : sheets[i]) rec(out, r.Id, r.Body);
    Bytes window = {0xB6, 0x06};
    window.resize(18, 0);
    rec(out, 0x023E, window);
    rec(out, 0x000A, {});
  }
  return out;
}
std::vector<TdxXLSRecordData> Records(std::initializer_list<std::pair<uint16_t, Bytes>> list) {
  std::vector<TdxXLSRecordData> out;
  for (const auto& [id, body] : list) out.push_back({id, body});
  return out;
}

std::unique_ptr<TMemoryStream> Compound(const Bytes& stream) {
  auto out = std::make_unique<TMemoryStream>();
  {
    TdxOLEDocument d(*out, TdxOLEDocumentMode::dmWriting);
    d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
    Bytes padded = stream;
    if (padded.size() < 4096) padded.resize(4096, 0);
    d.CreateStream(nullptr, u"Workbook").WriteBuffer(padded.data(), int64_t(padded.size()));
    d.Commit();
  }
  out->SetPosition(0);
  return out;
}

bool HavePython(const char* module) {
  QProcess p;
  p.start("/usr/bin/python3", {"-c", QString("import %1").arg(module)});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
// The comments xlrd finds: "row,col<TAB>author<TAB>text" lines.
std::string XlrdNotes(const QString& path) {
  QProcess p;
  p.start("/usr/bin/python3", {"-c",
                               "import sys, xlrd\n"
                               "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                               "for (r, c), n in sorted(s.cell_note_map.items()):\n"
                               "    sys.stdout.buffer.write(('%d,%d\\t%s\\t%s\\n' % (r, c, n.author, n.text)).encode('utf-8'))\n",
                               path});
  p.waitForFinished(60000);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

// The containers of two sheets agree on kind, place, visibility, text,
// comment cell and author, and picture bytes.
void ExpectSameContainers(const TdxSpreadSheetTableView& got, const TdxSpreadSheetTableView& want) {
  ASSERT_EQ(got.Containers().size(), want.Containers().size());
  for (size_t i = 0; i < got.Containers().size(); ++i) {
    SCOPED_TRACE(i);
    const auto& a = got.Containers()[i];
    const auto& e = want.Containers()[i];
    EXPECT_EQ(a.Kind, e.Kind);
    EXPECT_EQ(got.ContainerBounds(a), want.ContainerBounds(e));
    EXPECT_EQ(a.Visible, e.Visible);
    EXPECT_EQ(a.Author, e.Author);
    EXPECT_EQ(a.CommentCell, e.CommentCell);
    EXPECT_EQ(a.TextBox.Text ? a.TextBox.Text->Value() : u"", e.TextBox.Text ? e.TextBox.Text->Value() : u"");
    if (e.Kind == K::Picture) {
      ASSERT_TRUE(a.Picture.Image);
      EXPECT_EQ(a.Picture.Image->Data(), e.Picture.Image->Data());
    }
  }
}

// A saved workbook as a file of the temporary folder.
QString SaveAs(const QTemporaryDir& dir, const QString& name, TMemoryStream& stream) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(reinterpret_cast<const char*>(stream.Memory()), qint64(stream.Size()));
  return path;
}

class XlsDrawing : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSpreadSheetFormats(); }
  void Load(TStream& stream) {
    stream.SetPosition(0);
    TdxSpreadSheetFiler::LoadFromStream(book, stream, &format);
  }
  void Load(const Bytes& workbook) {
    auto stream = Compound(workbook);
    Load(*stream);
  }
  const std::vector<TdxSpreadSheetContainer>& Containers(int sheet = 0) { return book.Sheet(sheet).Containers(); }
  TdxSpreadSheetXLSFormat format;
  TdxSpreadSheet book;
};

// What the writer needs of a workbook writer: the text box font is FONT 0.
struct WriterContext : TdxXLSDrawingWriterContext {
  int FontIndex(const TdxFontHandle&) override { return 0; }
};

// --- LibreOffice's file ----------------------------------------------------------------------

TEST_F(XlsDrawing, LibreOfficeObjectsAgreeWithXlrd) {
  const QString path = QString(KTV_TEST_DATA) + "/xls/objs.xls";
  TFileStream file(path.toStdString(), TFileStream::Mode::Read);
  Load(file);
  const auto& items = Containers();
  ASSERT_EQ(items.size(), 4u);
  std::string notes;
  std::vector<const TdxSpreadSheetContainer*> pictures;
  for (const auto& c : items) {
    if (c.Kind == K::Comment)
      notes += std::to_string(c.CommentCell.Row) + "," + std::to_string(c.CommentCell.Column) + "\t" + U8(c.Author) + "\t" +
               (c.TextBox.Text ? U8(c.TextBox.Text->Value()) : "") + "\n";
    if (c.Kind == K::Picture) pictures.push_back(&c);
  }
  // The comment is shown and filled with the tooltip colour; the author LibreOffice kept is a space.
  EXPECT_EQ(notes, "1,1\t \tCheck this\n");
  EXPECT_TRUE(items[0].Visible);
  EXPECT_EQ(items[0].Shape.BrushColor, 0xFFFFFFE1u);
  // Both pictures share the one 40 x 20 PNG of the store and carry no frame.
  ASSERT_EQ(pictures.size(), 2u);
  ASSERT_TRUE(pictures[0]->Picture.Image);
  EXPECT_EQ(pictures[0]->Picture.Image, pictures[1]->Picture.Image);
  const Bytes& png = pictures[0]->Picture.Image->Data();
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(pictures[0]->Picture.Image->DataFormat(), TdxSpreadSheetImageFormat::PNG);
  EXPECT_EQ(uint32_t(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19]), 40u);
  EXPECT_EQ(uint32_t(png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23]), 20u);
  EXPECT_EQ(pictures[0]->Shape.PenStyle, TdxSpreadSheetPenStyle::None);
  EXPECT_EQ(pictures[0]->AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{1, 3}));
  EXPECT_EQ(pictures[1]->AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{1, 5}));
  // LibreOffice writes the text box as a rectangle with text: it becomes a text box.
  const auto& box = items[3];
  EXPECT_EQ(box.Kind, K::TextBox);
  ASSERT_TRUE(box.TextBox.Text);
  EXPECT_EQ(U8(box.TextBox.Text->Value()), "Hello");
  // Anchored as "neither move nor size": absolute, at the top left of D8.
  EXPECT_EQ(box.AnchorType, AnchorType::catAbsolute);
  const TdxSpreadSheetRect at = book.Sheet(0).ContainerBounds(box);
  EXPECT_EQ(at.Left, book.Sheet(0).ColumnPosition(3));
  EXPECT_EQ(at.Top, book.Sheet(0).RowPosition(7));
  if (!HavePython("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  EXPECT_EQ(XlrdNotes(path), notes);
}

// --- reading records built here --------------------------------------------------------------

TEST_F(XlsDrawing, PicturesOfEveryStoredForm) {
  // The data after the UIDs of each kind; an instance with bit 0 set has two UIDs.
  Bytes deflated(256);
  Bytes emf(200, 0);
  emf[0] = 1, emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  uLongf packedSize = uLongf(deflated.size());
  compress(deflated.data(), &packedSize, emf.data(), uLong(emf.size()));
  deflated.resize(packedSize);
  auto metafile = [&](uint32_t declared, const Bytes& bits, uint8_t compression) {
    Bytes h;
    W32(h, declared);
    h.resize(h.size() + 24, 0);
    W32(h, uint32_t(bits.size()));
    h.push_back(compression), h.push_back(0xFE);
    return Cat({h, bits});
  };
  Bytes dib;
  W32(dib, 40), W32(dib, 1), W32(dib, 1), W16(dib, 1), W16(dib, 8);
  dib.resize(40, 0);
  dib.resize(40 + 256 * 4 + 4, 0x11);
  Bytes uid(16, 0xAB), tag = {0xFF};
  struct Case {
    const char* name;
    uint16_t instance;
    Bytes data;
    Bytes expected;  // empty: no picture
  } cases[] = {
      {"PNG", 0x6E0, Cat({uid, tag, kPng}), kPng},
      {"PNG, two UIDs", 0x6E1, Cat({uid, uid, tag, kPng}), kPng},
      {"JPEG, two UIDs", 0x46B, Cat({uid, uid, tag, {0xFF, 0xD8, 0xFF}}), {0xFF, 0xD8, 0xFF}},
      {"EMF, deflated", 0x3D4, Cat({uid, metafile(200, deflated, 0)}), emf},
      {"EMF, stored, two UIDs", 0x3D5, Cat({uid, uid, metafile(200, emf, 0xFE)}), emf},
      {"EMF inflating beyond its size", 0x3D4, Cat({uid, metafile(100, deflated, 0)}), {}},
      {"EMF, damaged deflate", 0x3D4, Cat({uid, metafile(200, Bytes(40, 0xEE), 0)}), {}},
      {"EMF, header cut short", 0x3D4, Cat({uid, Bytes(10, 0)}), {}},
      {"PICT", 0x542, Cat({uid, Bytes(20, 1)}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = TdxSpreadSheetMSODrawingReader::BlipImage(c.instance, c.data);
    EXPECT_EQ(image, c.expected);
  }
  // A palette DIB becomes a BMP file whose bits start after the colour table.
  Bytes bmp = TdxSpreadSheetMSODrawingReader::BlipImage(0x7A8, Cat({uid, tag, dib}));
  ASSERT_EQ(bmp.size(), dib.size() + 14);
  EXPECT_EQ(R16(bmp, 0), 0x4D42);
  EXPECT_EQ(R32(bmp, 10), 14u + 40 + 1024);
}

TEST_F(XlsDrawing, ShapesBecomeContainers) {
  Bytes name;
  for (char16_t ch : std::u16string(u"Pic 1")) W16(name, ch);
  W16(name, 0);
  // FDGG with a cluster count of 0 before the store: the store is still found.
  Bytes fdgg;
  W32(fdgg, 2048), W32(fdgg, 0), W32(fdgg, 2), W32(fdgg, 1);
  Bytes bse = {6, 6};
  bse.resize(36, 0);
  Bytes blip = Esc(0xF01E, 0, 0x6E0, Cat({Bytes(16, 1), {0xFF}, kPng}));
  Bytes group = Esc(0xF000, 15, 0, Cat({Esc(0xF006, 0, 0, fdgg), Esc(0xF001, 15, 1, Esc(0xF007, 2, 6, Cat({bse, blip})))}));
  Bytes dg = Cat({Esc(0xF002, 15, 0, {}, 4000), Esc(0xF008, 0, 1, Bytes(8, 0)), Esc(0xF003, 15, 0, {}, 4000),
                  Esc(0xF004, 15, 0, Cat({Esc(0xF009, 1, 0, Bytes(16, 0)), Esc(0xF00A, 2, 0, Bytes(8, 0))}))});
  // 1: a named picture, rotated by 450 degrees, absolutely anchored.
  Bytes picture = Cat({dg, Sp(75, Cat({Opt({{0x0004, 0x01C20000}, {0x4104, 1}, {0xC380, uint32_t(name.size())}}, name),
                                       Anchor(3, {1, 512, 1, 128, 3, 0, 4, 0})}))});
  // 2: an OBJ of a chart, without drawing data before it: nothing.
  // 3: a comment frame without fill or line properties, and without a name.
  Bytes comment = Sp(202, Anchor(0, {4, 0, 0, 0, 6, 0, 4, 0}));
  // 4: a rounded rectangle, hidden, with fill, dashed line and one-cell anchor.
  Bytes shape = Sp(2, Cat({Opt({{0x0181, 0x00336699}, {0x01C0, 0x000000FF}, {0x01CE, 6}, {0x03BF, 0x00020002}}),
                           Anchor(2, {0, 0, 10, 0, 2, 0, 12, 0})}));
  Bytes note;
  W16(note, 0), W16(note, 3), W16(note, 0), W16(note, 3), W16(note, 3), note.push_back(1);
  for (char16_t ch : std::u16string(u"Zoë")) W16(note, ch);
  note.push_back(0);
  Load(Stream(Records({{0x00EB, group}}),
              {Records({{0x00EC, picture}, {0x005D, ObjBody(8, 1)}, {0x005D, ObjBody(5, 2)}, {0x00EC, comment},
                        {0x005D, ObjBody(25, 3)}, {0x00EC, shape}, {0x005D, ObjBody(2, 4)}, {0x001C, note}})}));
  const auto& items = Containers();
  ASSERT_EQ(items.size(), 3u);
  const auto& pic = items[0];
  EXPECT_EQ(pic.Kind, K::Picture);
  ASSERT_TRUE(pic.Picture.Image);
  EXPECT_EQ(pic.Picture.Image->Data(), kPng);
  EXPECT_EQ(U8(pic.Name), "Pic 1");
  EXPECT_DOUBLE_EQ(pic.Transform.RotationAngle, 90);
  EXPECT_EQ(pic.AnchorType, AnchorType::catAbsolute);
  // Column 1 plus half its 64 pixels, row 1 plus half its 20; to column 3, row 4.
  EXPECT_EQ(book.Sheet(0).ContainerBounds(pic), (TdxSpreadSheetRect{96, 30, 192, 80}));
  const auto& frame = items[1];
  EXPECT_EQ(frame.Kind, K::Comment);
  EXPECT_TRUE(frame.Name.empty());
  EXPECT_EQ(frame.CommentCell, (TdxSpreadSheetCellPosition{0, 3}));
  EXPECT_FALSE(frame.Visible);
  EXPECT_EQ(U8(frame.Author), "Zoë");
  EXPECT_EQ(frame.Shape.BrushColor, 0xFFFFFFE1u);
  EXPECT_EQ(frame.Shape.PenColor, 0xFF000000u);
  EXPECT_NE(frame.Shape.PenStyle, TdxSpreadSheetPenStyle::None);
  const auto& rect = items[2];
  EXPECT_EQ(rect.Kind, K::Shape);
  EXPECT_EQ(rect.Shape.ShapeType, TdxSpreadSheetShapeType::stRoundRect);
  EXPECT_FALSE(rect.Visible);
  EXPECT_EQ(rect.Shape.BrushColor, 0xFF996633u);
  EXPECT_EQ(rect.Shape.PenColor, 0xFFFF0000u);
  EXPECT_EQ(rect.Shape.PenStyle, TdxSpreadSheetPenStyle::Dash);
  EXPECT_EQ(rect.AnchorType, AnchorType::catOneCell);
  EXPECT_EQ(rect.AnchorPoint1.Cell, (TdxSpreadSheetCellPosition{10, 0}));
  EXPECT_EQ(rect.Width, 128);
  EXPECT_EQ(rect.Height, 40);
}

TEST_F(XlsDrawing, TextBoxTextAcrossContinueRecords) {
  Bytes txo;
  W16(txo, 2 * 2 + 3 * 16), W16(txo, 0);
  txo.resize(10, 0);
  W16(txo, 10), W16(txo, 24);
  txo.resize(18, 0);
  Bytes first = {0x00, 'a', 'b', 'c', 'd'};
  Bytes second = {0x01};
  for (char16_t ch : std::u16string(u"éfЖhij")) W16(second, ch);
  Bytes runs;
  W16(runs, 0), W16(runs, 0), W32(runs, 0), W16(runs, 4), W16(runs, 0), W32(runs, 0), W16(runs, 10), W16(runs, 0), W32(runs, 0);
  Bytes txoEmpty;
  txoEmpty.resize(18, 0);
  Load(Stream({}, {Records({{0x00EC, Sp(202, Anchor(0, {1, 0, 1, 0, 3, 0, 5, 0}))}, {0x005D, ObjBody(6, 1)},
                            {0x00EC, Esc(0xF00D, 0, 0, {})}, {0x01B6, txo}, {0x003C, first}, {0x003C, second}, {0x003C, runs},
                            {0x00EC, Sp(202, Anchor(0, {1, 0, 6, 0, 3, 0, 8, 0}))}, {0x005D, ObjBody(6, 2)},
                            {0x00EC, Esc(0xF00D, 0, 0, {})}, {0x01B6, txoEmpty}})}));
  const auto& items = Containers();
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0].TextBox.Text);
  EXPECT_EQ(U8(items[0].TextBox.Text->Value()), "abcdéfЖhij");
  EXPECT_EQ(items[0].TextBox.AlignHorz, TAlignment::taCenter);
  EXPECT_EQ(items[0].TextBox.AlignVert, TVerticalAlignment::taAlignBottom);
  auto* formatted = dynamic_cast<const TdxSpreadSheetFormattedSharedString*>(items[0].TextBox.Text.get());
  ASSERT_TRUE(formatted);
  EXPECT_EQ(formatted->Runs().size(), 2u);
  EXPECT_FALSE(items[1].TextBox.Text);
}

// Damaged drawing records never crash the load or reach beyond their record.
TEST_F(XlsDrawing, DamagedDrawingRecords) {
  const Bytes cases[] = {
      Esc(0xF004, 15, 0, Esc(0xF00B, 3, 4000, Bytes(12, 0xFF))),  // a property count beyond the record
      Esc(0xF00B, 3, 1, Cat({{0x80, 0xC3, 0xFF, 0xFF, 0xFF, 0x7F}, Bytes(6, 0x41)})),  // complex data cut short
      Esc(0xF010, 0, 0, Bytes(6, 0)),  // an anchor cut short
      Esc(0xF00A, 2, 75, {}, 0x7FFFFFFF),  // a length beyond the body
      Esc(0xF007, 2, 6, Bytes(10, 0)),  // a BSE cut short
      {0x0F, 0x00, 0x04},  // a header cut short
  };
  for (const Bytes& drawing : cases) {
    Load(Stream({}, {Records({{0x00EC, drawing}, {0x005D, ObjBody(8, 1)}, {0x00EC, Esc(0xF00D, 0, 0, {})}, {0x01B6, Bytes(18, 0)}})}));
    EXPECT_LE(Containers().size(), 1u);
  }
  // Object records cut short are left out, and the sheet's cells still load.
  Bytes txo(18, 0);
  txo[10] = 10;  // ten characters, three given
  Bytes number;
  W16(number, 0), W16(number, 0), W16(number, 0);
  number.resize(14, 0);
  const std::vector<TdxXLSRecordData> shortRecords[] = {
      Records({{0x00EC, Sp(202, Anchor(0, {1, 0, 1, 0, 3, 0, 5, 0}))}, {0x005D, ObjBody(6, 1)}, {0x01B6, txo}, {0x003C, {0, 'a', 'b', 'c'}}}),
      Records({{0x00EC, Sp(202, Anchor(0, {1, 0, 1, 0, 3, 0, 5, 0}))}, {0x005D, ObjBody(25, 1)}, {0x001C, {0, 0, 1, 0, 0, 0, 1, 0, 9, 0, 0, 'A'}}}),
      Records({{0x005D, {0x15, 0, 0x12}}}),
  };
  for (const auto& records : shortRecords) {
    auto sheet = records;
    sheet.push_back({0x0203, number});
    Load(Stream({}, {sheet}));
    EXPECT_TRUE(book.Sheet(0).FindCell(0, 0));
  }
}

// --- writing ---------------------------------------------------------------------------------

// A workbook of every container kind over two sheets; one picture is used three times.
void FillBook(TdxSpreadSheet& book) {
  TdxSharedImageHandle png = book.AddImage(kPng);
  auto& sheet = book.AddSheet(u"Sheet1");
  book.AddSheet(u"Sheet2");
  auto twoCell = [](TdxSpreadSheetContainer& c, int r1, int c1, int r2, int c2) {
    c.AnchorType = AnchorType::catTwoCell;
    c.AnchorPoint1 = {{r1, c1}, 4, 6, true};
    c.AnchorPoint2 = {{r2, c2}, 10, 2, true};
  };
  TdxSpreadSheetContainer pic;
  pic.Kind = K::Picture;
  pic.Picture.Image = png;
  pic.Shape.PenStyle = TdxSpreadSheetPenStyle::None;
  pic.Transform.RotationAngle = -450;
  twoCell(pic, 1, 1, 4, 3);
  sheet.Containers().push_back(pic);
  TdxSpreadSheetContainer again = pic;
  again.Transform = {0, true, false};
  again.AnchorType = AnchorType::catOneCell;
  again.AnchorPoint1 = {{6, 1}, 0, 0, true};
  again.Width = 40, again.Height = 20;
  sheet.Containers().push_back(again);
  TdxSpreadSheetContainer box;
  box.Kind = K::TextBox;
  box.TextBox.Text = book.AddSharedString(u"Hello wörld ✓");
  box.TextBox.AlignHorz = TAlignment::taRightJustify;
  box.TextBox.AlignVert = TVerticalAlignment::taVerticalCenter;
  box.TextBox.WordWrap = false;
  box.TextBox.ContentOffsetLeft = 3;
  box.Shape.BrushColor = 0xFF00FF00;
  box.Shape.PenColor = 0xFF0000FF;
  box.AnchorType = AnchorType::catAbsolute;
  box.AnchorPoint1 = {{0, 0}, 300, 50, true};
  box.Width = 128, box.Height = 40;
  sheet.Containers().push_back(box);
  TdxSpreadSheetContainer oval;
  oval.Shape.ShapeType = TdxSpreadSheetShapeType::stEllipse;
  oval.Shape.PenStyle = TdxSpreadSheetPenStyle::DashDot;
  oval.Shape.PenWidth = 2;
  oval.Shape.BrushColor = 0xFF123456;
  oval.Name = u"Oval ✓";
  oval.Visible = false;
  twoCell(oval, 10, 0, 12, 2);
  sheet.Containers().push_back(oval);
  for (int i = 0; i < 2; ++i) {
    TdxSpreadSheetContainer note;
    note.Kind = K::Comment;
    note.CommentCell = {2 + i, 2};
    note.Author = i == 0 ? u"Zoë 李" : u"Ann";
    note.TextBox.Text = book.AddSharedString(i == 0 ? u"Check ✓" : u"");
    note.Visible = i == 0;
    note.Shape.BrushColor = 0xFFFFFFE1;
    twoCell(note, 1 + i, 3, 5 + i, 5);
    sheet.Containers().push_back(note);
  }
  auto& second = book.Sheet(1);
  TdxSpreadSheetContainer third = pic;
  third.Transform = {};
  second.Containers().push_back(third);
}

std::vector<std::vector<TdxXLSRecordData>> SheetRecords(TdxSpreadSheetMSODrawingWriter& writer, int sheets) {
  std::vector<std::vector<TdxXLSRecordData>> out;
  for (int s = 0; s < sheets; ++s) {
    out.push_back(writer.WriteDrawings(s));
    for (auto& note : writer.WriteNotes(s)) out.back().push_back(std::move(note));
  }
  return out;
}

TEST_F(XlsDrawing, WrittenContainersReadBack) {
  TdxSpreadSheet source;
  FillBook(source);
  WriterContext context;
  TdxSpreadSheetMSODrawingWriter writer(source, context);
  Load(Stream(writer.WriteDrawingGroup(), SheetRecords(writer, 2)));
  ASSERT_EQ(book.SheetCount(), 2);
  ExpectSameContainers(book.Sheet(0), source.Sheet(0));
  const auto& expected = source.Sheet(0).Containers();
  const auto& items = Containers();
  ASSERT_EQ(items.size(), expected.size());
  // What the XLSX round trip does not carry: anchor types, names, flips, lines, text box settings.
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& a = items[i];
    const auto& e = expected[i];
    EXPECT_EQ(a.AnchorType, e.AnchorType);
    EXPECT_EQ(a.Name, e.Name);
    EXPECT_EQ(a.Transform.FlipHorizontally, e.Transform.FlipHorizontally);
    EXPECT_EQ(a.Shape.BrushColor, e.Shape.BrushColor);
    EXPECT_EQ(a.Shape.PenStyle, e.Shape.PenStyle);
    if (e.Shape.PenStyle != TdxSpreadSheetPenStyle::None) {
      EXPECT_EQ(a.Shape.PenColor, e.Shape.PenColor);
    }
    EXPECT_EQ(a.Shape.PenWidth, e.Shape.PenWidth);
    if (e.Kind == K::Shape) {
      EXPECT_EQ(a.Shape.ShapeType, e.Shape.ShapeType);
    }
    if (e.Kind == K::TextBox || e.Kind == K::Comment) {
      EXPECT_EQ(a.TextBox.AlignHorz, e.TextBox.AlignHorz);
      EXPECT_EQ(a.TextBox.AlignVert, e.TextBox.AlignVert);
      EXPECT_EQ(a.TextBox.WordWrap, e.TextBox.WordWrap);
      EXPECT_EQ(a.TextBox.ContentOffsetLeft, e.TextBox.ContentOffsetLeft);
    }
  }
  EXPECT_DOUBLE_EQ(items[0].Transform.RotationAngle, -90);
  // The three uses of the picture share one image.
  ASSERT_EQ(Containers(1).size(), 1u);
  EXPECT_EQ(Containers(1)[0].Picture.Image, items[0].Picture.Image);
}

// The records where their bytes matter: order, the store, rotation, text and notes.
TEST_F(XlsDrawing, WrittenRecordBytes) {
  TdxSpreadSheet source;
  FillBook(source);
  WriterContext context;
  TdxSpreadSheetMSODrawingWriter writer(source, context);
  const auto group = writer.WriteDrawingGroup();
  ASSERT_EQ(group.size(), 1u);
  const Bytes& g = group[0].Body;
  // FDGG: two drawings of 7 and 2 shapes in clusters 1 and 2.
  EXPECT_EQ(R16(g, 10), 0xF006);
  EXPECT_EQ(R32(g, 16), 2048u + 2);  // spidMax
  EXPECT_EQ(R32(g, 20), 3u);  // cidcl
  EXPECT_EQ(R32(g, 24), 9u);  // cspSaved
  EXPECT_EQ(R32(g, 32), 1u);
  EXPECT_EQ(R32(g, 36), 7u);
  EXPECT_EQ(R32(g, 40), 2u);
  EXPECT_EQ(R32(g, 44), 2u);
  // One BSE for the picture used three times; its UID is the MD4 of the PNG.
  const size_t store = 48;
  EXPECT_EQ(R16(g, store + 2), 0xF001);
  EXPECT_EQ(R16(g, store) >> 4, 1);
  const size_t bse = store + 8;
  EXPECT_EQ(R16(g, bse + 2), 0xF007);
  EXPECT_EQ(g[bse + 8], 6);
  EXPECT_EQ(g[bse + 9], 6);
  EXPECT_EQ(R32(g, bse + 8 + 24), 3u);  // cRef
  const TdxMD4Byte16 md4 = dxMD4Digest(kPng.data(), kPng.size());
  EXPECT_TRUE(std::equal(md4.begin(), md4.end(), g.begin() + ptrdiff_t(bse + 10)));
  const size_t blip = bse + 44;
  EXPECT_EQ(R16(g, blip + 2), 0xF01E);
  EXPECT_EQ(R16(g, blip) >> 4, 0x6E0);
  EXPECT_TRUE(std::equal(md4.begin(), md4.end(), g.begin() + ptrdiff_t(blip + 8)));
  EXPECT_EQ(g[blip + 24], 0xFF);

  auto records = writer.WriteDrawings(0);
  for (auto& note : writer.WriteNotes(0)) records.push_back(std::move(note));
  std::vector<uint16_t> ids;
  for (const auto& r : records) ids.push_back(r.Id);
  // picture, picture, text box (with its text records), oval, two comments with theirs, two NOTEs.
  const std::vector<uint16_t> order = {0xEC, 0x5D, 0xEC, 0x5D, 0xEC, 0x5D, 0xEC, 0x1B6, 0x3C, 0x3C, 0xEC, 0x5D,
                                       0xEC, 0x5D, 0xEC, 0x1B6, 0x3C, 0x3C, 0xEC, 0x5D, 0xEC, 0x1B6, 0x1C, 0x1C};
  EXPECT_EQ(ids, order);
  // The drawing and group containers span every MSODRAWING of the sheet.
  uint32_t total = 0;
  for (const auto& r : records)
    if (r.Id == 0xEC) total += uint32_t(r.Body.size());
  EXPECT_EQ(R32(records[0].Body, 4), total - 8);
  EXPECT_EQ(R32(records[0].Body, 28), total - 32);
  // The picture's OBJ carries its format and options; the rotation of -450 degrees is written as -90.
  EXPECT_EQ(R16(records[1].Body, 4), 8);
  EXPECT_EQ(R16(records[1].Body, 22), 7);
  EXPECT_EQ(R16(records[1].Body, 28), 8);
  const Bytes& first = records[0].Body;
  bool rotation = false;
  for (size_t at = 0; at + 6 <= first.size(); ++at)
    if (R16(first, at) == 0x0004 && R32(first, at + 2) == uint32_t(-90 * 65536)) rotation = true;
  EXPECT_TRUE(rotation);
  // A plain text box's properties: five of the text, fill type, rotation, fill colour, line colour,
  // dashing, width, and whether it is filled and lined.
  EXPECT_EQ(R16(records[4].Body, 26), 0xF00B);
  EXPECT_EQ(R16(records[4].Body, 24) >> 4, 13);
  // The text box: TXO alignment, count and runs, then the UTF-16 characters.
  const Bytes& txo = records[7].Body;
  EXPECT_EQ(R16(txo, 0), 3 * 2 + 2 * 16);
  EXPECT_EQ(R16(txo, 10), 13);
  EXPECT_EQ(R16(txo, 12), 16);
  EXPECT_EQ(records[8].Body.size(), 1u + 26);
  EXPECT_EQ(records[8].Body[0], 1);
  // The empty comment text: no CONTINUE; the NOTEs: shown flag, object id, Unicode author.
  EXPECT_EQ(R16(records[21].Body, 10), 0);
  EXPECT_EQ(R16(records[21].Body, 12), 0);
  const Bytes& shown = records[22].Body;
  EXPECT_EQ(R16(shown, 4), 2);
  EXPECT_EQ(R16(shown, 6), 5);
  EXPECT_EQ(R16(shown, 8), 5);
  EXPECT_EQ(shown[10], 1);
  const Bytes& hidden = records[23].Body;
  EXPECT_EQ(R16(hidden, 4), 0);
  EXPECT_EQ(R16(hidden, 6), 6);
  EXPECT_EQ(Bytes(hidden.begin() + 8, hidden.end()), (Bytes{3, 0, 0, 'A', 'n', 'n', 0}));
  // A sheet without containers writes nothing; a workbook without any, no group.
  TdxSpreadSheet empty;
  empty.AddSheet(u"Sheet1");
  TdxSpreadSheetMSODrawingWriter none(empty, context);
  EXPECT_TRUE(none.WriteDrawingGroup().empty());
  EXPECT_TRUE(none.WriteDrawings(0).empty());
  EXPECT_TRUE(none.WriteNotes(0).empty());
}

// A store larger than one record goes out as a run of MSODRAWINGGROUP records.
TEST_F(XlsDrawing, LargeStoreSplitsIntoRuns) {
  TdxSpreadSheet source;
  auto& sheet = source.AddSheet(u"Sheet1");
  Bytes big = kPng;
  big.resize(20000, 0x5A);
  TdxSpreadSheetContainer pic;
  pic.Kind = K::Picture;
  pic.Picture.Image = source.AddImage(big);
  pic.AnchorPoint2 = {{3, 3}, 0, 0, true};
  sheet.Containers().push_back(pic);
  WriterContext context;
  TdxSpreadSheetMSODrawingWriter writer(source, context);
  const auto group = writer.WriteDrawingGroup();
  ASSERT_EQ(group.size(), 3u);
  for (const auto& r : group) {
    EXPECT_LE(r.Body.size(), 8224u);
    EXPECT_EQ(r.Id, 0x00EB);
  }
  Load(Stream(group, SheetRecords(writer, 1)));
  ASSERT_EQ(Containers().size(), 1u);
  ASSERT_TRUE(Containers()[0].Picture.Image);
  EXPECT_EQ(Containers()[0].Picture.Image->Data(), big);
}

// What we write, xlrd reads: the notes with their Unicode authors and texts.
TEST_F(XlsDrawing, XlrdReadsWrittenNotes) {
  if (!HavePython("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  TdxSpreadSheet source;
  FillBook(source);
  WriterContext context;
  TdxSpreadSheetMSODrawingWriter writer(source, context);
  auto stream = Compound(Stream(writer.WriteDrawingGroup(), SheetRecords(writer, 2)));
  QTemporaryDir dir;
  const QString path = SaveAs(dir, "notes.xls", *stream);
  EXPECT_EQ(XlrdNotes(path), "2,2\tZoë 李\tCheck ✓\n3,2\tAnn\t\n");
}

// The objects of an XLSX saved as XLS by the workbook writer: one picture
// used twice is stored once; our reader gives back the containers and xlrd
// the note with its author.
TEST_F(XlsDrawing, XlsxObjectsSurviveXls) {
  TdxSpreadSheet source;
  TdxSpreadSheetFiler::LoadFromFile(source, std::string(KTV_TEST_DATA) + "/xlsx/objs.xlsx");
  TMemoryStream saved;
  TdxSpreadSheetFiler::SaveToStream(source, saved, TdxSpreadSheetXLSFormat());
  saved.SetPosition(0);
  Bytes workbook;
  {
    TdxOLEDocument document(saved, TdxOLEDocumentMode::dmReading);
    TStream* stream = document.StreamByName(u"Workbook");
    ASSERT_TRUE(stream);
    workbook.resize(size_t(stream->Size()));
    stream->SetPosition(0);
    stream->ReadBuffer(workbook.data(), int64_t(workbook.size()));
  }
  // The drawing group's BSE records, joined over the MSODRAWINGGROUP run.
  Bytes group;
  for (size_t at = 0; at + 4 <= workbook.size();) {
    const uint16_t id = R16(workbook, at), size = R16(workbook, at + 2);
    if (id == 0x00EB) group.insert(group.end(), workbook.begin() + ptrdiff_t(at + 4), workbook.begin() + ptrdiff_t(at + 4 + size));
    at += 4 + size;
  }
  std::vector<uint32_t> references;
  for (size_t at = 0; at + 8 <= group.size();) {
    const uint16_t type = R16(group, at + 2);
    const uint32_t length = R32(group, at + 4);
    if (type == 0xF007) references.push_back(R32(group, at + 8 + 24));
    at += (group[at] & 15) == 15 ? 8 : 8 + length;
  }
  EXPECT_EQ(references, std::vector<uint32_t>{2});

  saved.SetPosition(0);
  Load(saved);
  ExpectSameContainers(book.Sheet(0), source.Sheet(0));
  if (!HavePython("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  QTemporaryDir dir;
  const QString path = SaveAs(dir, "objs.xls", saved);
  EXPECT_EQ(XlrdNotes(path), "1,1\tAnn\tCheck this\n");
}

}  // namespace

// A shape's hyperlink goes through the workbook's hyperlink object both ways.
TEST_F(XlsDrawing, ShapeHyperlinksSurviveASave) {
  struct Case {
    std::u16string value, tip;
  };
  const Case cases[] = {
      {u"https://example.com/a?b=1", u"Example ✓"},
      {u"mailto:ann@example.com", u""},
      {u"=Sheet2!A1", u""},  // a location, as the reader gives it
      {u"reports/q1.xls", u"Quarter"},
  };
  TdxSpreadSheet source;
  auto& sheet = source.AddSheet(u"Sheet1");
  source.AddSheet(u"Sheet2");
  for (size_t i = 0; i < std::size(cases); ++i) {
    TdxSpreadSheetContainer shape;
    shape.AnchorType = AnchorType::catAbsolute;
    shape.AnchorPoint1 = {{0, 0}, 10, int(10 + 50 * i), true};
    shape.Width = 40, shape.Height = 20;
    shape.Hyperlink = TdxSpreadSheetHyperlink{};
    shape.Hyperlink->Value = cases[i].value;
    shape.Hyperlink->ScreenTip = cases[i].tip;
    sheet.Containers().push_back(shape);
  }
  TMemoryStream saved;
  TdxSpreadSheetFiler::SaveToStream(source, saved, TdxSpreadSheetXLSFormat());
  Load(saved);
  ASSERT_EQ(Containers().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Containers()[i].Hyperlink);
    EXPECT_EQ(Containers()[i].Hyperlink->Value, cases[i].value);
    EXPECT_EQ(Containers()[i].Hyperlink->ScreenTip, cases[i].tip);
  }
}
