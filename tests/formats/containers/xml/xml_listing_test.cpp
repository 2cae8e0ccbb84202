// The pull reader against python's xml.dom.pulldom on parts made by
// LibreOffice and on a mixed document, in UTF-8 and re-encoded as UTF-16.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/containers/xml/XmlTestUtil.h"

namespace ktv {
namespace {

using namespace xmltest;

// Keeps each record on one line. The backslash is doubled too, so a real line feed and the two
// characters \n stay distinct. Working on single bytes is sound because UTF-8 uses no ASCII byte
// inside a longer sequence.
std::string Esc(const std::u16string& s) {
  std::string out;
  for (char c : Utf16ToUtf8(s)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// The listing format of pulldom_listing.py: character data merged between
// markup, attributes other than namespace declarations sorted.
std::string Listing(const std::string& bytes) {
  TStringStream stream(bytes);
  TdxXmlReaderSettings settings;
  auto reader = settings.CreateReader(&stream);
  std::string out;
  std::u16string text;
  // Depth of the first piece of the pending run; later pieces join it without changing it.
  int textDepth = 0;
  // Has to run before a markup record is written, so the text comes out ahead of the markup that
  // ended it. An empty run writes nothing.
  auto flush = [&] {
    if (text.empty()) return;
    out += "T " + std::to_string(textDepth) + " " + Esc(text) + "\n";
    text.clear();
  };
  while (reader->Read()) {
    switch (reader->NodeType()) {
      case TdxXmlNodeType::Element: {
        flush();
        std::vector<std::string> attrs;
        std::string line = "S " + std::to_string(reader->Depth()) + " " + S(reader->Name()) + "{" +
                           S(reader->NamespaceURI()) + "} ";
        // These are taken before the attribute walk, because on an attribute the reader's name and
        // depth describe the attribute instead of the element.
        bool empty = reader->IsEmptyElement();
        int depth = reader->Depth();
        std::string name = S(reader->Name());
        while (reader->MoveToNextAttribute()) {
          if (reader->NamespaceURI() == TdxXmlNamespaceManager::kXmlnsNamespace) continue;
          attrs.push_back(S(reader->Name()) + "{" + S(reader->NamespaceURI()) + "}=" + Esc(reader->Value()));
        }
        reader->MoveToElement();
        // Sorting makes the listing independent of the order in which either parser hands out
        // attributes.
        std::sort(attrs.begin(), attrs.end());
        for (size_t i = 0; i < attrs.size(); ++i) line += (i ? " " : "") + attrs[i];
        out += line + "\n";
        // The reader gives no EndElement for an empty element, so the end record is added here;
        // <b/> and <b></b> therefore list alike.
        if (empty) out += "E " + std::to_string(depth) + " " + name + "\n";
        break;
      }
      case TdxXmlNodeType::EndElement:
        flush();
        out += "E " + std::to_string(reader->Depth()) + " " + S(reader->Name()) + "\n";
        break;
      case TdxXmlNodeType::Text:
      case TdxXmlNodeType::CDATA:
      case TdxXmlNodeType::Whitespace:
      case TdxXmlNodeType::SignificantWhitespace:
        // pulldom reports no character data outside the root element
        if (reader->Depth() == 0) break;
        if (text.empty()) textDepth = reader->Depth();
        text += reader->Value();
        break;
      case TdxXmlNodeType::Comment:
        // pulldom drops comments outside the root element
        if (reader->Depth() == 0) break;
        flush();
        out += "C " + std::to_string(reader->Depth()) + " " + Esc(reader->Value()) + "\n";
        break;
      // Unlike comments, processing instructions are listed outside the root element as well.
      case TdxXmlNodeType::ProcessingInstruction:
        flush();
        out += "P " + std::to_string(reader->Depth()) + " " + S(reader->Name()) + " " + Esc(reader->Value()) + "\n";
        break;
      // The XML declaration ends up here, so changing its encoding name for UTF-16 does not alter
      // the listing.
      default:
        break;
    }
  }
  flush();
  return out;
}

// Re-encodes a UTF-8 document with a byte order mark. The declaration is rewritten to match; 16 is
// the length of encoding="UTF-8" with its quotes. Text without exactly that spelling keeps its
// declaration as it is.
std::string ToUtf16(const std::string& utf8, bool bigEndian) {
  std::string text = utf8;
  size_t at = text.find("encoding=\"UTF-8\"");
  if (at != std::string::npos) text.replace(at, 16, "encoding=\"UTF-16\"");
  std::u16string wide = Utf8ToUtf16(text);
  std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (char16_t c : wide) {
    // Each code unit is split by hand, so the result does not depend on the host: 'A' gives 41 00
    // in little-endian and 00 41 in big-endian.
    char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

std::vector<std::string> Fixtures() {
  std::vector<std::string> files;
  for (const char* dir : {"docx", "xlsx", "odf"})
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KTV_TEST_DATA) + "/xml/" + dir))
      files.push_back(entry.path().string());
  files.push_back(std::string(KTV_TEST_DATA) + "/xml/mixed.xml");
  // Directory order is unspecified, so sorting keeps the run order stable.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(XmlListing, EqualsPulldomInUtf8AndUtf16) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  std::string script = std::string(KTV_TEST_DATA) + "/../formats/containers/xml/pulldom_listing.py";
  auto files = Fixtures();
  // Guards against a test data folder that is nearly empty, where the loop would pass without
  // comparing much.
  ASSERT_GE(files.size(), 10u);
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    int rc = 0;
    std::string expected = RunCommand("python3 '" + script + "' '" + file + "'", &rc);
    // Stops here when the script fails, since its output would then be no reference to compare
    // with.
    ASSERT_EQ(rc, 0);
    std::string bytes = ReadFile(file);
    EXPECT_EQ(Listing(bytes), expected);
    EXPECT_EQ(Listing(ToUtf16(bytes, false)), expected);
    EXPECT_EQ(Listing(ToUtf16(bytes, true)), expected);
  }
}

}  // namespace
}  // namespace ktv
