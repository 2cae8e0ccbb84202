/*
 * Turns a rich text document into an HTML page, with pictures and an optional style sheet stored
 * beside it or pictures embedded in it. The exporter's constructor fixes the folder paths and the
 * address provider, so these no longer follow later changes to the options. RenderPage first has
 * the content exporter fill a control tree, handing it the shared style control and the picture
 * repository, and only then builds the page around that tree, because the style sheet can be
 * placed only once its classes are known. Export encodes the finished text into a stream, while
 * ExportSaveMemory hands it back unencoded. The remaining code sets options by name and enters the
 * format in the registry.
 */
#include "formats/html/export/HtmlExporter.h"

#include "formats/common/Errors.h"
#include "formats/common/SafeFileStream.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/xml/Base64.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

using namespace richedit;

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Number of registrations still open; the format is in the registry while this is above zero.
int gHtmlExportRegistrations = 0;

struct ImageType {
  const char16_t* extension;
  const char16_t* mime;
};

// Gives the file extension and MIME type as a pair, so a stored file and a data address agree on
// the type. Exif shares the JPEG answer, and a format without a case of its own, None included, is
// published as PNG.
ImageType ImageTypeOf(OfficeImageFormat format) {
  switch (format) {
    case OfficeImageFormat::Bmp: return {u"bmp", u"image/bmp"};
    case OfficeImageFormat::Gif: return {u"gif", u"image/gif"};
    case OfficeImageFormat::Jpeg:
    case OfficeImageFormat::Exif: return {u"jpg", u"image/jpeg"};
    case OfficeImageFormat::Tiff: return {u"tif", u"image/tiff"};
    case OfficeImageFormat::Emf: return {u"emf", u"image/x-emf"};
    case OfficeImageFormat::Wmf: return {u"wmf", u"image/x-wmf"};
    case OfficeImageFormat::Icon: return {u"ico", u"image/x-icon"};
    default: return {u"png", u"image/png"};
  }
}

// Creates the missing folders first, since the "_files" folder need not exist before the first
// picture. Returns false when the folder or the file can't be written; the callers turn that into
// EWriteError.
bool WriteFile(const QString& path, const char* data, qint64 size) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  return ReplaceFileSafely(QFile::encodeName(path).toStdString(), reinterpret_cast<const uint8_t*>(data), size_t(size));
}

}  // namespace

// Options ----------------------------------------------------------------------------

TdxHtmlDocumentExporterOptions::TdxHtmlDocumentExporterOptions() { ActualEncoding = TdxEncoding::UTF8(); }

std::u16string TdxHtmlDocumentExporterOptions::ActualFootNoteNumberStringFormat() const {
  return FootNoteNumberStringFormat.empty() ? u"[%0:s]" : FootNoteNumberStringFormat;
}

std::u16string TdxHtmlDocumentExporterOptions::ActualEndNoteNumberStringFormat() const {
  return EndNoteNumberStringFormat.empty() ? u"[%0:s]" : EndNoteNumberStringFormat;
}

// Options of another kind pass on only what the base class copies, and the HTML settings here keep
// their values.
void TdxHtmlDocumentExporterOptions::CopyFrom(const IdxExporterOptions& source) {
  TdxDocumentExporterOptions::CopyFrom(source);
  if (const auto* other = dynamic_cast<const TdxHtmlDocumentExporterOptions*>(&source)) {
    // The assignment below overwrites the whole object, so the target address and the encoding are
    // put aside and restored. They are read after the base copy, so what that call left in them is
    // what stays.
    const std::u16string target = TargetUri;
    const TEncoding* encoding = ActualEncoding;
    *this = *other;
    TargetUri = target;
    ActualEncoding = encoding;
  }
}

