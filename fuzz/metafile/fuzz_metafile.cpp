// The metafile renderer over any bytes: the record walk must refuse what
// does not fit before libwmf or libemf2svg sees it, and a drawing, when
// there is one, has the size asked for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QGuiApplication>

#include "components/imaging/metafile/Metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_metafile";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
  TIEMetafileInfo info;
  std::string error;
  if (!IEReadMetafileInfo(data, size, info, &error)) return 0;
  const QImage image = IERenderMetafile(data, size, 64, 48, &error);
  if (!image.isNull() && image.size() != QSize(64, 48)) std::abort();
  return 0;
}
