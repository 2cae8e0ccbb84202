// Lists and extracts an archive of any kind through TSevenZip.  The first
// byte picks the file name's extension (so the format tried first), the rest
// is the archive.  Nothing may be written outside the target folder.
#include "components/sevenzip/SevenZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {"zip", "7z", "tar", "gz", "bz2", "xz", "rar", "iso", "cab", "arj",
                                            "lzh", "cpio", "z", "001", "wim", "tgz"};
  if (size < 1) return 0;
  static TSevenZip* zip = [] {
    try {
      return new TSevenZip();
    } catch (const sevenzip::ESevenZipError&) {
      return static_cast<TSevenZip*>(nullptr);
    }
  }();
  if (!zip) return 0;
  QTemporaryDir dir;
  const QString archive =
      dir.filePath(QStringLiteral("input.") + kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)]);
  {
    QFile f(archive);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
  }
  const QString out = dir.filePath(QStringLiteral("box/out"));
  QDir().mkpath(out);
  zip->OnGetPassword = [](TSevenZip*, QString& password) { password = QStringLiteral("pw"); };
  zip->OnOpenVolume = [](QString&, bool, bool& cancel) { cancel = true; };
  zip->OnExtractOverwrite = [](TSevenZip*, const TArchiveFile&, bool& overwrite) { overwrite = true; };
  zip->SZFileName = archive;
  zip->ExtrBaseDir = out;
  try {
    zip->List(true);
    zip->ExtractAll(false);
  } catch (const std::exception&) {
  }
  // Only the archive and the target folder may exist.
  QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path != archive && path != dir.filePath("box") && !path.startsWith(out)) std::abort();
  }
  return 0;
}