bool TdxHtmlDocumentExporterOptions::SetOption(std::u16string_view name, std::u16string_view value, std::string* error) {
  // Both strings only wrap the caller's characters without copying them, so they must not outlive
  // this call. The text options are therefore stored as new strings made from value.
  const QString n = QString::fromRawData(reinterpret_cast<const QChar*>(name.data()), qsizetype(name.size()));
  const QString v = QString::fromRawData(reinterpret_cast<const QChar*>(value.data()), qsizetype(value.size()));
  const auto fail = [&](const QString& reason) {
    if (error) *error = reason.toStdString();
    return false;
  };
  // Accepts true and false in either case, or 1 and 0. With other text the target keeps its old
  // value.
  const auto boolean = [&](bool& target) {
    if (v.compare(u"true", Qt::CaseInsensitive) == 0 || v == u"1") target = true;
    else if (v.compare(u"false", Qt::CaseInsensitive) == 0 || v == u"0") target = false;
    else return fail(QStringLiteral("%1 wants true or false").arg(n));
    return true;
  };
  // The position of the matching name becomes the enum value, so each list must stand in the order
  // of its enum. For CssPropertiesExportType, "link" matches the second name, gives index 1 and so
  // Link.
  const auto choice = [&](auto& target, std::initializer_list<const char16_t*> names) {
    int index = 0;
    for (const char16_t* candidate : names) {
      if (v.compare(QString::fromUtf16(candidate), Qt::CaseInsensitive) == 0) {
        target = static_cast<std::remove_reference_t<decltype(target)>>(index);
        return true;
      }
      ++index;
    }
    return fail(QStringLiteral("%1 has no value %2").arg(n, v));
  };
  const auto is = [&](const char16_t* option) { return n.compare(QString::fromUtf16(option), Qt::CaseInsensitive) == 0; };
  if (is(u"HtmlNumberingListExportFormat")) return choice(HtmlNumberingListExportFormat, {u"PlainTextFormat", u"HtmlFormat"});
  if (is(u"CssPropertiesExportType")) return choice(CssPropertiesExportType, {u"Style", u"Link", u"Inline"});
  if (is(u"ExportRootTag")) return choice(ExportRootTag, {u"Html", u"Body"});
  if (is(u"UriExportType")) return choice(UriExportType, {u"Relative", u"Absolute"});
  if (is(u"FontUnit")) return choice(FontUnit, {u"Point", u"Pixel"});
  if (is(u"ExportImageSize")) return choice(ExportImageSize, {u"Auto", u"Always"});
  if (is(u"EmbedImages")) return boolean(EmbedImages);
  if (is(u"UnderlineTocHyperlinks")) return boolean(UnderlineTocHyperlinks);
  if (is(u"DisposeConvertedImagesImmediately")) return boolean(DisposeConvertedImagesImmediately);
  if (is(u"DefaultCharacterPropertiesExportToCss")) return boolean(DefaultCharacterPropertiesExportToCss);
  if (is(u"KeepExternalImageSize")) return boolean(KeepExternalImageSize);
  if (is(u"UseHtml5")) return boolean(UseHtml5);
  if (is(u"IgnoreParagraphOutlineLevel")) return boolean(IgnoreParagraphOutlineLevel);
  if (is(u"ScaleEmbeddedImages")) return boolean(ScaleEmbeddedImages);
  // The comma expression assigns and then yields true; text options take any value, and an empty
  // one is stored too.
  if (is(u"TabMarker")) return TabMarker = std::u16string(value), true;
  if (is(u"FootNoteNumberStringFormat")) return FootNoteNumberStringFormat = std::u16string(value), true;
  if (is(u"EndNoteNumberStringFormat")) return EndNoteNumberStringFormat = std::u16string(value), true;
  if (is(u"FootNoteNamePrefix")) return FootNoteNamePrefix = std::u16string(value), true;
  if (is(u"EndNoteNamePrefix")) return EndNoteNamePrefix = std::u16string(value), true;
  // Text that is no whole number fails through ok, and 0 or 4801 fails the range test; the old
  // resolution then stays.
  if (is(u"OverrideImageResolution")) {
    bool ok = false;
    const int resolution = v.toInt(&ok);
    if (!ok || resolution < 1 || resolution > 4800) return fail(QStringLiteral("%1 wants a resolution of 1 to 4800").arg(n));
    OverrideImageResolution = resolution;
    return true;
  }
  // A value that reads as a number is taken as a code page, anything else as an encoding name:
  // "65001" goes the first way, "utf-8" the second. A lookup that throws EFormatError and one that
  // returns null end in the same error message.
  if (is(u"Encoding")) {
    bool ok = false;
    const uint codePage = v.toUInt(&ok);
    const TEncoding* encoding = nullptr;
    try {
      encoding = ok ? TdxEncoding::GetEncoding(codePage) : TdxEncoding::GetEncoding(std::u16string(value));
    } catch (const EFormatError&) {
      encoding = nullptr;
    }
    if (!encoding) return fail(QStringLiteral("unknown encoding %1").arg(v));
    ActualEncoding = encoding;
    return true;
  }
  return fail(QStringLiteral("unknown HTML option %1").arg(n));
}

