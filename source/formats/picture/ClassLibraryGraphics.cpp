/*
 * Wraps image decoders as picture classes derived from TBitmap and ties them to file extensions. A
 * load reads the whole stream into memory, passes the block to the image engine or to a Qt reader,
 * and hands the decoded image to the bitmap; a failed decode is reported through FailReaderFmt
 * with the format's name. RegisterClassLibraryGraphics installs the BMP reader and enters classes
 * for six extensions, while the gif and png classes are handed out by LaterGIFClass and
 * LaterPNGClass. ReaderClassByName stands apart and maps names to readers defined elsewhere.
 */
#include "formats/picture/ClassLibraryGraphics.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/metafile/Metafile.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/FileTypeIds.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/picture/FileFormatList.h"
#include "formats/picture/PictureGraphic.h"
#include "formats/picture/CUTGraphic.h"
#include "formats/picture/GIFGraphic.h"
#include "formats/picture/PCXGraphic.h"
#include "formats/picture/PCDGraphic.h"
#include "formats/picture/PNGGraphic.h"
#include "formats/picture/PPMGraphic.h"
#include "formats/picture/PSDGraphic.h"
#include "formats/picture/PSPGraphic.h"
#include "formats/picture/RLAGraphic.h"
#include "formats/picture/SGIGraphic.h"
#include "formats/picture/TIFFGraphic.h"
#include "formats/picture/TargaGraphic.h"
#include "platform/picture/Bitmap.h"

namespace ktv::picture {

// Decodes a whole file of one type through the image engine.
void DecodeWithEngine(TBitmap& target, const std::vector<uint8_t>& block, int32_t fileType, const char* name) {
  TIEBitmap bitmap;
  bool loaded = false;
  // The engine fills a local bitmap, and target is not involved until AssignIEBitmap. Running out
  // of memory is reported as an invalid image, while other exceptions pass through to the caller.
  try {
    TRedorIvIO io(&bitmap);
    // A load that reports success but leaves the bitmap empty also counts as a failure.
    loaded = io.LoadFromBuffer(block.data(), static_cast<int64_t>(block.size()), fileType) && !bitmap.IsEmpty();
  } catch (const std::bad_alloc&) {
    loaded = false;
  }
  if (!loaded) FailReaderFmt(kInvalidImageMessage, {name});
  AssignIEBitmap(target, bitmap);
}

namespace {

void ReadBitmapStream(TBitmap& bitmap, TStream& stream) {
  DecodeWithEngine(bitmap, stream.ReadAll(), ioBMP, "BMP");
}

// A class-library picture decoded by the engine into its bitmap.
template <int32_t FileType>
class TEngineGraphic : public TBitmap {
 public:
  // Defined only by the specialisations for ioICO and ioJPEG below, so a further file type needs
  // its own ClassInfo and Name before it links.
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }
  void LoadFromStream(TStream& stream) override { DecodeWithEngine(*this, stream.ReadAll(), FileType, Name()); }
  static const char* Name();
};

template <>
const char* TEngineGraphic<ioICO>::Name() { return "ICO"; }
template <>
const char* TEngineGraphic<ioJPEG>::Name() { return "JPEG"; }

template <int32_t FileType>
std::unique_ptr<TGraphic> CreateEngineGraphic() {
  return std::make_unique<TEngineGraphic<FileType>>();
}

template <>
TGraphicClass TEngineGraphic<ioICO>::ClassInfo() {
  // Built once, on the first call; its address serves as the class handle, so repeated calls
  // return the same pointer.
  static const TGraphicClassInfo info{"TIcon", &CreateEngineGraphic<ioICO>, nullptr};
  return &info;
}
template <>
TGraphicClass TEngineGraphic<ioJPEG>::ClassInfo() {
  static const TGraphicClassInfo info{"TJPEGImage", &CreateEngineGraphic<ioJPEG>, nullptr};
  return &info;
}

// Metafiles: WMF or EMF by content, drawn by the engine's metafile renderer.
class TMetafileGraphic : public TBitmap {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }
  void LoadFromStream(TStream& stream) override {
    const std::vector<uint8_t> block = stream.ReadAll();
    // The file extension plays no part here: whatever is not recognised as EMF is tried as WMF.
    const bool emf = IEMetafileKindOf(block.data(), block.size()) == TIEMetafileKind::EMF;
    DecodeWithEngine(*this, block, emf ? ioEMF : ioWMF, "WMF/EMF");
  }
};

std::unique_ptr<TGraphic> CreateMetafile() { return std::make_unique<TMetafileGraphic>(); }

