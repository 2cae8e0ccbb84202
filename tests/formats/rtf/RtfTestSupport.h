// Loading RTF bytes in process, so that a test sees the exact error, and
// reading the loaded model back as text and formatting.
#pragma once

#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/rtf/RtfExporter.h"
#include "formats/rtf/RtfImporter.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace rtf_test {

// The lines of a text file (UTF-8; the byte-order mark, line-end CRs and the
// final break dropped).
inline std::vector<std::string> TextLines(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct Loaded {
  std::unique_ptr<richedit::DocumentModel> model = std::make_unique<richedit::DocumentModel>();
  std::string error;  // empty when the load succeeded
  const richedit::PieceTable& Main() const { return model->MainPieceTable(); }
};

// Reads with the given importer type (TdxRtfImporter or a test subclass).
template <class Importer = TdxRtfImporter>
Loaded LoadWith(std::string_view rtf, std::shared_ptr<TdxRtfDocumentImporterOptions> options = nullptr,
                const std::function<void(richedit::DocumentModel&)>& prepare = nullptr) {
  Loaded loaded;
  if (prepare) prepare(*loaded.model);
  if (!options) options = std::make_shared<TdxRtfDocumentImporterOptions>();
  TMemoryStream stream(std::vector<uint8_t>(rtf.begin(), rtf.end()));
  try {
    Importer importer(*loaded.model, options);
    importer.Import(&stream);
  } catch (const std::exception& error) {
    loaded.error = error.what();
    if (loaded.error.empty()) loaded.error = "(empty message)";
  }
  return loaded;
}

inline Loaded Load(std::string_view rtf) { return LoadWith(rtf); }

// Text as ASCII, every code unit above 127 as "#".
inline std::string Ascii(std::u16string_view text) {
  std::string out;
  for (char16_t ch : text) out += ch < 128 ? char(ch) : '#';
  return out;
}

// What our writer makes of a model, every code unit above 127 as "#".
inline std::string ToRtf(richedit::DocumentModel& model,
                         std::shared_ptr<TdxRtfDocumentExporterOptions> options = nullptr) {
  if (!options) options = std::make_shared<TdxRtfDocumentExporterOptions>();
  TdxRtfExporter exporter(&model, options);
  return Ascii(exporter.ExportSaveMemory());
}

// The text of one paragraph, without its mark; one-character runs other
// than text show as "#".
inline std::string ParagraphText(const richedit::PieceTable& table, size_t index) {
  const richedit::Paragraph& p = table.Paragraphs().at(index);
  std::u16string text;
  for (int32_t r = p.FirstRunIndex; r < p.LastRunIndex; ++r) {
    const richedit::Run& run = table.Runs()[size_t(r)];
    text += richedit::IsTextRun(run.Kind) ? std::u16string(table.GetPlainText(run)) : u"#";
  }
  return richedit::ToUtf8(text);
}

// The paragraphs of a story, joined by "\n".
inline std::string StoryText(const richedit::PieceTable& table) {
  std::string out;
  for (size_t i = 0; i < table.Paragraphs().size(); ++i) out += (i ? "\n" : "") + ParagraphText(table, i);
  return out;
}

// The text runs of a story in order.
inline std::vector<const richedit::Run*> TextRuns(const richedit::PieceTable& table) {
  std::vector<const richedit::Run*> runs;
  for (const richedit::Run& run : table.Runs())
    if (run.Kind == richedit::RunKind::Text) runs.push_back(&run);
  return runs;
}

inline richedit::CharacterProperties Merged(const Loaded& loaded, const richedit::Run& run) {
  return loaded.model->MergedCharacterProperties(loaded.Main(), run);
}

// The merged formatting of the first text run of the main story.
inline richedit::CharacterProperties FirstRunFormatting(const Loaded& loaded) {
  const auto runs = TextRuns(loaded.Main());
  return runs.empty() ? richedit::CharacterProperties{} : Merged(loaded, *runs.front());
}

inline richedit::ParagraphProperties MergedParagraph(const Loaded& loaded, size_t index) {
  return loaded.model->MergedParagraphProperties(loaded.Main().Paragraphs().at(index));
}

// Bytes as RTF hex text.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
    if (i % 64 == 63) out += "\n";
  }
  return out;
}

// A picture made by ImageMagick, or empty when it is not installed.
inline std::vector<uint8_t> MagickImage(const std::string& arguments, const std::string& name) {
  const std::string path = testing::TempDir() + name;
  if (std::system(("convert " + arguments + " " + path + " 2>/dev/null").c_str()) != 0) return {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(f);
  std::remove(path.c_str());
  return bytes;
}

}  // namespace rtf_test