// An entry counts only if both its format and its options type fit; otherwise a new one is
// appended. The model owns the object, so the reference is good only as long as that entry exists.
TdxHtmlDocumentExporterOptions& HtmlPredefinedExportOptions(DocumentModel& model) {
  for (auto& [format, options] : model.ExportOptions)
    if (format == DocumentFormat::Html)
      if (auto* html = dynamic_cast<TdxHtmlDocumentExporterOptions*>(options.get())) return *html;
  auto options = std::make_unique<TdxHtmlDocumentExporterOptions>();
  // Taken before the pointer moves into the list. The move hands over ownership but leaves the
  // object at its address.
  TdxHtmlDocumentExporterOptions& result = *options;
  model.ExportOptions.emplace_back(DocumentFormat::Html, std::move(options));
  return result;
}

// Addresses ----------------------------------------------------------------------------------

std::u16string HtmlImageMimeType(OfficeImageFormat format) { return ImageTypeOf(format).mime; }

// Different pictures need different keys, because a known key returns the earlier address without
// looking at the bytes.
std::u16string TdxFileUriProvider::CreateImageUri(const std::u16string& rootUri, const TdxHtmlPublishedImage& image,
                                                  const std::u16string& relativeUri) {
  if (const auto it = FStored.find(image.Key); it != FStored.end()) return it->second;
  // The counter rises before the name is built, so a GIF that comes first becomes "image1.gif". A
  // failed write uses up its number.
  const std::u16string name = u"image" + QString::number(++FImageCount).toStdU16String() + u"." + ImageTypeOf(image.Format).extension;
  const QString path = Q(rootUri + name);
  if (!WriteFile(path, reinterpret_cast<const char*>(image.Bytes.data()), qint64(image.Bytes.size())))
    throw EWriteError();
  // An empty relativeUri is the sign for absolute addresses. With "report_files/" the answer is
  // "report_files/image1.gif", otherwise the full path of the file.
  const std::u16string address = relativeUri.empty() ? QFileInfo(path).absoluteFilePath().toStdU16String() : relativeUri + name;
  // Remembered only after the write succeeded, so a picture that failed is tried again on the next
  // request.
  FStored.emplace(image.Key, address);
  return address;
}

// The name is fixed, so a second call with the same folder replaces the first sheet. The text is
// written as UTF-8 whatever encoding the page uses.
std::u16string TdxFileUriProvider::CreateCssUri(const std::u16string& rootUri, const std::u16string& cssText,
                                                const std::u16string& relativeUri) {
  const QString path = Q(rootUri) + QStringLiteral("stylesheet.css");
  const QByteArray bytes = Q(cssText).toUtf8();
  if (!WriteFile(path, bytes.constData(), bytes.size())) throw EWriteError();
  return relativeUri.empty() ? QFileInfo(path).absoluteFilePath().toStdU16String() : relativeUri + u"stylesheet.css";
}

// Writes no file and ignores both addresses. Nothing is remembered either, so a picture used twice
// has its bytes in the page twice.
std::u16string TdxDataStringUriProvider::CreateImageUri(const std::u16string&, const TdxHtmlPublishedImage& image,
                                                        const std::u16string&) {
  return u"data:" + HtmlImageMimeType(image.Format) + u";base64," + ktv::dxBase64EncodeBytes(image.Bytes);
}

// Page exporter ----------------------------------------------------------------------------------

TdxHtmlExporter::TdxHtmlExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options)
    : TdxCustomDocumentModelExporter(model, options) {
  // HTML options are shared with the caller, not copied. Options of another type are replaced by
  // defaults plus their common part, and a null pointer by plain defaults, so FOptions is never
  // null afterwards.
  FOptions = std::dynamic_pointer_cast<TdxHtmlDocumentExporterOptions>(options);
  if (!FOptions) {
    FOptions = std::make_shared<TdxHtmlDocumentExporterOptions>();
    if (options) FOptions->CopyFrom(*options);
  }
  // Has to come before the repository is built below, which takes copies of both paths.
  SetupTargetPaths(FOptions->TargetUri, FOptions->UriExportType == TdxUriExportType::Absolute);
  if (FOptions->EmbedImages) FUriProvider = std::make_unique<TdxDataStringUriProvider>();
  else FUriProvider = std::make_unique<TdxFileUriProvider>();
  FImageRepository = std::make_unique<TdxServiceBasedImageRepository>(FUriProvider.get(), FFilesPath, FRelativeUri);
}

