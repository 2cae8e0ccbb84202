// Packages whose parts inflate a thousandfold: the DOCX, XLSX and ODS readers
// refuse them by name before inflating, and still read a part that packs
// well but stays small.
#include "formats/common/ByteWriter.h"
#include "formats/containers/zip/ZipPackage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Raw deflate of `data` from a fresh stream, ended by a full flush (finish
// false: the blocks stay open, so that copies of them can follow) or as
// the last block.
std::vector<uint8_t> DeflateSegment(const std::vector<uint8_t>& data, bool finish) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, finish ? Z_FINISH : Z_FULL_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Part {
  std::string name;
  std::vector<uint8_t> data;  // deflated when original != data.size()
  uint32_t crc = 0, original = 0;
  uint16_t method = 0;
};

Part Stored(const std::string& name, const std::string& text) {
  Part p;
  p.name = name;
  p.data = Bytes(text);
  p.crc = uint32_t(crc32(0, p.data.data(), uInt(p.data.size())));
  p.original = uint32_t(p.data.size());
  return p;
}

// head, then `copies` times `unit`, then tail: a short deflate block
// repeated, so that a megabyte of file inflates to `copies` megabytes.
Part Bomb(const std::string& name, const std::string& head, const std::string& unitText, int copies,
          const std::string& tail) {
  const std::vector<uint8_t> unit = Bytes(unitText);
  const std::vector<uint8_t> packedUnit = DeflateSegment(unit, false);
  Part p;
  p.name = name;
  p.method = 8;
  const std::vector<uint8_t> packedHead = DeflateSegment(Bytes(head), false);
  p.data = packedHead;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
  const uLong unitCrc = crc32(0, unit.data(), uInt(unit.size()));
  for (int i = 0; i < copies; ++i) {
    p.data.insert(p.data.end(), packedUnit.begin(), packedUnit.end());
    crc = crc32_combine(crc, unitCrc, z_off_t(unit.size()));
  }
  const std::vector<uint8_t> packedTail = DeflateSegment(Bytes(tail), true);
  p.data.insert(p.data.end(), packedTail.begin(), packedTail.end());
  p.crc = uint32_t(crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(tail.data()), uInt(tail.size())),
                                 z_off_t(tail.size())));
  p.original = uint32_t(head.size() + uint64_t(unit.size()) * uint64_t(copies) + tail.size());
  return p;
}

std::vector<uint8_t> Zip(const std::vector<Part>& parts) {
  ByteWriter w;
  // From the version needed to the extra field's length: the same in the
  // local header and the directory record.
  const auto common = [&w](const Part& p) {
    w.U16LE(20);
    w.U16LE(0);
    w.U16LE(p.method);
    w.U32LE(0);
    w.U32LE(p.crc);
    w.U32LE(uint32_t(p.data.size()));
    w.U32LE(p.original);
    w.U16LE(uint16_t(p.name.size()));
    w.U16LE(0);
  };
  std::vector<uint32_t> offsets;
  for (const Part& p : parts) {
    offsets.push_back(uint32_t(w.Size()));
    w.U32LE(0x04034B50);
    common(p);
    w.Append(p.name);
    w.Append(p.data);
  }
  const size_t directory = w.Size();
  for (size_t i = 0; i < parts.size(); ++i) {
    w.U32LE(0x02014B50);
    w.U16LE(20);  // made by
    common(parts[i]);
    w.U16LE(0);  // comment, disk, internal and external attributes
    w.U16LE(0);
    w.U16LE(0);
    w.U32LE(0);
    w.U32LE(offsets[i]);
    w.Append(parts[i].name);
  }
  const size_t directorySize = w.Size() - directory;
  w.U32LE(0x06054B50);
  w.U32LE(0);
  w.U16LE(uint16_t(parts.size()));
  w.U16LE(uint16_t(parts.size()));
  w.U32LE(uint32_t(directorySize));
  w.U32LE(uint32_t(directory));
  w.U16LE(0);
  return w.Take();
}

const char kWordNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char kSheetNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kOfficeRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string Relationships(const std::string& items) {
  return std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kRelNs + "\">" + items + "</Relationships>";
}
std::string Relationship(const char* id, const std::string& type, const char* target) {
  return std::string("<Relationship Id=\"") + id + "\" Type=\"" + kOfficeRel + "/" + type + "\" Target=\"" + target +
         "\"/>";
}

