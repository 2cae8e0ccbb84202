// ktvtool picture: what the picture holder's registry makes of a file.
#include "Commands.h"

#include <QFile>
#include <QImage>
#include <QSaveFile>

#include <cstdio>
#include <exception>

#include "formats/common/Stream.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/TargaGraphic.h"
#include "platform/picture/Bitmap.h"
#include "platform/picture/Picture.h"

namespace {

using namespace ktv::picture;

// Each verb checks its own arguments and returns an exit status, and the dispatcher at the end
// prints the usage text whenever that status is kExitUsage. The picture classes are initialized
// before a verb runs, since decode, which and save-tga work with them. The two writing verbs load
// the input completely, then write through QSaveFile, so a failed load or write leaves an existing
// output file as it was. Exceptions derived from std::exception are caught in one place and become
// a message and kExitFailed.
const char kPictureUsage[] =
    "usage: ktvtool picture decode FILE OUT.png [--class NAME]\n"
    "       ktvtool picture which FILE\n"
    "       ktvtool picture save-tga FILE OUT.tga [--raw]\n"
    "       ktvtool picture filter [--compact] [--all] [--extension] [--sort none|both|description|extension]\n"
    "\n"
    "decode loads FILE through the class registered for its extension (or the\n"
    "class NAME) and saves the image as PNG; it prints width, height, bits per\n"
    "pixel and the class.\n"
    "which prints the class registered for the file's extension.\n"
    "save-tga loads FILE as decode does and writes it with the Targa writer,\n"
    "run-length coded unless --raw.\n"
    "filter prints the open-dialog filter of the readers' format list.\n";

// The readers are asked first, so a name known to both sources resolves to the reader's class. The
// comparison with the remaining classes is exact, including case, and the caller must handle
// nullptr.
TGraphicClass ClassByName(const QString& name) {
  const std::string wanted = name.toStdString();
  if (TGraphicClass cls = ReaderClassByName(wanted)) return cls;
  for (TGraphicClass cls : {ClassLibraryBitmapClass(), IconClass(), MetafileClass(), JPEGImageClass(),
                            LaterGIFClass(), LaterPNGClass()})
    if (wanted == cls->Name) return cls;
  return nullptr;
}

int Decode(const QStringList& args) {
  // The option is accepted only after both file names: FILE OUT.png --class NAME gives four
  // arguments with --class at index 2.
  if (args.size() != 2 && !(args.size() == 4 && args[2] == QLatin1String("--class"))) return kExitUsage;
  const std::string file = QFile::encodeName(args[0]).toStdString();
  std::unique_ptr<TGraphic> owned;
  // Does not own the image: it points into either owned or picture, which both live until the
  // function returns.
  TGraphic* graphic = nullptr;
  TPicture picture;
  if (args.size() == 4) {
    const TGraphicClass cls = ClassByName(args[3]);
    if (!cls) {
      PrintError(QStringLiteral("no picture class %1").arg(args[3]));
      return kExitFailed;
    }
    // The given class loads the file directly, so TPicture takes no part in choosing one.
    owned = cls->Create();
    owned->LoadFromFile(file);
    graphic = owned.get();
  } else {
    picture.LoadFromFile(file);
    graphic = picture.Graphic();
  }
  const QImage image = graphic->toQImage();
  QSaveFile out(args[1]);
  // The tests run left to right and stop at the first failure, so a null image never opens the
  // output. Without commit() QSaveFile discards what was written.
  if (image.isNull() || !out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit()) {
    PrintError(QStringLiteral("cannot write %1").arg(args[1]));
    return kExitFailed;
  }
  PrintOut(QStringLiteral("%1x%2 %3 %4\n")
               .arg(graphic->Width())
               .arg(graphic->Height())
               .arg(graphic->BitsPerPixel())
               .arg(QString::fromLatin1(graphic->ClassType()->Name)));
  return kExitOk;
}

int SaveTarga(const QStringList& args) {
  if (args.size() != 2 && !(args.size() == 3 && args[2] == QLatin1String("--raw"))) return kExitUsage;
  TPicture picture;
  picture.LoadFromFile(QFile::encodeName(args[0]).toStdString());
  TTargaGraphic targa;
  // A TBitmap is handed over directly; any other graphic is first rendered to a QImage.
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(picture.Graphic())) targa.Assign(*bitmap);
  else targa.AssignQImage(picture.Graphic()->toQImage());
  TMemoryStream encoded;
  // The argument check admits only two or three arguments, so a size of 2 means --raw is absent
  // and true is passed. Encoding into memory comes before the output is opened, so an exception
  // here leaves OUT untouched.
  targa.SaveToStream(encoded, args.size() == 2);
  // The file is replaced only once the whole picture is written.
  QSaveFile out(args[1]);
  const auto& bytes = encoded.Bytes();
  // write() returns the number of bytes taken or -1, so a short write counts as failure too.
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
      !out.commit()) {
    PrintError(QStringLiteral("cannot write %1").arg(args[1]));
    return kExitFailed;
  }
  PrintOut(QStringLiteral("%1x%2 %3\n").arg(targa.Width()).arg(targa.Height()).arg(targa.BitsPerPixel()));
  return kExitOk;
}