TGraphicClass TMetafileGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TMetafile", &CreateMetafile, nullptr};
  return &info;
}

// The image classes that register after the readers, for gif and png.
template <int Kind>
class TQtGraphic : public TBitmap {
 public:
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }
  void LoadFromStream(TStream& stream) override {
    const std::vector<uint8_t> block = stream.ReadAll();
    // The array holds its own copy of the block, but QBuffer keeps just a pointer to the array, so
    // bytes must be declared before buffer and outlive it.
    QByteArray bytes(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, Kind == 0 ? "gif" : "png");
    // A single read yields the first frame of an animated GIF. Failure shows as a null image, not
    // as an exception.
    const QImage image = reader.read();
    if (image.isNull()) FailReaderFmt(kInvalidImageMessage, {Kind == 0 ? "GIF" : "PNG"});
    AssignQImage(image);
  }
};

template <int Kind>
std::unique_ptr<TGraphic> CreateQtGraphic() {
  return std::make_unique<TQtGraphic<Kind>>();
}

template <>
TGraphicClass TQtGraphic<0>::ClassInfo() {
  static const TGraphicClassInfo info{"TGIFImage", &CreateQtGraphic<0>, nullptr};
  return &info;
}
template <>
TGraphicClass TQtGraphic<1>::ClassInfo() {
  static const TGraphicClassInfo info{"TPNGImage", &CreateQtGraphic<1>, nullptr};
  return &info;
}

}  // namespace

// The icon, metafile, JPEG, gif and png classes sit in the unnamed namespace, so other files
// obtain them through these functions.
TGraphicClass ClassLibraryBitmapClass() { return TBitmap::ClassInfo(); }
TGraphicClass IconClass() { return TEngineGraphic<ioICO>::ClassInfo(); }
TGraphicClass MetafileClass() { return TMetafileGraphic::ClassInfo(); }
TGraphicClass JPEGImageClass() { return TEngineGraphic<ioJPEG>::ClassInfo(); }
TGraphicClass LaterGIFClass() { return TQtGraphic<0>::ClassInfo(); }
TGraphicClass LaterPNGClass() { return TQtGraphic<1>::ClassInfo(); }

// The match is exact and case-sensitive. An unknown name gives null, and so do the classes defined
// above, such as "TIcon", so callers must test the result.
TGraphicClass ReaderClassByName(const std::string& name) {
  if (name == "TTIFFGraphic") return TTIFFGraphic::ClassInfo();
  if (name == "TEPSGraphic") return TEPSGraphic::ClassInfo();
  if (name == "TPNGGraphic") return TPNGGraphic::ClassInfo();
  if (name == "TGIFGraphic") return TGIFGraphic::ClassInfo();
  if (name == "TTargaGraphic") return TTargaGraphic::ClassInfo();
  if (name == "TPSDGraphic") return TPSDGraphic::ClassInfo();
  if (name == "TPCXGraphic") return TPCXGraphic::ClassInfo();
  if (name == "TPPMGraphic") return TPPMGraphic::ClassInfo();
  if (name == "TSGIGraphic") return TSGIGraphic::ClassInfo();
  if (name == "TPSPGraphic") return TPSPGraphic::ClassInfo();
  if (name == "TPCDGraphic") return TPCDGraphic::ClassInfo();
  if (name == "TCUTGraphic") return TCUTGraphic::ClassInfo();
  if (name == "TAutodeskGraphic") return TAutodeskGraphic::ClassInfo();
  if (name == "TGEDGraphic") return TGEDGraphic::ClassInfo();
  if (name == "TRLAGraphic") return TRLAGraphic::ClassInfo();
  return nullptr;
}

void RegisterClassLibraryGraphics() {
  // The "bmp" entry below names plain TBitmap, which has no LoadFromStream override here and
  // relies on this hook for its decoding.
  TBitmap::SetStreamReader(&ReadBitmapStream);
  TPicture::RegisterFileFormat("bmp", "Bitmaps", ClassLibraryBitmapClass());
  TPicture::RegisterFileFormat("ico", "Icons", IconClass());
  TPicture::RegisterFileFormat("emf", "Enhanced Metafiles", MetafileClass());
  // Shares the class of "emf", because TMetafileGraphic decides between the two by content.
  TPicture::RegisterFileFormat("wmf", "Metafiles", MetafileClass());
  TPicture::RegisterFileFormat("jpeg", "JPEG Image File", JPEGImageClass());
  TPicture::RegisterFileFormat("jpg", "JPEG Image File", JPEGImageClass());
}

}  // namespace ktv::picture
