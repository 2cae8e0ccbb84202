// Prints the node listing of an XML file, one node per line, for comparing
// the pull reader with other readers: type, depth, qualified name,
// namespace, value and the attributes of elements.
#include <cstdio>
#include <string>

#include "formats/containers/xml/XmlReader.h"

using namespace ktv;

static const char* TypeName(TdxXmlNodeType t) {
  switch (t) {
    case TdxXmlNodeType::Element: return "Element";
    case TdxXmlNodeType::EndElement: return "EndElement";
    case TdxXmlNodeType::Text: return "Text";
    case TdxXmlNodeType::CDATA: return "CDATA";
    case TdxXmlNodeType::Comment: return "Comment";
    case TdxXmlNodeType::ProcessingInstruction: return "PI";
    case TdxXmlNodeType::Whitespace: return "Whitespace";
    case TdxXmlNodeType::SignificantWhitespace: return "SignificantWhitespace";
    case TdxXmlNodeType::XmlDeclaration: return "XmlDeclaration";
    default: return "Other";
  }
}

// Keeps line breaks and tabs in a value from breaking up the listing. The backslash is doubled so
// that a real line break, written \n, differs from a backslash followed by n, written \\n. Going
// byte by byte is fine in UTF-8, where the bytes of multi-byte characters never equal these ASCII
// ones.
static std::string Escaped(const std::u16string& s) {
  std::string u = Utf16ToUtf8(s), out;
  for (char c : u) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xmlnodes FILE [--no-whitespace]\n");
    return 2;
  }
  bool noWhitespace = argc > 2 && std::string(argv[2]) == "--no-whitespace";
  try {
    TFileStream stream(argv[1], TFileStream::Mode::Read);
    TdxXmlReaderSettings settings;
    settings.IgnoreWhitespace = noWhitespace;
    auto reader = settings.CreateReader(&stream);
    while (reader->Read()) {
      auto type = reader->NodeType();
      // Declarations are left out, so files that differ only in having one list the same.
      if (type == TdxXmlNodeType::XmlDeclaration) continue;
      std::printf("%s %d %s {%s} %s", TypeName(type), reader->Depth(), Escaped(reader->Name()).c_str(),
                  Escaped(reader->NamespaceURI()).c_str(), Escaped(reader->Value()).c_str());
      if (type == TdxXmlNodeType::Element) {
        // Moving to an attribute changes what Name, NamespaceURI and Value return, so the
        // element's own fields have to be printed before this loop.
        while (reader->MoveToNextAttribute())
          std::printf(" @%s{%s}=%s", Escaped(reader->Name()).c_str(), Escaped(reader->NamespaceURI()).c_str(),
                      Escaped(reader->Value()).c_str());
        // Puts the reader back on the element before the next Read.
        reader->MoveToElement();
      }
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    // Goes to standard output after the nodes already printed, so a listing cut short ends with
    // its error.
    std::printf("ERROR %s\n", e.what());
    return 1;
  }
  return 0;
}
