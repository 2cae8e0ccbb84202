// The base of writers whose output is a ZIP package of XML parts: an XML
// writing action becomes a stored part, and pictures become media parts.
#pragma once

#include "formats/containers/richtext/DocumentModelExporter.h"
#include "formats/containers/xml/XmlWriter.h"
#include "formats/containers/zip/ZipPackage.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The package archive of one save.
class TdxInternalZipArchive : public TdxZIPStreamWriter {
 public:
  using TdxZIPStreamWriter::TdxZIPStreamWriter;
};

using TdxXmlContentAction = std::function<void(ktv::TdxXmlWriter& writer)>;

// A picture as a package part: its file type and its bytes.
struct TdxPackageImage {
  std::u16string Extension;    // without the dot
  std::u16string ContentType;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  std::vector<uint8_t> Converted;  // holds the bytes when the picture was re-encoded
};

class TdxXmlBasedDocumentModelExporter : public TdxDocumentModelExporter {
 public:
  TdxXmlBasedDocumentModelExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);

  // The picture's bytes under their own file type: the raw format's type
  // (Exif pictures are JPEG); bytes of no named format are detected by
  // content, else re-encoded to PNG through the image engine.  False when
  // the picture has no bytes or nothing can read them.
  static bool GetPackageImage(const richedit::OfficeImage& image, TdxPackageImage& result);

 protected:
  virtual TdxInternalZipArchive* GetPackage() = 0;
  // No indentation, UTF-8, character checks on, declaration written.
  virtual ktv::TdxXmlWriterSettings CreateXmlWriterSettings() const;
  virtual void InitializeXmlWriter(ktv::TdxXmlWriter& writer) {}
  // One XML document in memory; the caller owns the stream.
  std::unique_ptr<TMemoryStream> CreateXmlContent(const TdxXmlContentAction& action);
  // One XML document deflated while it is written.  Without a package it
  // raises EdxRichEditException "An internal error occurred".
  std::unique_ptr<TdxCompressedStream> CreateCompressedXmlContent(const TdxXmlContentAction& action);
  // The archive takes the part; names are "\" or "/" separated.
  void AddPackageContent(std::u16string_view fileName, std::unique_ptr<TStream> stream);
  void AddPackageContent(std::u16string_view fileName, const uint8_t* bytes, size_t size);
  void AddPackageImage(std::u16string_view fileName, const TdxPackageImage& image);

  std::chrono::system_clock::time_point FNow;

 private:
  void WriteXmlDocument(TStream& stream, const TdxXmlContentAction& action);
};
