// Helpers of the DOCX writer tests: documents built through the model, the
// package written into memory, and its parts read back as text.
#pragma once

#include "components/richedit/model/Dump.h"
#include "formats/common/Stream.h"
#include "formats/containers/zip/ZipPackage.h"
#include "formats/docx/writer/OpenXmlExporter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace docx_test {

// Appends content to one piece table.
class Story {
 public:
  // Holds both arguments by reference, so the model and the table must outlive the Story. The
  // appending calls return *this and can be chained.
  Story(richedit::DocumentModel& model, richedit::PieceTable& table) : model_(model), table_(table) {}
  Story& Text(std::u16string_view text, int32_t characterProperties = 0, int32_t characterStyle = 0) {
    table_.AppendText(text, characterProperties, characterStyle);
    return *this;
  }
  Story& Par() {
    table_.InsertParagraph(0, 0);
    return *this;
  }
  // The index of the last paragraph: 2 in a table of three. An empty table gives -1, so Current()
  // needs at least one paragraph.
  int32_t Paragraph() const { return int32_t(table_.Paragraphs().size()) - 1; }
  int32_t Position() const { return table_.DocumentEndLogPosition(); }
  richedit::Paragraph& Current() { return table_.ParagraphAt(Paragraph()); }
  // Lays the field out as start mark, code, code end mark, result, result end mark. The Field
  // record is added last because it needs the run indices that the three InsertObjectRun calls
  // return.
  Story& Field(std::u16string_view code, std::u16string_view result) {
    const int32_t start = table_.InsertObjectRun(richedit::RunKind::FieldCodeStart, -1, 0, 0);
    Text(code);
    const int32_t end = table_.InsertObjectRun(richedit::RunKind::FieldCodeEnd, -1, 0, 0);
    Text(result);
    const int32_t resultEnd = table_.InsertObjectRun(richedit::RunKind::FieldResultEnd, -1, 0, 0);
    richedit::Field field;
    field.CodeStartRunIndex = start;
    field.CodeEndRunIndex = end;
    field.ResultEndRunIndex = resultEnd;
    table_.AddField(field);
    return *this;
  }
  richedit::PieceTable& Table() { return table_; }

 private:
  richedit::DocumentModel& model_;
  richedit::PieceTable& table_;
};

// The returned index is what Story::Text() takes as characterProperties.
inline int32_t Characters(richedit::DocumentModel& model, const richedit::CharacterProperties& properties) {
  return model.CharacterPropertiesCache.Intern(properties);
}

inline void SetParagraphProperties(richedit::DocumentModel& model, richedit::Paragraph& paragraph,
                                   const richedit::ParagraphProperties& properties) {
  paragraph.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(properties);
}

// A picture of the image cache from bytes of a format.
inline int32_t AddImage(richedit::DocumentModel& model, std::vector<uint8_t> bytes, richedit::OfficeImageFormat format,
                        int32_t width = 1, int32_t height = 1) {
  // The size comes from the arguments and is not read from the bytes, so a test that depends on it
  // has to pass the real pixel size. The returned index serves as ImageIndex.
  richedit::OfficeImage image;
  image.RawFormat = format;
  image.Bytes = std::move(bytes);
  image.SizeInPixels = {width, height};
  return model.Images.AddImage(std::move(image));
}

// An inline picture run of an image, at a size in twips.
inline void InsertInlinePicture(richedit::DocumentModel& model, richedit::PieceTable& table, int32_t image,
                                richedit::Size32 size) {
  richedit::InlinePicture picture;
  picture.ImageIndex = image;
  picture.OriginalSize = size;
  // The picture goes into the model first, because the run refers to it by index: the first
  // picture gets size() - 1 = 0.
  model.InlinePictures.push_back(picture);
  table.InsertObjectRun(richedit::RunKind::InlinePicture, int32_t(model.InlinePictures.size()) - 1, 0, 0);
}

// A floating object anchored at the end of the table; returns it.
inline richedit::FloatingObject& InsertFloatingObject(richedit::DocumentModel& model, richedit::PieceTable& table) {
  model.FloatingObjects.emplace_back();
  table.InsertObjectRun(richedit::RunKind::FloatingObjectAnchor, int32_t(model.FloatingObjects.size()) - 1, 0, 0);
  // Refers to an element of model.FloatingObjects. Finish with it before adding another object, as
  // growth may move the elements.
  return model.FloatingObjects.back();
}

// A PNG of one colour (RGB), made with zlib.
inline std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, uint32_t rgb = 0xFF0000) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Big-endian, as PNG requires: 0x01020304 is appended as 01 02 03 04.
  auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  // The length counts the data alone, while the CRC covers type and data, so those two are joined
  // in body first.
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    u32(png, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    u32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
  };
  std::vector<uint8_t> header;
  u32(header, width);
  u32(header, height);
  // Completes the 13 bytes of IHDR data: 8 bits per channel, colour type 2 (RGB).
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < height; ++y) {
    // Every PNG row starts with a filter byte, here 0 for none. The raw size is height * (1 + 3 *
    // width), so 96 x 96 gives 27744 bytes.
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
  }
  // compressBound gives the worst case to allocate; compress then writes the real length back into
  // size, and resize cuts the buffer to it.
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(size);
  compress(packed.data(), &size, raw.data(), uLong(raw.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

inline std::vector<uint8_t> SaveDocx(richedit::DocumentModel& model) {
  TdxOpenXmlExporter exporter(&model, nullptr);
  TMemoryStream out;
  exporter.Export(out);
  return out.Bytes();
}

// The parts of a written package.
class Package {
 public:
  explicit Package(std::vector<uint8_t> bytes) : stream_(std::move(bytes)), reader_(stream_) {}
  explicit Package(richedit::DocumentModel& model) : Package(SaveDocx(model)) {}
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : reader_.Files()) names.push_back(entry.Name);
    return names;
  }
  bool Has(const std::string& name) const { return reader_.Exists(name); }
  // A missing part is recorded as a test failure and read as an empty string, so the test carries
  // on to its other checks.
  std::string Part(const std::string& name) {
    TMemoryStream part;
    if (!reader_.Extract(name, part)) {
      ADD_FAILURE() << "no part " << name;
      return {};
    }
    return std::string(part.Bytes().begin(), part.Bytes().end());
  }
  std::vector<uint8_t> Bytes(const std::string& name) {
    TMemoryStream part;
    reader_.Extract(name, part);
    return part.Bytes();
  }

 private:
  // Members are initialized in declaration order and reader_ is built from stream_, so stream_ has
  // to stay first.
  TMemoryStream stream_;
  TdxZIPStreamReader reader_;
};

inline std::string Document(richedit::DocumentModel& model) { return Package(model).Part("word/document.xml"); }

// The text between the first occurrences of two markers (empty when missing).
inline std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return {};
  const size_t b = text.find(to, a + from.size());
  // The result includes both markers: "<a>x</a>" searched from "<a>" to "</a>" comes back whole.
  // The search for the second marker starts after the first one.
  return b == std::string::npos ? std::string() : text.substr(a, b + to.size() - a);
}

// Counts without overlap: "aa" occurs once in "aaa". The marker must not be empty, because the
// search would then stop advancing.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace docx_test