int Which(const QStringList& args) {
  if (args.size() != 1) return kExitUsage;
  const TGraphicClass cls = TPicture::ClassForFile(QFile::encodeName(args[0]).toStdString());
  if (!cls) {
    PrintError(QStringLiteral("no picture class for %1").arg(args[0]));
    return kExitFailed;
  }
  PrintOut(QString::fromLatin1(cls->Name) + QLatin1Char('\n'));
  return kExitOk;
}

// Flags accumulate in any order, while a repeated --sort keeps the last kind. For example,
// --compact --sort both --all gives foCompact | foIncludeAll with fstBoth.
int Filter(const QStringList& args) {
  TFilterOptions options = 0;
  TFilterSortType sort = fstNone;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--compact")) options |= foCompact;
    else if (args[i] == QLatin1String("--all")) options |= foIncludeAll;
    else if (args[i] == QLatin1String("--extension")) options |= foIncludeExtension;
    else if (args[i] == QLatin1String("--sort") && i + 1 < args.size()) {
      // The increment consumes the kind, so the loop doesn't read it as an option. A --sort at the
      // very end fails the bound test above and ends as wrong usage.
      const QString kind = args[++i];
      if (kind == QLatin1String("none")) sort = fstNone;
      else if (kind == QLatin1String("both")) sort = fstBoth;
      else if (kind == QLatin1String("description")) sort = fstDescription;
      else if (kind == QLatin1String("extension")) sort = fstExtension;
      else return kExitUsage;
    } else {
      return kExitUsage;
    }
  }
  PrintOut(QString::fromStdString(ReaderFormatList()->GetGraphicFilter(0, sort, options, nullptr)) +
           QLatin1Char('\n'));
  return kExitOk;
}

}  // namespace

int RunPictureCommand(const QStringList& args) {
  const QString verb = args.value(0);
  const QStringList rest = args.mid(1);
  // Stays at this value when the verb is missing or unknown, which leads to the usage text below.
  int status = kExitUsage;
  InitializePictureClasses();
  try {
    // The comma expression drops the result of fputs and yields kExitOk, so help goes to stdout
    // and isn't printed again on stderr.
    if (verb == QLatin1String("--help")) status = (std::fputs(kPictureUsage, stdout), kExitOk);
    else if (verb == QLatin1String("decode")) status = Decode(rest);
    else if (verb == QLatin1String("which")) status = Which(rest);
    else if (verb == QLatin1String("save-tga")) status = SaveTarga(rest);
    else if (verb == QLatin1String("filter")) status = Filter(rest);
  } catch (const std::exception& e) {
    PrintError(QString::fromUtf8(e.what()));
    return kExitFailed;
  }
  if (status == kExitUsage) std::fputs(kPictureUsage, stderr);
  return status;
}
