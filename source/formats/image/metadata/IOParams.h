// TIOParams: the record through which every image reader reports what it
// found and every writer learns what to produce. Its fields come from one
// table (IOParamsFields.inc) that the defaults, the EXIF reset, the copy and
// the compression copy all walk, so that they cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/image/metadata/Annotations.h"
#include "formats/image/metadata/IEDictionary.h"
#include "formats/image/metadata/IOParamsTypes.h"
#include "formats/image/metadata/IPTC.h"
#include "formats/image/metadata/JpegMarkers.h"
#include "formats/image/metadata/TagsHandler.h"

// Declares a parameter record whose storage and simple accessors come from one field table,
// included twice with different KTV_FIELD and KTV_EXIF macros: once for public accessors, once for
// private members. The flags in a row decide at compile time which accessors exist, so a write
// that needs extra work can only go through a setter. Several format-specific names are views of
// one shared field, so a write through one is seen through the others. Larger objects sit beside
// the fields, some by value and some behind a pointer with an _Assigned query. The free functions
// at the end copy EXIF data and expose the table at run time.
class TIEDicomTags;
class TIEICC;

using TIEIntList = std::vector<int32_t>;
using TIEReals2 = std::array<double, 2>;
using TIEReals3 = std::array<double, 3>;
using TIEReals4 = std::array<double, 4>;
using TIEReals6 = std::array<double, 6>;
using TIEInts2 = std::array<int32_t, 2>;
using TIEInts4 = std::array<int32_t, 4>;

// What a parameter block needs of the load/save engine it belongs to.
class IIOParamsEngine {
 public:
  virtual ~IIOParamsEngine() = default;
  virtual TIEBitmap* AttachedBitmap() = 0;  // may be null; may throw
  // The PDF and view members have do-nothing defaults, so an engine without a PDF viewer has to
  // implement AttachedBitmap() alone.
  virtual bool PdfViewerActive() const { return false; }
  virtual int32_t PdfPageIndex() const { return 0; }
  virtual int32_t PdfPageCount() const { return 0; }
  virtual void SetPdfPageIndex(int32_t) {}
  virtual void VectorViewResolutionChanged() {}
};

// Flags of the field table.
enum TIOParamsFieldFlag : uint32_t {
  F_SPECIAL = 1 << 0,
  F_KEEP = 1 << 1,
  F_NOCOPY = 1 << 2,
  // Removes both the generated setter and the writable reference, so a row with this flag needs a
  // hand-written SetName below, or the field cannot be written from outside.
  F_SETTER = 1 << 3,
  F_COMP = 1 << 4,
  F_COMPPDF = 1 << 5,
  F_TEXT = 1 << 6,
  // Tested only by KTV_EXIF. It withholds the writable reference, because a write through it would
  // bypass the UpdateEXIFTag call made in the setter.
  F_TAGGED = 1 << 7,
  F_EXIFGROUP = 1 << 8,  // set by the table for every KTV_EXIF row
  // Honoured by KTV_FIELD only. It drops the const getter but not the writable reference, which
  // only F_SETTER removes.
  F_GETTER = 1 << 9,     // the getter is written by hand too
};

// One record of image parameters. A non-const object picks the writable reference where a row has
// one, and a const object the const getter; code that only wants to read can use std::as_const, as
// the stream writer does.
class TIOParams {
 public:
  TIOParams();
  explicit TIOParams(IIOParamsEngine* engine);
  explicit TIOParams(TIEBitmap* bitmap);
  // Copying is deleted, so a transfer between records has to be spelled out as Assign,
  // AssignCompressionInfo or IECopyEXIF.
  TIOParams(const TIOParams&) = delete;
  TIOParams& operator=(const TIOParams&) = delete;
  // Must be defined where TIEDicomTags and TIEICC are complete types. They are only
  // forward-declared here, and the unique_ptr members cannot delete an incomplete type. The
  // constructors are kept out of line for the same need.
  ~TIOParams();

