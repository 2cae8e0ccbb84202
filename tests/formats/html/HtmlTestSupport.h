// Helpers of the HTML tests: a document read from bytes the way the importer
// reads it, and the python interpreter that the independent checks run.
#pragma once

#include "formats/common/Stream.h"
#include "formats/html/HtmlDump.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace html_test {

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The options are set before Read, which makes the importer's decoder.
struct Document {
  TdxHtmlDocumentImporterOptions options;
  std::unique_ptr<TdxHtmlContentDecoder> decoder;
  std::vector<TdxHtmlElementRef> elements;
  std::string TokenDump() { return DumpHtmlTokens(elements, *decoder); }
  std::string TextDump() { return DumpHtmlText(elements, *decoder); }
};

inline void Read(Document& document, const std::string& bytes) {
  document.decoder = std::make_unique<TdxHtmlContentDecoder>(document.options);
  TMemoryStream stream(Bytes(bytes));
  document.elements = ReadHtmlElements(stream, *document.decoder);
}

inline std::string Tokens(const std::string& bytes) {
  Document document;
  Read(document, bytes);
  return document.TokenDump();
}

inline std::string Text(const std::string& bytes) {
  Document document;
  Read(document, bytes);
  return document.TextDump();
}

// Debian's python3-* modules import only under this interpreter.
inline const char* kPython = "/usr/bin/python3";

inline bool HavePythonModule(const std::string& module) {
  return ktv_test::RunShell(std::string(kPython) + " -c 'import " + module + "' >/dev/null 2>&1") == 0;
}

inline std::string DataPath(const std::string& name) { return std::string(KTV_TEST_DATA) + "/html/" + name; }
inline std::string ScriptPath(const std::string& name) { return std::string(KTV_TEST_SOURCE) + "/" + name; }

}  // namespace html_test