TdxHtmlExporter::~TdxHtmlExporter() = default;

// The folder is "<name>_files/" beside the target (a target without a folder
// counts as one in the working folder).
void TdxHtmlExporter::SetupTargetPaths(const std::u16string& targetUri, bool absolute) {
  // Without a target there is no name to put before "_files/", so the folder lies directly in the
  // working folder.
  if (targetUri.empty()) {
    FFilesPath = u"_files/";
    FRelativeUri = absolute ? u"" : u"_files/";
    return;
  }
  // For "out/report.html" the folder is "report_files/", FFilesPath becomes "out/report_files/"
  // and FRelativeUri "report_files/". Only the last extension is dropped, so "a.b.html" gives
  // "a.b_files/". A bare file name has the path ".", which gives "./report_files/".
  const QFileInfo target(Q(targetUri));
  const std::u16string folder = target.completeBaseName().toStdU16String() + u"_files/";
  FFilesPath = target.path().toStdU16String() + u"/" + folder;
  FRelativeUri = absolute ? u"" : folder;
}

// Call it after the content export, since a sheet without classes is left out altogether. With
// Inline neither branch applies and nothing is added. The link control goes into owned because
// parent is given only a plain pointer, so the caller must keep owned until rendering is done.
void TdxHtmlExporter::AddStyleSheetControls(TdxHtmlGenericControl& parent,
                                            std::vector<std::unique_ptr<TdxWebControlBase>>& owned) {
  if (FStyleControl.ClassCount() == 0) return;
  if (FOptions->CssPropertiesExportType == TdxCssPropertiesExportType::Style) {
    parent.AddChild(&FStyleControl);
  } else if (FOptions->CssPropertiesExportType == TdxCssPropertiesExportType::Link) {
    auto link = std::make_unique<TdxHtmlGenericControl>(TdxHtmlTextWriterTag::Link);
    link->Attributes().Set(u"rel", u"stylesheet");
    link->Attributes().Set(u"type", u"text/css");
    link->Attributes().Set(u"href", FUriProvider->CreateCssUri(FFilesPath, FStyleControl.RenderStyles(), FRelativeUri));
    parent.AddChild(link.get());
    owned.push_back(std::move(link));
  }
}