  // Generated accessors: Name() reads, SetName(v) writes. Fields whose
  // setter has side effects (F_SETTER) get their setter below instead, and
  // no writable reference.
#define KTV_FIELD(Type, Name, Default, Flags)                                         \
  template <bool gen = !((Flags) & F_GETTER)>                                         \
  std::enable_if_t<gen, const Type&> Name() const { return f##Name; }                 \
  template <typename T = Type, bool plain = !((Flags) & F_SETTER)>                    \
  std::enable_if_t<plain, T&> Name() { return f##Name; }                              \
  template <typename T = Type, bool plain = !((Flags) & F_SETTER)>                    \
  std::enable_if_t<plain> Set##Name(const T& v) { f##Name = v; }
// A tagged setter stores the value and then reports whether the tag counts as present, by
// comparing it with the row's Unset value. If Unset were 0, setting 0 would report false and
// setting 5 would report true. The flag is tested with if constexpr, so untagged rows contain no
// call at all.
#define KTV_EXIF(Type, Name, Unset, Tag, Flags)                                       \
  const Type& Name() const { return f##Name; }                                        \
  template <typename T = Type, bool plain = !((Flags) & (F_SETTER | F_TAGGED))>       \
  std::enable_if_t<plain, T&> Name() { return f##Name; }                              \
  template <typename T = Type, bool plain = !((Flags) & F_SETTER)>                    \
  std::enable_if_t<plain> Set##Name(const T& v) {                                     \
    f##Name = v;                                                                      \
    if constexpr (((Flags) & F_TAGGED) != 0) UpdateEXIFTag(Tag, !(v == T(Unset)));     \
  }
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF

  // Setters with side effects.
  void SetWidth(int32_t v);
  void SetHeight(int32_t v);
  void SetDpiX(int32_t v);
  void SetDpiY(int32_t v);
  void SetDpi(int32_t v);
  int32_t ImageIndex() const;
  void SetImageIndex(int32_t v);
  int32_t ImageCount() const;
  void SetImageCount(int32_t v);
  // Returns the stored index itself, whereas the format-named getters below go through
  // ImageIndex().
  int32_t IE_ImageIndexEx() const { return fImageIndex; }
  void SetGetThumbnail(bool v);
  void SetJPEG_GetExifThumbnail(bool v);
  void SetEnableAdjustOrientation(bool v);
  void SetTIFF_Orientation(int32_t v);
  void SetEXIF_Orientation(int32_t v);
  void SetEXIF_XResolution(double v);
  void SetEXIF_YResolution(double v);
  void SetXMP_Info(const std::string& v);
  TIEDicomCompression DICOM_Compression() const;
  void SetDICOM_Compression(TIEDicomCompression v);
  std::string DICOM_CharacterSet() const;
  void SetDICOM_CharacterSet(const std::string& v);
  double DICOM_FrameTime() const;
  void SetDICOM_FrameTime(double ms);
  int32_t ImageDelayTime() const;
  void SetImageDelayTime(int32_t ms);
  // The parameter stream uses indices 0 to 3, one double for each.
  double GetRAW_UserWhiteBalance(int index) const;
  void SetRAW_UserWhiteBalance(int index, double v);
  // Takes the version first and the layer count second. The parameter stream stores them the other
  // way round, so its reader swaps them when it calls this.
  void IE_UpdateIENProps(int32_t version, int32_t layerCount);

  // Mirrors of the image index and count, and other names of fields.
  int32_t TIFF_ImageIndex() const { return ImageIndex(); }
  int32_t GIF_ImageIndex() const { return ImageIndex(); }
  int32_t ICO_ImageIndex() const { return ImageIndex(); }
  int32_t CUR_ImageIndex() const { return ImageIndex(); }
  int32_t DCX_ImageIndex() const { return ImageIndex(); }
  // These setters all end in SetImageIndex, so there is one index and not one per format: after
  // SetTIFF_ImageIndex(3), GIF_ImageIndex() and ICO_ImageIndex() ask the same ImageIndex().
  void SetTIFF_ImageIndex(int32_t v) { SetImageIndex(v); }
  void SetGIF_ImageIndex(int32_t v) { SetImageIndex(v); }
  void SetICO_ImageIndex(int32_t v) { SetImageIndex(v); }
  void SetCUR_ImageIndex(int32_t v) { SetImageIndex(v); }
  void SetDCX_ImageIndex(int32_t v) { SetImageIndex(v); }
  // The count getters read the field directly, unlike the index getters above, while the count
  // setters still go through SetImageCount.
  int32_t TIFF_ImageCount() const { return fImageCount; }
  int32_t GIF_ImageCount() const { return fImageCount; }
  int32_t AVI_FrameCount() const { return fImageCount; }
  int32_t MEDIAFILE_FrameCount() const { return fImageCount; }
  void SetTIFF_ImageCount(int32_t v) { SetImageCount(v); }
  void SetGIF_ImageCount(int32_t v) { SetImageCount(v); }
  void SetAVI_FrameCount(int32_t v) { SetImageCount(v); }
  void SetMEDIAFILE_FrameCount(int32_t v) { SetImageCount(v); }
  int32_t JPEG_OriginalWidth() const { return fOriginalWidth; }
  int32_t JPEG_OriginalHeight() const { return fOriginalHeight; }
  // Writes the shared original width with no side effect, so any other reader of OriginalWidth
  // sees the change.
  void SetJPEG_OriginalWidth(int32_t v) { fOriginalWidth = v; }
  void SetJPEG_OriginalHeight(int32_t v) { fOriginalHeight = v; }

  // Owned objects.
  TIEDictionary& Dict();
  TIEMarkerList& JPEG_MarkerList() { return markers_; }
  const TIEMarkerList& JPEG_MarkerList() const { return markers_; }
  TIEIPTCInfoList& IPTC_Info() { return iptc_; }
  const TIEIPTCInfoList& IPTC_Info() const { return iptc_; }
  TIERedorIvAnnot& RedorIvAnnot() { return ownAnnot_; }
  const TIERedorIvAnnot& RedorIvAnnot() const { return ownAnnot_; }
  TIEImagingAnnot& ImagingAnnot();
  // Tests the pointer only, so callers can ask whether the object exists without calling the
  // accessor that returns a reference.
  bool ImagingAnnot_Assigned() const { return imagingAnnot_ != nullptr; }
  TIETagsHandler& EXIF_MakerNote() { return makerNote_; }
  const TIETagsHandler& EXIF_MakerNote() const { return makerNote_; }
  // The record keeps ownership. The result is null when there is no thumbnail, and a pointer held
  // by a caller dangles after FreeEXIF_Bitmap().
  TIEBitmap* EXIF_Bitmap() const { return exifBitmap_.get(); }
  TIEBitmap& EnsureEXIF_Bitmap();
  void FreeEXIF_Bitmap() { exifBitmap_.reset(); }
  TIEDicomTags& DICOM_Tags();
  bool DICOM_Tags_Assigned() const { return dicomTags_ != nullptr; }
  TIEICC& InputICCProfile();
  TIEICC& OutputICCProfile();
  TIEICC& DefaultICCProfile();
  bool InputICCProfile_Assigned() const { return inputICC_ != nullptr; }
  bool OutputICCProfile_Assigned() const { return outputICC_ != nullptr; }
  bool DefaultICCProfile_Assigned() const { return defaultICC_ != nullptr; }
  TIEICC& GetInputICC() { return InputICCProfile(); }
  TIEICC& GetOutputICC() { return OutputICCProfile(); }
  IIOParamsEngine* RedorIvIO() const { return engine_; }
  TIEBitmap* AttachedBitmap() const { return bitmap_; }

  // Palette of the loaded image.
  const TRGB* ColorMap() const { return colorMap_.empty() ? nullptr : colorMap_.data(); }
  // Null for an empty palette, so check it or ColorMapCount() before indexing. The pointer leads
  // into a vector and must not be kept across a change of the palette.
  TRGB* ColorMap() { return colorMap_.empty() ? nullptr : colorMap_.data(); }
  int32_t ColorMapCount() const { return int32_t(colorMap_.size()); }
  // The stream reader frees the old palette first and calls this only with a count above zero.
  void InitColorMap(int32_t count, const TRGB* source);
  void FreeColorMap() { colorMap_.clear(); }

  // Reset and copy.
  void SetDefaultParams();
  void ResetInfo(TIEMetaInfoItems kinds = 0);
  void ResetEXIF();
  void Assign(const TIOParams& source);
  void AssignCompressionInfo(const TIOParams& source, bool includePDFInfo);
  TIEMetaInfoItems ContainsInfo() const;
  TIEMetaInfoItems SupportsInfo() const;
  void CheckHasEXIFData();
  void OptimizeLoadingParams(int32_t displayWidth, int32_t displayHeight, bool allowThumbnails);
  void UpdateBPSAndSPP(TIEPixelFormat format);
  void UpdateEXIFThumbnail(int32_t width, int32_t height, bool maintainAspectRatio);
  int EXIFTagsAdd(int32_t tag);
  void EXIFTagsDel(int32_t tag);

  // EXIF value views (text and decimal forms of EXIF fields).
  TDateTime EXIF_DateTime2() const;
  void SetEXIF_DateTime2(TDateTime v);
  TDateTime EXIF_DateTimeOriginal2() const;
  void SetEXIF_DateTimeOriginal2(TDateTime v);
  TDateTime EXIF_DateTimeDigitized2() const;
  void SetEXIF_DateTimeDigitized2(TDateTime v);
  std::string EXIF_ExposureTime2() const;
  void SetEXIF_ExposureTime2(const std::string& text);  // throws on a non-number
  std::string EXIF_FNumber2() const;
  void SetEXIF_FNumber2(const std::string& text);
  std::string EXIF_ShutterSpeedValue2() const;
  void SetEXIF_ShutterSpeedValue2(const std::string& text);
  std::string EXIF_ApertureValue2() const;
  void SetEXIF_ApertureValue2(const std::string& text);
  std::string EXIF_MaxApertureValue2() const;
  void SetEXIF_MaxApertureValue2(const std::string& text);
  std::string EXIF_XResolution2() const;
  void SetEXIF_XResolution2(const std::string& text);
  std::string EXIF_YResolution2() const;
  void SetEXIF_YResolution2(const std::string& text);
  double EXIF_GPSLatitude() const;
  void SetEXIF_GPSLatitude(double v);
  double EXIF_GPSLongitude() const;
  void SetEXIF_GPSLongitude(double v);
  std::string EXIF_GPSLatitude_Str() const;
  std::string EXIF_GPSLongitude_Str() const;
  void AdjustGPSCoordinates();

  // IPTC field helpers (record 2 is the application record).
  std::string ReadIPTCField(int32_t record, int32_t dataSet) const;
  void ReadIPTCField(int32_t record, int32_t dataSet, TIEStringList& dest) const;
  void WriteIPTCField(int32_t record, int32_t dataSet, const std::string& value);
  void WriteIPTCField(int32_t record, int32_t dataSet, const TIEStringList& values);
  void ClearIPTCField(int32_t record, int32_t dataSet);
  // Fixes the record number, so IPTC_Photoshop(5) is ReadIPTCField(2, 5).
  std::string IPTC_Photoshop(int32_t dataSet) const { return ReadIPTCField(2, dataSet); }
  void SetIPTC_Photoshop(int32_t dataSet, const std::string& v) { WriteIPTCField(2, dataSet, v); }

  bool XMPMergePending() const { return xmpPending_; }

 private:
  // The table walker and IECopyEXIF are friends because the f-prefixed fields are private and some
  // rows have no writable accessor.
  friend struct TIOParamsTable;
  friend void IECopyEXIF(const TIOParams& source, TIOParams& dest, bool copyBitmap);
  // Called by the generated setters of tagged rows, with present false when the new value equals
  // the row's Unset value.
  void UpdateEXIFTag(int32_t tag, bool present);
  void SetTableDefaults();
  void CopyEXIFFields(const TIOParams& source);

// Second expansion of the table, this time for storage. The Default and Unset columns are ignored
// here: the braces only value-initialise, so numbers start at zero and strings empty until
// defaults are applied.
#define KTV_FIELD(Type, Name, Default, Flags) Type f##Name{};
#define KTV_EXIF(Type, Name, Unset, Tag, Flags) Type f##Name{};
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF

  // Held as a raw pointer, like bitmap_ below, so the object it points to has to outlive its use
  // through this record. Null is a valid state.
  IIOParamsEngine* engine_ = nullptr;
  TIEBitmap* bitmap_ = nullptr;
  TIEDictionary dict_;
  bool xmpPending_ = false;
  std::vector<TRGB> colorMap_;
  TIEMarkerList markers_;
  TIEIPTCInfoList iptc_;
  TIERedorIvAnnot ownAnnot_;
  // Null is a normal state for this and the other unique_ptr members, and the _Assigned queries
  // report it.
  std::unique_ptr<TIEImagingAnnot> imagingAnnot_;
  TIETagsHandler makerNote_;
  std::unique_ptr<TIEBitmap> exifBitmap_;
  std::unique_ptr<TIEDicomTags> dicomTags_;
  std::unique_ptr<TIEICC> inputICC_, outputICC_, defaultICC_;
};

// Copies the EXIF group from one record into another; with copyBitmap the
// thumbnail too. Fields with setters go through them.
void IECopyEXIF(const TIOParams& source, TIOParams& dest, bool copyBitmap);

// One row of the field table, for tests and dumps.
struct TIOParamsFieldInfo {
  const char* name;
  uint32_t flags;
  // A plain function pointer, so a row can use a lambda only if it captures nothing; the record is
  // passed in on each call.
  std::string (*text)(const TIOParams&);
  void (*perturb)(TIOParams&);  // writes a value other than the current one
};
const std::vector<TIOParamsFieldInfo>& IOParamsFieldTable();

// The metadata kinds a file type can store.
TIEMetaInfoItems IEFileTypeSupportsInfo(int32_t fileType);

// Today's date as a TDateTime (the Targa date default).
TDateTime IEToday();
