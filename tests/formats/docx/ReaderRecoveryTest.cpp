// What the DOCX reader keeps of a package with a fault outside the text it
// shows: a damaged ZIP entry (its data or its local header) of a part it
// does not need, and header and footer references it cannot follow.  The
// body is read and a warning names what was left out; a damaged main part
// still fails the load.  A document type declaration is read without
// fetching anything outside the package.
#include "components/richedit/model/Dump.h"
#include "formats/containers/zip/ZipPackage.h"
#include "ReaderPackage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace docx_reader_test;

namespace {

const char kContentTypes[] = "[Content_Types].xml";
const char kTheme[] = "word/theme/theme1.xml";

// The plain text of the main story, paragraphs joined by "|".
std::string MainText(const DocumentModel& model) {
  std::string out;
  for (char16_t c : model.MainPieceTable().Text()) out += c == u'\r' ? '|' : char(c);
  return out;
}

std::vector<std::string> Warnings(const DocumentModel& model) {
  std::vector<std::string> out;
  for (const std::u16string& warning : model.Warnings) out.push_back(richedit::ToUtf8(warning));
  return out;
}

enum class Damage { Crc, Deflate, LocalSize };

// The package with one entry damaged: its stored CRC changed, its
// compressed data replaced by an invalid deflate block, or the compressed
// size of its local header made to disagree with the directory's.
std::vector<uint8_t> Damaged(const Package& package, const std::string& entryName, Damage damage) {
  std::vector<uint8_t> bytes = Build(package);
  TMemoryStream stream(bytes);
  TdxZIPStreamReader zip(stream);
  bool found = false;
  for (const TdxZIPFileEntry& entry : zip.Files()) {
    if (entry.Name != entryName) continue;
    found = true;
    const size_t local = entry.RelativeOffset;
    if (damage == Damage::Crc) {
      bytes.at(local + 14) ^= 0x5A;
      // The central directory's copy of the CRC.
      for (size_t at = 0; at + 46 <= bytes.size(); ++at)
        if (std::memcmp(&bytes[at], "PK\1\2", 4) == 0 && bytes[at + 42] == (local & 0xFF) &&
            bytes[at + 43] == ((local >> 8) & 0xFF) && bytes[at + 44] == 0 && bytes[at + 45] == 0)
          bytes[at + 16] ^= 0x5A;
    } else if (damage == Damage::LocalSize) {
      bytes.at(local + 21) ^= 0x80;
    } else {
      EXPECT_EQ(entry.Method, 8);
      const size_t data = local + 30 + bytes.at(local + 26) + (bytes.at(local + 27) << 8) + bytes.at(local + 28) +
                          (bytes.at(local + 29) << 8);
      std::fill(bytes.begin() + long(data), bytes.begin() + long(data + entry.PackedSize), 0xFF);
    }
  }
  EXPECT_TRUE(found) << entryName;
  return bytes;
}

Package WithTheme(std::string body) {
  Package package(std::move(body));
  // Long enough to be stored deflated.
  package.extra[kTheme] = "<?xml version=\"1.0\"?><a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/"
                          "2006/main\" name=\"Office Theme\">" + std::string(400, ' ') + "</a:theme>";
  package.extra[kContentTypes] = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/"
                                 "2006/content-types\"></Types>";
  return package;
}

TEST(DocxReaderRecovery, DamagedEntries) {
  struct Case {
    const char* name;
    const char* entry;
    Damage damage;
    const char* error;
  };
  const Case cases[] = {
      {"unused part, CRC", kTheme, Damage::Crc, ""},
      {"unused part, deflate data", kTheme, Damage::Deflate, ""},
      {"unused part, local header", kTheme, Damage::LocalSize, ""},
      {"main part, CRC", "word/document.xml", Damage::Crc, "word/document.xml is corrupted."},
      {"main part, deflate data", "word/document.xml", Damage::Deflate, "Invalid OpenXml file"},
      {"main part, local header", "word/document.xml", Damage::LocalSize, "Invalid OpenXml file"},
  };
  Package package = WithTheme(P("Body text") + P("Second paragraph with enough words to be deflated by the writer"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentModel model;
    EXPECT_EQ(Load(model, Damaged(package, c.entry, c.damage)), c.error);
    if (*c.error) continue;
    EXPECT_EQ(MainText(model), "Body text|Second paragraph with enough words to be deflated by the writer|");
    EXPECT_EQ(Warnings(model),
              std::vector<std::string>{"The part \"word/theme/theme1.xml\" is damaged and was left out."});
  }
}

TEST(DocxReaderRecovery, HeaderAndFooterReferencesThatCannotBeFollowed) {
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rH\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header1.xml\"/>"
      "<Relationship Id=\"rF\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
      "Target=\"footer1.xml\"/>"
      "<Relationship Id=\"rGone\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"missing.xml\"/></Relationships>";
  const std::string header = std::string("<?xml version=\"1.0\"?><w:hdr ") + kW + ">" + P("Head") + "</w:hdr>";
  // A footer reference whose part holds a header.
  const std::string wrongRoot = std::string("<?xml version=\"1.0\"?><w:hdr ") + kW + ">" + P("Foot") + "</w:hdr>";
  struct Case {
    const char* name;
    const char* reference;
    const char* warning;
  };
  const Case cases[] = {
      {"unknown type", "<w:headerReference w:type=\"odd\" r:id=\"rH\"/>",
       "A header reference (\"rH\") was left out: the type \"odd\" is unknown."},
      {"no relation id", "<w:headerReference w:type=\"default\"/>",
       "A header reference (\"\") was left out: it names no part."},
      {"unknown relation id", "<w:headerReference w:type=\"default\" r:id=\"rNone\"/>",
       "A header reference (\"rNone\") was left out: it names no part."},
      {"part missing", "<w:headerReference w:type=\"default\" r:id=\"rGone\"/>",
       "A header reference (\"rGone\") was left out: it names no part."},
      {"wrong root element", "<w:footerReference w:type=\"default\" r:id=\"rF\"/>",
       "A footer reference (\"rF\") was left out: its part \"word/footer1.xml\" holds no footer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first-page header that follows the faulty reference is still read.
    Package package(P("Page 1") + std::string("<w:sectPr>") + c.reference +
                    "<w:headerReference w:type=\"first\" r:id=\"rH\"/><w:titlePg/></w:sectPr>");
    package.extra["word/_rels/document.xml.rels"] = rels;
    package.extra["word/header1.xml"] = header;
    package.extra["word/footer1.xml"] = wrongRoot;
    DocumentModel model;
    ASSERT_EQ(Load(model, Build(package)), "");
    EXPECT_EQ(MainText(model), "Page 1|");
    EXPECT_EQ(Warnings(model), std::vector<std::string>{c.warning});
    const richedit::Section& section = model.Sections.at(0);
    using richedit::HeaderFooterType;
    for (HeaderFooterType type : {HeaderFooterType::First, HeaderFooterType::Odd, HeaderFooterType::Even}) {
      EXPECT_EQ(section.Header(type) != nullptr, type == HeaderFooterType::First);
      EXPECT_EQ(section.Footer(type), nullptr);
    }
    if (const richedit::HeaderFooter* first = section.Header(HeaderFooterType::First)) {
      EXPECT_EQ(richedit::ToUtf8(first->Content->Text()), "Head\r");
    }
  }
}

}  // namespace

// A document type declaration before the root: the body is read with the
// entities of its internal subset put in; an entity kept outside the file is
// never fetched, and the load says so instead of reading the reference.
TEST(DocxReaderRecovery, DocumentTypeDeclarations) {
  struct Case {
    const char* name;
    std::string declaration;
    std::string text;
    std::string error;
    std::string mainText;
  };
  const std::string prefix = "The part \"word/document.xml\" holds a document type declaration ";
  // Eight levels of ten references each to a thousand characters.
  std::string multiplying = "<!DOCTYPE w:document [<!ENTITY a \"" + std::string(1000, 'x') + "\">";
  for (char name = 'b'; name <= 'h'; ++name) {
    multiplying += std::string("<!ENTITY ") + name + " \"";
    for (int i = 0; i < 10; ++i) multiplying += std::string("&") + char(name - 1) + ";";
    multiplying += "\">";
  }
  multiplying += "]>";
  const std::vector<Case> cases = {
      {"internal entity", "<!DOCTYPE w:document [<!ENTITY e \"x\">]>", "a&e;b", "", "axb|"},
      {"nested entities, quotes, comment and other declarations",
       "<!DOCTYPE w:document [<!-- c --><!ELEMENT w:p ANY><!ENTITY q 'say \"&e;\"'><!ENTITY e \"x&amp;y\">]>",
       "&q;&#65;", "", "say \"x&y\"A|"},
      {"outside identifier only", "<!DOCTYPE w:document SYSTEM \"http://example.com/w.dtd\">", "plain", "", "plain|"},
      {"outside entity", "<!DOCTYPE w:document [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>", "a&e;",
       prefix + "that declares the entity \"e\" outside the file, which is not read", ""},
      {"undeclared entity", "<!DOCTYPE w:document>", "&nbsp;",
       prefix + "and refers to the entity \"nbsp\", which it does not declare", ""},
      {"entities that multiply", multiplying, "&h;", prefix + "whose entities make the part too large", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = std::string("<?xml version=\"1.0\"?>") + c.declaration + "<w:document " + kW +
                            "><w:body>" + P(c.text) + "</w:body></w:document>";
    DocumentModel model;
    EXPECT_EQ(Load(model, Build(Package(), &xml)), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(MainText(model), c.mainText);
    }
  }
}
