// Metafile.h for the program: the renderer and its libraries (libwmf,
// libemf2svg, Qt Svg) are the module ktv_metafile.so beside this code,
// loaded the first time a metafile is asked about.
#include "components/imaging/metafile/Metafile.h"

#include "formats/common/SystemLibrary.h"

namespace {

constexpr char kModule[] = "ktv_metafile.so";
constexpr char kMissing[] = "the metafile module ktv_metafile.so is missing";

// Three members take their types from the declarations in Metafile.h, so a changed signature there
// changes the table too. The module's entries are found by name, and their own signatures must be
// kept equal by hand. The render member differs because its entry hands the picture back through a
// reference.
struct MetafileFunctions {
  decltype(&IEMetafileKindOf) kindOf = nullptr;
  decltype(&IEReadMetafileInfo) readInfo = nullptr;
  decltype(&IEMetafileToSvg) toSvg = nullptr;
  void (*render)(const uint8_t*, size_t, int, int, QImage&, std::string*) = nullptr;
};

// The address of this function tells BesideCode which loaded code to look beside. The path is
// worked out once and kept, and callers must test the result for null before using the table.
const MetafileFunctions* Functions() {
  static const std::string module =
      ktv::system_library::BesideCode(reinterpret_cast<const void*>(&Functions), kModule, KTV_METAFILE_MODULE_DIR);
  return ktv::system_library::Functions<MetafileFunctions>(module.c_str(), [](MetafileFunctions& table, auto resolve) {
    resolve("ktvMetafileKindOf", table.kindOf);
    resolve("ktvReadMetafileInfo", table.readInfo);
    resolve("ktvMetafileToSvg", table.toSvg);
    resolve("ktvRenderMetafile", table.render);
  });
}

// Gives back false so that the bool functions can use it directly as their failure result; error
// may be null.
bool Missing(std::string* error) {
  if (error) *error = kMissing;
  return false;
}

}  // namespace

TIEMetafileKind IEMetafileKindOf(const uint8_t* data, size_t size) {
  const MetafileFunctions* functions = Functions();
  return functions ? functions->kindOf(data, size) : TIEMetafileKind::None;
}

bool IEReadMetafileInfo(const uint8_t* data, size_t size, TIEMetafileInfo& info, std::string* error) {
  const MetafileFunctions* functions = Functions();
  return functions ? functions->readInfo(data, size, info, error) : Missing(error);
}

bool IEMetafileToSvg(const uint8_t* data, size_t size, int width, int height, std::string& svg, std::string* error) {
  const MetafileFunctions* functions = Functions();
  return functions ? functions->toSvg(data, size, width, height, svg, error) : Missing(error);
}

QImage IERenderMetafile(const uint8_t* data, size_t size, int width, int height, std::string* error) {
  const MetafileFunctions* functions = Functions();
  if (!functions) {
    Missing(error);
    return QImage();
  }
  // Starts as a null image, which the module's entry then assigns over.
  QImage image;
  functions->render(data, size, width, height, image, error);
  return image;
}