// A document whose body is `copies` megabytes of empty paragraphs.
std::vector<uint8_t> Docx(int copies) {
  std::string paragraphs;
  while (paragraphs.size() < (1u << 20)) paragraphs += "<w:p/>";
  paragraphs.resize((1u << 20) / 6 * 6);  // whole elements
  return Zip({Stored("[Content_Types].xml",
                     "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "content-types\"><Override PartName=\"/word/document.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"),
              Stored("_rels/.rels", Relationships(Relationship("rId1", "officeDocument", "word/document.xml"))),
              Bomb("word/document.xml",
                   std::string("<?xml version=\"1.0\"?><w:document xmlns:w=\"") + kWordNs +
                       "\"><w:body><w:p><w:r><w:t>first</w:t></w:r></w:p>",
                   paragraphs, copies, "</w:body></w:document>")});
}

// A workbook whose shared strings are `copies` megabytes of one string, or
// (rows) whose sheet is `copies` megabytes of rows that rewrite A1.
std::vector<uint8_t> Xlsx(int copies, bool rows = false) {
  std::string strings, cells;
  while (strings.size() < (1u << 20)) strings += "<si><t>x</t></si>";
  while (cells.size() < (1u << 20)) cells += "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  const std::string sheetHead = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kSheetNs + "\"><sheetData>";
  const std::string sheetTail = "</sheetData></worksheet>";
  return Zip({Stored("[Content_Types].xml",
                     "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "content-types\"><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"),
              Stored("_rels/.rels", Relationships(Relationship("rId1", "officeDocument", "xl/workbook.xml"))),
              Stored("xl/workbook.xml", std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kSheetNs +
                                            "\" xmlns:r=\"" + kOfficeRel +
                                            "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                                            "</workbook>"),
              Stored("xl/_rels/workbook.xml.rels",
                     Relationships(Relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                   Relationship("rId2", "sharedStrings", "sharedStrings.xml"))),
              rows ? Bomb("xl/worksheets/sheet1.xml", sheetHead, cells, copies, sheetTail)
                   : Stored("xl/worksheets/sheet1.xml",
                            sheetHead + "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>" + sheetTail),
              rows ? Stored("xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kSheetNs +
                                                        "\"><si><t>x</t></si></sst>")
                   : Bomb("xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kSheetNs + "\">",
                          strings, copies, "</sst>")});
}

// A spreadsheet document whose content is `copies` megabytes of empty rows.
std::vector<uint8_t> Ods(int copies) {
  std::string rows;
  while (rows.size() < (1u << 20)) rows += "<table:table-row/>";
  return Zip(
      {Stored("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
       Stored("META-INF/manifest.xml",
              "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
              "manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/"
              "vnd.oasis.opendocument.spreadsheet\"/><manifest:file-entry manifest:full-path=\"content.xml\" "
              "manifest:media-type=\"text/xml\"/></manifest:manifest>"),
       Stored("styles.xml",
              "<?xml version=\"1.0\"?><office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:"
              "xmlns:office:1.0\"/>"),
       Bomb("content.xml",
            "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:"
            "office:1.0\" xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body>"
            "<office:spreadsheet><table:table table:name=\"A\">",
            rows, copies, "</table:table></office:spreadsheet></office:body></office:document-content>")});
}

struct ToolRun {
  int exitCode;
  QString out, err;
  qint64 ms;
};

ToolRun Tool(const QStringList& args) {
  QProcess tool;
  QElapsedTimer timer;
  timer.start();
  tool.start(QString(KTV_BIN_DIR) + "/ktvtool", args);
  EXPECT_TRUE(tool.waitForFinished(300000)) << args.join(' ').toStdString();
  return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()),
          QString::fromUtf8(tool.readAllStandardError()), timer.elapsed()};
}

void Write(const QString& path, const std::vector<uint8_t>& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

}  // namespace

