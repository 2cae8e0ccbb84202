// Hand-made DOCX packages for the reader tests: a document part around a
// body, optional styles and numbering parts and any further parts, zipped in
// memory, and the import of such bytes; the fixtures folder and the
// interpreter of Debian's python3 modules.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/common/Stream.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/docx/reader/OpenXmlImporter.h"
#include "support/ExternalTools.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace docx_reader_test {

using richedit::DocumentModel;

inline const std::string kData = std::string(KTV_TEST_DATA) + "/docx/";
inline const std::string kPython = "/usr/bin/python3";

inline bool HavePython(const std::string& module) {
  return ktv_test::RunShell(kPython + " -c 'import " + module + "' 2>/dev/null") == 0;
}

inline const char kW[] = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
inline const char kRootRels[] =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"word/document.xml\"/></Relationships>";

// A package of the given parts beside the package relations; the document
// part's root and body are added around "body".
struct Package {
  Package(std::string body = "", std::string styles = "", std::string numbering = "")
      : body(std::move(body)), styles(std::move(styles)), numbering(std::move(numbering)) {}
  std::string body;
  std::string styles;     // content of w:styles
  std::string numbering;  // content of w:numbering
  std::map<std::string, std::string> extra;  // further parts as written
};

inline std::string DocumentXml(const std::string& body) {
  return std::string("<?xml version=\"1.0\"?><w:document ") + kW + "><w:body>" + body + "</w:body></w:document>";
}

inline std::vector<uint8_t> Build(const Package& package, const std::string* documentXml = nullptr) {
  TMemoryStream stream;
  {
    TdxZIPStreamWriter zip(stream);
    auto add = [&](const std::string& name, const std::string& text) { zip.AddFile(name, text.data(), int64_t(text.size())); };
    add("_rels/.rels", kRootRels);
    add("word/document.xml", documentXml ? *documentXml : DocumentXml(package.body));
    if (!package.styles.empty()) add("word/styles.xml", std::string("<w:styles ") + kW + ">" + package.styles + "</w:styles>");
    if (!package.numbering.empty())
      add("word/numbering.xml", std::string("<w:numbering ") + kW + ">" + package.numbering + "</w:numbering>");
    for (const auto& [name, text] : package.extra) add(name, text);
    zip.Close();
  }
  return stream.Bytes();
}

// Imports bytes; the error text, empty on success.
inline std::string Load(DocumentModel& model, const std::vector<uint8_t>& bytes, bool ignoreParseErrors = false) {
  TMemoryStream stream(bytes);
  try {
    auto options = std::make_shared<TdxOpenXmlDocumentImporterOptions>();
    options->IgnoreParseErrors = ignoreParseErrors;
    TdxOpenXmlImporter importer(model, options);
    importer.Import(&stream);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

inline std::string P(const std::string& text, const std::string& properties = "") {
  return "<w:p>" + (properties.empty() ? "" : "<w:pPr>" + properties + "</w:pPr>") + "<w:r><w:t>" + text +
         "</w:t></w:r></w:p>";
}

}  // namespace docx_reader_test