std::u16string TdxHtmlExporter::RenderPage() {
  std::u16string text;
  TdxHtmlTextWriter writer(text, u"\t");
  TdxHtmlContentExporter content(&DocumentModel(), FOptions, *FImageRepository, FStyleControl);
  TdxEmptyWebControl data;
  // The content comes first: this run is what can add classes to FStyleControl, and
  // AddStyleSheetControls asks for them below.
  content.Export(data);

  // Declared before the controls that point into it, so it is destroyed after them.
  std::vector<std::unique_ptr<TdxWebControlBase>> owned;
  TdxHtmlGenericControl body(TdxHtmlTextWriterTag::Body);
  const richedit::DocumentModel& model = DocumentModel();
  if (!IsEmptyColor(model.DocumentProperties.PageBackColor))
    body.Attributes().Set(u"bgcolor", HtmlColorToCss(model.DocumentProperties.PageBackColor));
  if (model.WebSettings.IsBodyMarginsSet) {
    // A twip is 1/1440 inch and CSS counts 96 pixels to the inch: 720 twips give 720 * 96 / 1440 =
    // 48px. Multiplying first keeps the precision; the division drops the fraction, so 20 twips
    // give 1px.
    const auto px = [](int32_t twips) { return QString::number(twips * 96 / 1440).toStdU16String() + u"px"; };
    const WebSettings& web = model.WebSettings;
    // A margin of zero is left out, not written as 0px, so the browser's own default applies to
    // that side.
    if (web.LeftMargin) body.Style().Add(u"margin-left", px(web.LeftMargin));
    if (web.TopMargin) body.Style().Add(u"margin-top", px(web.TopMargin));
    if (web.RightMargin) body.Style().Add(u"margin-right", px(web.RightMargin));
    if (web.BottomMargin) body.Style().Add(u"margin-bottom", px(web.BottomMargin));
  }
  // A body-only page has no head, so the style sheet goes into the body, ahead of the content.
  // Doctype, namespaces and charset are left out as well.
  if (FOptions->ExportRootTag == TdxExportRootTag::Body) {
    AddStyleSheetControls(body, owned);
    body.AddChild(&data);
    body.RenderControl(writer);
    return text;
  }
  body.AddChild(&data);
  TdxHtmlGenericControl html(TdxHtmlTextWriterTag::Html);
  if (!FOptions->UseHtml5) {
    html.Attributes().Set(u"xmlns", u"http://www.w3.org/1999/xhtml");
    html.Attributes().Set(u"xmlns:v", u"urn:schemas-microsoft-com:vml");
    html.Attributes().Set(u"xmlns:o", u"urn:schemas-microsoft-com:office:office");
  }
  TdxHtmlGenericControl head(TdxHtmlTextWriterTag::Head);
  TdxHtmlGenericControl meta(TdxHtmlTextWriterTag::Meta);
  meta.Attributes().Set(u"http-equiv", u"Content-Type");
  // Export encodes with the same ActualEncoding, so the declared charset and the bytes agree.
  meta.Attributes().Set(u"content", u"text/html; charset=" + TdxEncodingHelper::GetWebName(FOptions->ActualEncoding));
  // Stays without text; it is there because HTML expects a title element in the head.
  TdxHtmlGenericControl title(TdxHtmlTextWriterTag::Title);
  head.AddChild(&meta);
  head.AddChild(&title);
  AddStyleSheetControls(head, owned);
  html.AddChild(&head);
  html.AddChild(&body);
  // The doctype is not part of the control tree and must stand before the root element, so it is
  // written directly. It follows the same switch as the namespaces above.
  writer.Write(FOptions->UseHtml5 ? u"<!DOCTYPE html>"
                                  : u"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                    u"\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
  writer.WriteLine();
  html.RenderControl(writer);
  return text;
}

TdxChunkedStringBuilder TdxHtmlExporter::ExportSaveMemory() { return RenderPage(); }

void TdxHtmlExporter::Export(TStream& output) {
  // The whole page is rendered before the first byte goes out, so an exception while rendering
  // leaves the output stream as it was.
  const std::u16string text = RenderPage();
  const TEncoding* encoding = FOptions->ActualEncoding;
  // A byte order mark makes sense only at the very start, so none is written when the stream
  // already holds a position above 0. UTF-8, code page 65001, goes without one and relies on the
  // charset in the head.
  if (encoding->CodePage() != 65001 && output.Position() == 0) {
    const std::vector<uint8_t> preamble = encoding->GetPreamble();
    if (!preamble.empty()) output.WriteBuffer(preamble.data(), int64_t(preamble.size()));
  }
  const std::vector<uint8_t> bytes = encoding->GetBytes(text);
  output.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// Registry entry ------------------------------------------------------------------------------------

std::unique_ptr<IdxExporterOptions> TdxHtmlDocumentExporter::SetupSaving() const {
  return std::make_unique<TdxHtmlDocumentExporterOptions>();
}

// Works on a copy of its own, since the content call takes shared options and the caller keeps
// ownership of the ones passed in. CopyFrom accepts any kind of options.
bool TdxHtmlDocumentExporter::SaveDocument(DocumentModel& model, TStream& stream, IdxExporterOptions& options) {
  auto html = std::make_shared<TdxHtmlDocumentExporterOptions>();
  html->CopyFrom(options);
  SaveDocumentContent(model, DocumentFormat::Html, stream, html);
  return true;
}

// Options of any type, or null, will do here, because the TdxHtmlExporter constructor replaces
// what it can't use.
std::unique_ptr<TdxCustomDocumentModelExporter> TdxExportHtmlFormat::GetExporter(
    DocumentModel& model, std::shared_ptr<IdxExporterOptions> options) const {
  return std::make_unique<TdxHtmlExporter>(&model, std::move(options));
}

// Only the step from 0 to 1 registers the format; later calls just raise the count.
void dxRegisterHtmlExportFormat() {
  if (gHtmlExportRegistrations++ > 0) return;
  TdxExportFileFormats::RegisterFileFormat<TdxExportHtmlFormat>();
}

// A call too many stops at the zero test, so the count can't go negative. After two registrations
// the first call here lowers the count to 1 and the entry stays; the second removes it.
void dxUnregisterHtmlExportFormat() {
  if (gHtmlExportRegistrations == 0 || --gHtmlExportRegistrations > 0) return;
  TdxExportFileFormats::UnRegisterFileFormat<TdxExportHtmlFormat>();
}
