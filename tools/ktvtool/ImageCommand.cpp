// ktvtool image: what the image engine makes of a file, and conversion
// between the formats whose codecs are wired.
#include "Commands.h"

#include "formats/image/engine/ContentDetection.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/FileFormats.h"
#include "formats/image/engine/RedorIvIO.h"

#include <cstdio>
#include <exception>

namespace {

const char kImageUsage[] =
    "usage: ktvtool image info FILE\n"
    "       ktvtool image convert IN OUT [--page N]\n"
    "       ktvtool image detect [--method content|verify|fallback] FILE\n"
    "       ktvtool image filter --open|--save [--default TYPE]\n"
    "\n"
    "info loads FILE as the viewer does (by extension, then by content) and prints\n"
    "its type, size, pixel format, resolution, frame count and metadata kinds.\n"
    "convert loads page N (from 0) of IN and saves it as OUT, whose extension picks\n"
    "the format; OUT is replaced only when the whole save succeeded.\n"
    "detect prints the file type number that content detection gives.\n"
    "filter prints the open or save dialog filter text.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

const char* PixelFormatName(TIEPixelFormat f) {
  static const char* names[] = {"none", "1-bit", "8-bit palette", "8-bit grey", "16-bit grey", "24-bit RGB",
                                "32-bit float grey", "CMYK", "48-bit RGB", "CIELab", "32-bit RGBA"};
  return f <= ie32RGB ? names[f] : "?";
}

QString MetadataKinds(TIEMetaInfoItems kinds) {
  static const std::pair<TIEMetaInfoItems, const char*> names[] = {
      {ierAnnotations, "annotations"}, {ierDicomTags, "dicom"}, {ierEXIF, "exif"}, {ierICC, "icc"},
      {ierIPTC, "iptc"}, {ierJPEGMarkers, "jpeg-markers"}, {ierXMP, "xmp"}, {ierOtherTextMeta, "text"}};
  QStringList out;
  for (const auto& [bit, name] : names)
    if (kinds & bit) out << QLatin1String(name);
  return out.isEmpty() ? QStringLiteral("none") : out.join(QLatin1Char(' '));
}

QString TypeName(int32_t type) {
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(type);
  return row ? QString::fromStdString(row->FullName) : QStringLiteral("unknown");
}

bool Load(TRedorIvIO& io, const QString& file) {
  if (io.LoadFromFile(file.toStdString(), true)) return true;
  PrintError(QStringLiteral("cannot load %1: %2")
                 .arg(file, QString::fromStdString(io.LastError().empty() ? "unknown format" : io.LastError())));
  return false;
}

int Info(const QString& file) {
  TRedorIvIO io;
  if (!Load(io, file)) return kExitFailed;
  TIOParams& p = io.GetParams();
  const TIEBitmap& b = *io.IEBitmap();
  PrintOut(QStringLiteral("type %1 \"%2\"\nsize %3 x %4\npixel-format %5\nresolution %6 x %7\nframes %8\nmetadata %9\n")
               .arg(p.FileType())
               .arg(TypeName(p.FileType()))
               .arg(b.Width())
               .arg(b.Height())
               .arg(QLatin1String(PixelFormatName(b.PixelFormat())))
               .arg(p.DpiX())
               .arg(p.DpiY())
               .arg(std::max(1, p.ImageCount()))
               .arg(MetadataKinds(p.ContainsInfo())));
  return kExitOk;
}

int Convert(const QStringList& args) {
  int page = 0;
  QStringList files;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--page") && i + 1 < args.size()) {
      bool ok = false;
      page = args[++i].toInt(&ok);
      if (!ok || page < 0) return kExitUsage;
    } else {
      files << args[i];
    }
  }
  if (files.size() != 2) return kExitUsage;
  TRedorIvIO io;
  io.GetParams().SetImageIndex(page);
  if (!Load(io, files[0])) return kExitFailed;
  if (!io.SaveToFile(files[1].toStdString())) {
    PrintError(QStringLiteral("cannot save %1: %2")
                   .arg(files[1], QString::fromStdString(io.LastError().empty() ? "save failed" : io.LastError())));
    return kExitFailed;
  }
  return kExitOk;
}

int Detect(const QStringList& args) {
  TIEFindFormatMethod method = ffContentOnly;
  if (args.size() == 3 && args[0] == QLatin1String("--method")) {
    if (args[1] == QLatin1String("verify")) method = ffVerifyByExtension;
    else if (args[1] == QLatin1String("fallback")) method = ffFallbackToExtension;
    else if (args[1] != QLatin1String("content")) return kExitUsage;
  } else if (args.size() != 1) {
    return kExitUsage;
  }
  const int32_t type = FindFileFormat(args.last().toStdString(), method);
  PrintOut(QStringLiteral("%1\n").arg(type));
  return type ? kExitOk : kExitFailed;
}

int Filter(const QStringList& args) {
  if (args.isEmpty() || (args[0] != QLatin1String("--open") && args[0] != QLatin1String("--save"))) return kExitUsage;
  int defaultType = 0;
  if (args.size() == 3 && args[1] == QLatin1String("--default")) defaultType = args[2].toInt();
  else if (args.size() != 1) return kExitUsage;
  const bool save = args[0] == QLatin1String("--save");
  PrintOut(QString::fromStdString(GetOpenSaveDialogFilter(save, save ? iesfImagesOnly : iesfImagesAndVideos,
                                                          defaultType)) +
           QLatin1Char('\n'));
  return kExitOk;
}

}  // namespace

int RunImageCommand(const QStringList& args) {
  const QString verb = args.value(0);
  const QStringList rest = args.mid(1);
  int status = kExitUsage;
  try {
    if (verb == QLatin1String("--help")) status = (std::fputs(kImageUsage, stdout), kExitOk);
    else if (verb == QLatin1String("info") && rest.size() == 1) status = Info(rest[0]);
    else if (verb == QLatin1String("convert")) status = Convert(rest);
    else if (verb == QLatin1String("detect")) status = Detect(rest);
    else if (verb == QLatin1String("filter")) status = Filter(rest);
  } catch (const std::exception& e) {
    PrintError(QString::fromUtf8(e.what()));
    return kExitFailed;
  }
  if (status == kExitUsage) std::fputs(kImageUsage, stderr);
  return status;
}
