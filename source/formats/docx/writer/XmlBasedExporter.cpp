/*
 * Writes XML documents into streams, adds finished parts to the package and works out the file
 * type of pictures. Both stream creators hand their action to WriteXmlDocument, which sets up a
 * writer, runs the action and closes the writer, so they differ only in the kind of stream they
 * return. Adding a part is a separate step that the caller takes with AddPackageContent. A picture
 * first goes through GetPackageImage, whose result AddPackageImage then stores.
 */
#include "formats/docx/writer/XmlBasedExporter.h"

#include "formats/common/Utf8.h"
#include "formats/containers/richtext/RichEditErrors.h"
#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/RedorIvIO.h"

using richedit::OfficeImage;
using richedit::OfficeImageFormat;

namespace {

struct ImageFileType {
  const char16_t* extension;
  const char16_t* contentType;
};

constexpr ImageFileType kBmp{u"bmp", u"image/bmp"}, kEmf{u"emf", u"image/x-emf"}, kGif{u"gif", u"image/gif"},
    kIcon{u"ico", u"image/x-icon"}, kJpeg{u"jpg", u"image/jpeg"}, kPng{u"png", u"image/png"},
    kTiff{u"tif", u"image/tiff"}, kWmf{u"wmf", u"image/x-wmf"};

// Two pairs of formats share a type: MemoryBmp is stored as BMP and Exif as JPEG. Null means the
// format says nothing about the bytes, and GetPackageImage then looks at the content.
const ImageFileType* FileTypeOfFormat(OfficeImageFormat format) {
  switch (format) {
    case OfficeImageFormat::Bmp:
    case OfficeImageFormat::MemoryBmp: return &kBmp;
    case OfficeImageFormat::Emf: return &kEmf;
    case OfficeImageFormat::Gif: return &kGif;
    case OfficeImageFormat::Icon: return &kIcon;
    case OfficeImageFormat::Jpeg:
    case OfficeImageFormat::Exif: return &kJpeg;
    case OfficeImageFormat::Png: return &kPng;
    case OfficeImageFormat::Tiff: return &kTiff;
    case OfficeImageFormat::Wmf: return &kWmf;
    case OfficeImageFormat::None: return nullptr;
  }
  return nullptr;
}

// Maps what FindStreamFormat reports. Null sends GetPackageImage on to re-encoding.
const ImageFileType* FileTypeOfContent(int32_t engineType) {
  switch (engineType) {
    case ioBMP: return &kBmp;
    case ioEMF: return &kEmf;
    case ioGIF: return &kGif;
    case ioICO: return &kIcon;
    case ioJPEG: return &kJpeg;
    case ioPNG: return &kPng;
    case ioTIFF: return &kTiff;
    case ioWMF: return &kWmf;
    default: return nullptr;
  }
}

}  // namespace

// The clock is read once, at construction, so FNow starts as the moment the exporter was made and
// not the moment a part is written.
TdxXmlBasedDocumentModelExporter::TdxXmlBasedDocumentModelExporter(richedit::DocumentModel* model,
                                                                   std::shared_ptr<IdxExporterOptions> options)
    : TdxDocumentModelExporter(model, std::move(options)), FNow(std::chrono::system_clock::now()) {}

ktv::TdxXmlWriterSettings TdxXmlBasedDocumentModelExporter::CreateXmlWriterSettings() const {
  ktv::TdxXmlWriterSettings settings;
  settings.Indent = false;
  settings.Encoding = "utf-8";
  settings.CheckCharacters = true;
  settings.OmitXmlDeclaration = false;
  return settings;
}

void TdxXmlBasedDocumentModelExporter::WriteXmlDocument(TStream& stream, const TdxXmlContentAction& action) {
  // The writer receives a pointer to these settings, so they are declared first and outlive it.
  const ktv::TdxXmlWriterSettings settings = CreateXmlWriterSettings();
  std::unique_ptr<ktv::TdxXmlWriter> writer = ktv::TdxXmlWriter::Create(&stream, &settings);
  // The hook for derived classes runs before the action, while nothing of the document's content
  // has been written.
  InitializeXmlWriter(*writer);
  action(*writer);
  // Flushing and closing before the return means the caller gets a stream that already holds the
  // complete document.
  writer->Flush();
  writer->Close();
}

std::unique_ptr<TMemoryStream> TdxXmlBasedDocumentModelExporter::CreateXmlContent(const TdxXmlContentAction& action) {
  auto stream = std::make_unique<TMemoryStream>();
  WriteXmlDocument(*stream, action);
  return stream;
}

std::unique_ptr<TdxCompressedStream> TdxXmlBasedDocumentModelExporter::CreateCompressedXmlContent(
    const TdxXmlContentAction& action) {
  // The package is only checked for here; the new stream is not added to it.
  if (!GetPackage()) throw EdxRichEditException("An internal error occurred");
  auto stream = std::make_unique<TdxCompressedStream>(TdxCompressedStream::Level::Default, 0);
  WriteXmlDocument(*stream, action);
  return stream;
}

// Needs a package: GetPackage() must not return null by the time parts are added.
void TdxXmlBasedDocumentModelExporter::AddPackageContent(std::u16string_view fileName, std::unique_ptr<TStream> stream) {
  GetPackage()->AddFile(dxUtf16ToUtf8(fileName), std::move(stream));
}

void TdxXmlBasedDocumentModelExporter::AddPackageContent(std::u16string_view fileName, const uint8_t* bytes,
                                                         size_t size) {
  GetPackage()->AddFile(dxUtf16ToUtf8(fileName), bytes, int64_t(size));
}

void TdxXmlBasedDocumentModelExporter::AddPackageImage(std::u16string_view fileName, const TdxPackageImage& image) {
  AddPackageContent(fileName, image.Data, image.Size);
}

// Tries the cheapest source first: the declared format, then the content, then re-encoding.
// Without re-encoding, Data points straight into image.Bytes, so the image must outlive the
// result. Use the result only after a return of true, because Data and Size are filled in before
// the type is known.
bool TdxXmlBasedDocumentModelExporter::GetPackageImage(const OfficeImage& image, TdxPackageImage& result) {
  if (image.Bytes.empty()) return false;
  result.Data = image.Bytes.data();
  result.Size = image.Bytes.size();
  const ImageFileType* type = FileTypeOfFormat(image.RawFormat);
  if (!type) {
    TMemoryStream probe(image.Bytes);
    type = FileTypeOfContent(FindStreamFormat(probe));
  }
  if (!type) {
    TRedorIvIO io;
    TMemoryStream png;
    // A picture the engine cannot load, cannot save or saves as nothing is reported as unusable.
    if (!io.LoadFromBuffer(image.Bytes.data(), int64_t(image.Bytes.size())) || !io.SaveToStream(png, ioPNG) ||
        png.Size() == 0)
      return false;
    // Data is taken from Converted after the move, so it points at the buffer the result itself
    // owns. A copy of the result would still point into the first one's buffer.
    result.Converted = std::move(png.Bytes());
    result.Data = result.Converted.data();
    result.Size = result.Converted.size();
    type = &kPng;
  }
  result.Extension = type->extension;
  result.ContentType = type->contentType;
  return true;
}