// The part rule at the reader: a part over 64 MiB that inflates more than
// 100 times is refused by Extract and by Open before a byte is inflated;
// a 16 MiB part that inflates a thousandfold, and a 65 MiB part at 90
// times, are read.
TEST(ContainersZipBomb, LargePartsThatInflateAThousandfoldAreRefusedByName) {
  struct Case {
    const char* what;
    int copies;       // megabytes of the unit
    bool refused;
  };
  const Case cases[] = {{"1 GiB at about 1000 times", 1024, true}, {"16 MiB at about 1000 times", 16, false}};
  std::string unit;
  while (unit.size() < (1u << 20)) unit += "<w:p/>";
  unit.resize(1u << 20);
  for (const Case& c : cases) {
    const std::vector<uint8_t> zip = Zip({Bomb("word/document.xml", "<a>", unit, c.copies, "</a>")});
    TMemoryStream s(zip);
    TdxZIPStreamReader reader(s);
    const TdxZIPFileEntry& entry = reader.Files().at(0);
    if (!c.refused) {
      std::unique_ptr<TdxZIPEntryReadStream> in = reader.Open(entry);
      std::vector<uint8_t> chunk(1 << 20);
      int64_t total = 0;
      for (int64_t n; (n = in->Read(chunk.data(), int64_t(chunk.size()))) > 0;) total += n;
      EXPECT_EQ(total, int64_t(entry.OriginalSize)) << c.what;
      continue;
    }
    const std::string expected =
        "The part \"word/document.xml\" inflates to 1024 MiB, " +
        std::to_string(entry.OriginalSize / entry.PackedSize) +
        " times its packed size; over 64 MiB, parts may inflate at most 100 times.";
    TMemoryStream out;
    try {
      reader.Extract(entry, out);
      ADD_FAILURE() << c.what << ": extracted";
    } catch (const EdxPackedStreamReader& e) {
      EXPECT_EQ(e.what(), expected) << c.what;
    }
    EXPECT_EQ(out.Size(), 0) << c.what;
    try {
      reader.Open(entry);
      ADD_FAILURE() << c.what << ": opened";
    } catch (const EdxPackedStreamReader& e) {
      EXPECT_EQ(e.what(), expected) << c.what;
    }
  }
  // Just over 64 MiB at less than 100 times: stored text that packs like
  // real text is never refused.
  EXPECT_NO_THROW(dxCheckInflatedSize("x", (int64_t(65) << 20), (int64_t(65) << 20) / 90));
  EXPECT_NO_THROW(dxCheckInflatedSize("x", int64_t(64) << 20, 1));
  EXPECT_THROW(dxCheckInflatedSize("x", (int64_t(64) << 20) + 1, 1000), EdxPackedStreamReader);
}

// The readers meet the same packages as a user opens them: refused at once
// with the part's name and the limit, no library text, nothing aborts.
TEST(ContainersZipBomb, DocumentAndSheetReadersRefuseBombsByName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    QStringList args;
    const char* part;
  };
  const QString docx = dir.filePath("bomb.docx"), xlsx = dir.filePath("bomb.xlsx"), ods = dir.filePath("bomb.ods"),
                rows = dir.filePath("rows.xlsx");
  const Case cases[] = {
      {"bomb.docx", Docx(1024), {"doc", "convert", docx, dir.filePath("o.txt")}, "The part \"word/document.xml\""},
      {"bomb.xlsx", Xlsx(1024), {"sheet", "dump", xlsx}, "The part \"xl/sharedStrings.xml\""},
      {"bomb.ods", Ods(1024), {"sheet", "dump", ods}, "The part \"content.xml\""},
      // Read as a stream, not held: refused all the same, and by the sheet's
      // name, not as damage to the workbook part that names it.
      {"rows.xlsx", Xlsx(4000, true), {"sheet", "dump", rows}, "The part \"xl/worksheets/sheet1.xml\""},
  };
  for (const Case& c : cases) {
    Write(dir.filePath(c.file), c.bytes);
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.exitCode, 1) << c.file << ": " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.part) + " inflates to ")) << c.file << ": " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("parts may inflate at most 100 times.")) << c.file << ": " << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("std::")) << c.file;
    EXPECT_LT(run.ms, 60000) << c.file;
  }
  // Small versions of the same packages still open.
  Write(docx, Docx(2));
  EXPECT_EQ(Tool({"doc", "convert", docx, dir.filePath("o.txt")}).exitCode, 0);
  Write(xlsx, Xlsx(2));
  EXPECT_EQ(Tool({"sheet", "dump", xlsx}).exitCode, 0);
  Write(rows, Xlsx(2, true));
  EXPECT_EQ(Tool({"sheet", "dump", rows}).exitCode, 0);
  Write(ods, Ods(2));
  EXPECT_EQ(Tool({"sheet", "dump", ods}).exitCode, 0);
}
