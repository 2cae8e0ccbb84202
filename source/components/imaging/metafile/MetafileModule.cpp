// The entries of the module ktv_metafile.so (Metafile.cpp with libwmf,
// libemf2svg and Qt Svg), which MetafileLoader.cpp loads on first use.
#include "components/imaging/metafile/Metafile.h"

#define KTV_METAFILE_ENTRY extern "C" __attribute__((visibility("default")))

KTV_METAFILE_ENTRY TIEMetafileKind ktvMetafileKindOf(const uint8_t* data, size_t size) {
  return IEMetafileKindOf(data, size);
}

KTV_METAFILE_ENTRY bool ktvReadMetafileInfo(const uint8_t* data, size_t size, TIEMetafileInfo& info,
                                            std::string* error) {
  return IEReadMetafileInfo(data, size, info, error);
}

KTV_METAFILE_ENTRY bool ktvMetafileToSvg(const uint8_t* data, size_t size, int width, int height, std::string& svg,
                                         std::string* error) {
  return IEMetafileToSvg(data, size, width, height, svg, error);
}

// The picture comes back through `image`: a C entry returns no C++ class.
KTV_METAFILE_ENTRY void ktvRenderMetafile(const uint8_t* data, size_t size, int width, int height, QImage& image,
                                          std::string* error) {
  image = IERenderMetafile(data, size, width, height, error);
}
