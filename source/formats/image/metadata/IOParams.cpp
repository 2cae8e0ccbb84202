/*
 * Keeps the parameter block of an image: its format fields, EXIF values and owned metadata
 * objects, with the code that resets, copies, tunes and lists them. The plain fields come from
 * IOParamsFields.inc, which is included again and again, with KTV_FIELD and KTV_EXIF defined anew
 * before each include, so one row there feeds reset, copy and the field table alike. Setters carry
 * the links between fields, such as dpi with EXIF resolution, while the table-driven code writes
 * fields directly and has to restore such links itself. DICOM tags, ICC profiles, Wang-style
 * annotations and the EXIF thumbnail are created on first access, and an XMP packet is parsed only
 * when Dict() is called.
 */
#include "formats/image/metadata/IOParams.h"

#include "formats/common/WholeNumber.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "formats/image/metadata/DicomTags.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/TextCodecs.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IEGlobalSettings.h"

namespace {

// Reads the live settings at each call, so a default changed at run time is what
// OptimizeLoadingParams falls back to next time.
const TIOParamDefaults& G() { return IEGlobalSettings().ParamDefaults; }

// Indexed by TIEDicomCompression: the order must match the enum, with an entry for each value up
// to iedcMPEG. DICOM_Compression() searches it in one direction and SetDICOM_Compression() indexes
// it in the other.
const char* const kTransferSyntaxes[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.5",
    "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51",
    "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.100",
};

// Reads a tag as a whole decimal number. Empty text or trailing characters give 0, so "25" yields
// 25 but "25.5" yields 0; larger values are clamped to the 32-bit range.
int32_t TagInt(const TIEDicomTags& tags, uint16_t g, uint16_t e) {
  std::string s = TrimText(tags.GetTagString(g, e));
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return (s.empty() || *end) ? 0 : int32_t(std::clamp(v, -2147483647L, 2147483647L));
}

// Text and perturbation of each field type, for the field table.
template <typename T>
std::string FieldText(const T& v);

// The quotes keep an empty string visible in the table and set text apart from numbers.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

template <typename T>
std::string FieldText(const T& v) {
  // bool has to be tested before the integral branch, since it is an integral type too and would
  // print as 1 or 0.
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(int(v));
  } else if constexpr (std::is_integral_v<T>) {
    // to_string promotes small integers, so a uint8_t prints as a number and not as a character.
    return std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Quote(v);
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    return Quote(std::string(v.begin(), v.end()));
  } else if constexpr (std::is_same_v<T, TRGB>) {
    return "rgb(" + std::to_string(v.r) + "," + std::to_string(v.g) + "," + std::to_string(v.b) + ")";
  } else if constexpr (std::is_same_v<T, TIOICOSize>) {
    return std::to_string(v.width) + "x" + std::to_string(v.height);
  } else if constexpr (std::is_same_v<T, TIEWicCodecInfo>) {
    return FieldText(v.Name) + "/" + FieldText(v.Author) + "/" + FieldText(v.Version);
  } else {
    // Whatever is left must be iterable. Items go through FieldText again and each is followed by
    // a comma, so the integers 1 and 2 give "[1,2,]".
    std::string s = "[";
    for (const auto& item : v) s += FieldText(item) + ",";
    return s + "]";
  }
}

// Changes a value in place so that it differs from before. The field table offers this for each
// field.
template <typename T>
void Perturb(T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    // Handled ahead of the arithmetic branch because adding 3 to true converts back to true and
    // would change nothing.
    v = !v;
  } else if constexpr (std::is_enum_v<T>) {
    v = T(uint8_t(v) + 1);
  } else if constexpr (std::is_arithmetic_v<T>) {
    v = T(v + 3);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>) {
    v.push_back('x');
  } else if constexpr (std::is_same_v<T, TRGB>) {
    // The cast wraps 255 to 0, which still differs from the old value.
    v.r = uint8_t(v.r + 1);
  } else if constexpr (std::is_same_v<T, TIOICOSize>) {
    v.width += 1;
  } else if constexpr (std::is_same_v<T, TIEWicCodecInfo>) {
    v.Name.push_back(u'x');
  } else if constexpr (std::is_same_v<T, TIEStringList> || std::is_same_v<T, TIEBytes> ||
                       std::is_same_v<T, TIEIntList>) {
    // Lists grow by one default item, so this works on an empty list as well.
    v.push_back({});
  } else {
    // Remaining types are changed through their first element, so they must have at least one.
    Perturb(v[0]);
  }
}

}  // namespace

// A function-local static is built on first use, so code running during static initialisation can
// already call this.
TIEGlobalSettings& IEGlobalSettings() {
  static TIEGlobalSettings settings;
  return settings;
}

// Today's local date with the time part at midnight.
TDateTime IEToday() {
  QDate d = QDate::currentDate();
  return IEEncodeDateTime(d.year(), d.month(), d.day(), 0, 0, 0);
}

namespace {
// Holds the parser in a function-local static, so it can be installed from another file's static
// initialiser whatever the order.
TIEXmpParser& XmpParserSlot() {
  static TIEXmpParser parser;
  return parser;
}
}  // namespace

// Replaces the parser installed before; an empty function removes it, because Dict() tests the
// function before calling it.
void IESetXmpParser(TIEXmpParser parser) { XmpParserSlot() = std::move(parser); }
const TIEXmpParser& IEXmpParser() { return XmpParserSlot(); }

// ---------------------------------------------------------------- life cycle

TIOParams::TIOParams() { SetDefaultParams(); }

// The engine must already answer calls here: SetDefaultParams asks it for its bitmap, reports
// resolution changes to it and sets the page index through it.
TIOParams::TIOParams(IIOParamsEngine* engine) : engine_(engine) { SetDefaultParams(); }

// With a bitmap and no engine, the size is taken from the bitmap and the global default dpi is not
// applied.
TIOParams::TIOParams(TIEBitmap* bitmap) : bitmap_(bitmap) { SetDefaultParams(); }

// Destroying the unique_ptr members needs their complete types, which the includes above supply.
TIOParams::~TIOParams() = default;

void TIOParams::SetTableDefaults() {
// Fields flagged F_SPECIAL or F_KEEP are passed over: the table default must not overwrite them.
// EXIF rows expand to nothing here, as ResetEXIF handles them.
#define KTV_FIELD(Type, Name, Default, Flags) \
  if constexpr (((Flags) & (F_SPECIAL | F_KEEP)) == 0) f##Name = Type(Default);
#define KTV_EXIF(Type, Name, Unset, Tag, Flags)
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
}

// The order of steps matters, because the setters used here write more than one field and later
// steps undo the side effects that are not wanted.
void TIOParams::SetDefaultParams() {
  // 1. Common fields and the owned lists (the table walk covers every
  //    format group in its order).
  dict_.Clear();
  FreeColorMap();
  SetTableDefaults();
  // 2. Size of the attached image.
  try {
    // An engine takes precedence over a directly attached bitmap. Asking it may throw, in which
    // case the size becomes 0 by 0 and the reset carries on.
    TIEBitmap* attached = engine_ ? engine_->AttachedBitmap() : bitmap_;
    if (attached) {
      SetWidth(attached->Width());
      SetHeight(attached->Height());
    }
  } catch (...) {
    SetWidth(0);
    SetHeight(0);
  }
  // 3. Resolution, unless attached to a bitmap.
  if (!bitmap_) {
    SetDpiX(IEGlobalSettings().DefaultDpiX);
    SetDpiY(IEGlobalSettings().DefaultDpiY);
  }
  // 4. (The size setters above also set the load-to size.)
  fLoadToWidth = 0;
  // Must stay below SetWidth and SetHeight, which would otherwise leave the image size here as a
  // requested load size.
  fLoadToHeight = 0;
  SetImageIndex(0);
  SetImageCount(0);
  // 5. Owned objects of the groups, then the EXIF group.
  markers_.Clear();
  iptc_.Clear();
  dicomTags_.reset();
  // Runs after the size and dpi setters, so whatever they mirrored into the EXIF group returns to
  // its unset value while the dpi fields keep theirs. The marker list is already empty, so its
  // marker search finds nothing.
  ResetEXIF();
  imagingAnnot_.reset();
  ownAnnot_.Clear();
  inputICC_.reset();
  outputICC_.reset();
  defaultICC_.reset();
}

// Puts the EXIF fields back to their unset values and drops the thumbnail, the maker note and the
// raw EXIF marker, so the old block does not survive in the marker list.
void TIOParams::ResetEXIF() {
#define KTV_FIELD(Type, Name, Default, Flags)
#define KTV_EXIF(Type, Name, Unset, Tag, Flags) f##Name = Type(Unset);
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
  exifBitmap_.reset();
  makerNote_.Clear();
  // Both tests are needed: the marker has to be APP1 and its data must be recognised as EXIF, so
  // an APP1 marker with other content stays. The loop ends after one deletion, before the shifted
  // indexes matter.
  for (int i = 0; i < markers_.Count(); ++i)
    if (markers_.MarkerType(i) == kJpegAPP1 && CheckEXIFFromStandardBuffer(markers_.MarkerData(i), markers_.MarkerLength(i))) {
      markers_.DeleteMarker(i);
      break;
    }
}

// Clears only the kinds of metadata whose bits are set; 0 stands for all of them.
void TIOParams::ResetInfo(TIEMetaInfoItems kinds) {
  if (kinds == 0) kinds = kIEAllMetaInfo;
  if (kinds & ierIPTC) iptc_.Clear();
  if (kinds & ierAnnotations) {
    imagingAnnot_.reset();
    ownAnnot_.Clear();
  }
  if (kinds & ierJPEGMarkers) {
    // APP2 markers can carry the ICC profile, so they survive a marker reset unless the profile is
    // to go too.
    if (kinds & ierICC) markers_.Clear();
    else markers_.ClearExcept({kJpegAPP2});
  }
  if (kinds & ierEXIF) ResetEXIF();
  if (kinds & ierDicomTags) {
    dicomTags_.reset();
    fDICOM_RescaleIntercept = 0;
    fDICOM_RescaleSlope = 1.0;
    fDICOM_WindowCenter = 0;
    fDICOM_WindowWidth = 0;
  }
  if (kinds & ierOtherTextMeta) {
// The F_TEXT flag in the field list decides what counts as text here, so a new text field needs
// only the flag.
#define KTV_FIELD(Type, Name, Default, Flags) \
  if constexpr (((Flags) & F_TEXT) != 0) f##Name = Type{};
#define KTV_EXIF(Type, Name, Unset, Tag, Flags)
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
  }
  // Going through the setter with empty text also cancels a pending parse and empties the parsed
  // "XMP" dictionary.
  if (kinds & ierXMP) SetXMP_Info({});
  if (kinds & ierICC) inputICC_.reset();
}

// ---------------------------------------------------------------- copy

void TIOParams::Assign(const TIOParams& s) {
  // Copying onto itself would otherwise reset the owned objects before they are read.
  if (&s == this) return;
// Copies the fields directly rather than through setters, so linked fields arrive exactly as the
// source holds them. F_NOCOPY rows keep this block's own value.
#define KTV_FIELD(Type, Name, Default, Flags) \
  if constexpr (((Flags) & F_NOCOPY) == 0) f##Name = s.f##Name;
#define KTV_EXIF(Type, Name, Unset, Tag, Flags) f##Name = s.f##Name;
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
  dict_.Assign(s.dict_);
  // The pending flag travels with the packet, so a source that was never parsed is parsed by the
  // copy when its Dict() is called.
  xmpPending_ = s.xmpPending_;
  colorMap_ = s.colorMap_;
  markers_.Assign(&s.markers_);
  iptc_.Assign(&s.iptc_);
  ownAnnot_.Assign(s.ownAnnot_);
  makerNote_.Assign(s.makerNote_);
  // Owned objects are duplicated, never shared, so both blocks can later change or free theirs
  // independently.
  exifBitmap_ = s.exifBitmap_ ? std::make_unique<TIEBitmap>(*s.exifBitmap_) : nullptr;
  imagingAnnot_.reset();
  if (s.imagingAnnot_) ImagingAnnot().Assign(*s.imagingAnnot_);
  dicomTags_.reset();
  if (s.dicomTags_) {
    dicomTags_ = std::make_unique<TIEDicomTags>();
    dicomTags_->Assign(*s.dicomTags_);
  }
  // A profile missing in the source ends up missing here too, rather than as an empty object,
  // which matters because ContainsInfo() tests only whether the input profile exists.
  auto copyProfile = [](const std::unique_ptr<TIEICC>& from, std::unique_ptr<TIEICC>& to) {
    to.reset();
    if (from) {
      to = std::make_unique<TIEICC>();
      to->Assign(*from);
    }
  };
  copyProfile(s.inputICC_, inputICC_);
  copyProfile(s.outputICC_, outputICC_);
  copyProfile(s.defaultICC_, defaultICC_);
  // The direct copy bypassed SetDpiX and SetDpiY, so the engine is told once here that the
  // resolution may have changed.
  if (engine_) engine_->VectorViewResolutionChanged();
}

// Copies only the fields flagged as compression settings; those flagged F_COMPPDF follow only when
// includePDFInfo is true.
void TIOParams::AssignCompressionInfo(const TIOParams& s, bool includePDFInfo) {
#define KTV_FIELD(Type, Name, Default, Flags)                                    \
  if constexpr (((Flags) & F_COMP) != 0) f##Name = s.f##Name;                    \
  if constexpr (((Flags) & F_COMPPDF) != 0) if (includePDFInfo) f##Name = s.f##Name;
#define KTV_EXIF(Type, Name, Unset, Tag, Flags)
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
  // These two go through their setters so that the EXIF orientation and the transfer syntax tag,
  // if a tag list exists, stay in step.
  SetTIFF_Orientation(s.fTIFF_Orientation);
  SetDICOM_Compression(s.fDICOM_Compression);
}

void IECopyEXIF(const TIOParams& s, TIOParams& d, bool copyBitmap) {
  d.CopyEXIFFields(s);
  if (copyBitmap) {
    // Freed first, so that a source without a thumbnail leaves the destination without one.
    d.FreeEXIF_Bitmap();
    if (s.EXIF_Bitmap()) d.EnsureEXIF_Bitmap() = *s.EXIF_Bitmap();
  }
}

// Copies the EXIF group and maker note but not the thumbnail, which IECopyEXIF handles on request.
void TIOParams::CopyEXIFFields(const TIOParams& s) {
#define KTV_FIELD(Type, Name, Default, Flags)
#define KTV_EXIF(Type, Name, Unset, Tag, Flags) f##Name = s.f##Name;
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
  makerNote_.Assign(s.makerNote_);
  // The mirrors follow: orientation, and the resolution where the EXIF data
  // holds one (an absent resolution leaves the dpi alone).
  fTIFF_Orientation = s.fEXIF_Orientation;
  // The value was already copied above; the setter is called for its effect on the dpi.
  if (s.fEXIF_XResolution > 0) SetEXIF_XResolution(s.fEXIF_XResolution);
  if (s.fEXIF_YResolution > 0) SetEXIF_YResolution(s.fEXIF_YResolution);
}

// ---------------------------------------------------------------- setters

void TIOParams::SetWidth(int32_t v) {
  fWidth = v;
  fLoadToWidth = v;
}

void TIOParams::SetHeight(int32_t v) {
  fHeight = v;
  fLoadToHeight = v;
}

// Also overwrites the EXIF resolution with the whole number and notifies the engine, if there is
// one.
void TIOParams::SetDpiX(int32_t v) {
  fDpiX = v;
  fEXIF_XResolution = v;
  if (engine_) engine_->VectorViewResolutionChanged();
}

void TIOParams::SetDpiY(int32_t v) {
  fDpiY = v;
  fEXIF_YResolution = v;
  if (engine_) engine_->VectorViewResolutionChanged();
}

void TIOParams::SetDpi(int32_t v) {
  SetDpiX(v);
  SetDpiY(v);
}

// An infinite resolution is none.
static int32_t TruncToInt(double v) { return std::isfinite(v) ? ktv::TruncSaturated<int32_t>(v) : 0; }

// SetDpiX stores the truncated value in both fields, so the exact one is written back afterwards:
// 300.5 leaves a dpi of 300 and an EXIF resolution of 300.5. Reversing the two lines would lose
// the fraction.
void TIOParams::SetEXIF_XResolution(double v) {
  SetDpiX(TruncToInt(v));
  fEXIF_XResolution = v;
}

void TIOParams::SetEXIF_YResolution(double v) {
  SetDpiY(TruncToInt(v));
  fEXIF_YResolution = v;
}

// While the engine's PDF viewer is active its current page is the answer and the stored field is
// ignored.
int32_t TIOParams::ImageIndex() const {
  if (engine_ && engine_->PdfViewerActive()) return engine_->PdfPageIndex();
  return fImageIndex;
}

void TIOParams::SetImageIndex(int32_t v) {
  // Stored even when the viewer takes over, so the index is still there once the viewer is
  // inactive.
  fImageIndex = v;
  if (engine_ && engine_->PdfViewerActive()) engine_->SetPdfPageIndex(v);
}

int32_t TIOParams::ImageCount() const {
  if (engine_ && engine_->PdfViewerActive()) return engine_->PdfPageCount();
  return fImageCount;
}

// Changes only the stored count; ImageCount() keeps reporting the viewer's page count while a PDF
// viewer is active.
void TIOParams::SetImageCount(int32_t v) { fImageCount = v; }

void TIOParams::SetGetThumbnail(bool v) {
  fGetThumbnail = v;
  fJPEG_GetExifThumbnail = v;
  fRAW_GetExifThumbnail = v;
  fIEN_GetThumbnail = v;
}

// Updates the general flag but leaves the RAW and IEN flags alone, unlike SetGetThumbnail, which
// sets all four.
void TIOParams::SetJPEG_GetExifThumbnail(bool v) {
  fJPEG_GetExifThumbnail = v;
  fGetThumbnail = v;
}

void TIOParams::SetEnableAdjustOrientation(bool v) {
  fEnableAdjustOrientation = v;
  fTIFF_EnableAdjustOrientation = v;
  fJPEG_EnableAdjustOrientation = v;
}

void TIOParams::SetTIFF_Orientation(int32_t v) {
  fTIFF_Orientation = v;
  fEXIF_Orientation = v;
}

// Both orientation setters share one body, so the TIFF and EXIF values cannot drift apart through
// them.
void TIOParams::SetEXIF_Orientation(int32_t v) { SetTIFF_Orientation(v); }

void TIOParams::SetXMP_Info(const std::string& v) {
  // Setting the same text again is a no-op, so changes made in the already parsed dictionary are
  // kept.
  if (v == fXMP_Info) return;
  fXMP_Info = v;
  if (!v.empty()) {
    // Parsing is put off until Dict() is called, so a packet that is only stored or copied costs
    // nothing.
    xmpPending_ = true;
  } else {
    xmpPending_ = false;
    if (TIEDictionary* xmp = dict_.GetDictionary("XMP")) xmp->Clear();
  }
}

TIEDictionary& TIOParams::Dict() {
  if (xmpPending_ && !fXMP_Info.empty()) {
    // Dropped before parsing, so a packet is tried once only, even when no parser is installed or
    // the parser returns nothing.
    xmpPending_ = false;
    if (const TIEXmpParser& parse = IEXmpParser()) {
      std::unique_ptr<TIEDictionary> parsed = parse(fXMP_Info);
      if (parsed && !parsed->IsEmpty()) dict_.Insert("XMP", std::move(parsed));
    }
  }
  return dict_;
}

// An index outside 0..3 reads as 0.0, and the matching setter ignores it.
double TIOParams::GetRAW_UserWhiteBalance(int index) const {
  return index >= 0 && index < 4 ? fRAW_UserWhiteBalance[size_t(index)] : 0.0;
}

void TIOParams::SetRAW_UserWhiteBalance(int index, double v) {
  if (index >= 0 && index < 4) fRAW_UserWhiteBalance[size_t(index)] = v;
}

void TIOParams::IE_UpdateIENProps(int32_t version, int32_t layerCount) {
  fIEN_Version = version;
  fIEN_LayerCount = layerCount;
}

void TIOParams::UpdateEXIFTag(int32_t tag, bool present) {
  if (present) EXIFTagsAdd(tag);
  else EXIFTagsDel(tag);
}

// Returns the tag's position; a tag already listed is not added twice.
int TIOParams::EXIFTagsAdd(int32_t tag) {
  auto it = std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), tag);
  if (it != fEXIF_Tags.end()) return int(it - fEXIF_Tags.begin());
  fEXIF_Tags.push_back(tag);
  return int(fEXIF_Tags.size()) - 1;
}

void TIOParams::EXIFTagsDel(int32_t tag) { std::erase(fEXIF_Tags, tag); }

// ---------------------------------------------------------------- DICOM

TIEDicomTags& TIOParams::DICOM_Tags() {
  if (!dicomTags_) {
    dicomTags_ = std::make_unique<TIEDicomTags>();
    // The list has to exist before this call, which then writes the transfer syntax of the
    // compression chosen earlier into it.
    SetDICOM_Compression(fDICOM_Compression);
  }
  return *dicomTags_;
}

// The transfer syntax tag wins over the stored field. The field answers when there is no tag list
// or the tag's text is not in the table.
TIEDicomCompression TIOParams::DICOM_Compression() const {
  if (!dicomTags_) return fDICOM_Compression;
  // DICOM pads UIDs of odd length with a NUL, which has to go before the exact comparison with the
  // table.
  std::string uid = TrimText(dicomTags_->GetTagString(0x0002, 0x0010));
  while (!uid.empty() && uid.back() == '\0') uid.pop_back();
  for (int i = 0; i <= int(iedcMPEG); ++i)
    if (uid == kTransferSyntaxes[i]) return TIEDicomCompression(i);
  return fDICOM_Compression;
}

void TIOParams::SetDICOM_Compression(TIEDicomCompression v) {
  fDICOM_Compression = v;
  // Values above iedcMPEG have no table entry, so for them only the field changes and the tag
  // keeps its text.
  if (dicomTags_ && v <= iedcMPEG) dicomTags_->SetTagString(0x0002, 0x0010, kTransferSyntaxes[v], true);
}

std::string TIOParams::DICOM_CharacterSet() const { return dicomTags_ ? dicomTags_->CharacterSet() : std::string(); }

void TIOParams::SetDICOM_CharacterSet(const std::string& v) { DICOM_Tags().SetCharacterSet(v); }

// Milliseconds per frame. The cine rate (0018,0040) is tried first, then the recommended display
// rate (0008,2144), then the frame time itself (0018,1063); a rate of 25 gives 40 ms. Without a
// tag list the result is 0.
double TIOParams::DICOM_FrameTime() const {
  if (!dicomTags_) return 0;
  int32_t rate = TagInt(*dicomTags_, 0x0018, 0x0040);
  if (rate > 0) return 1000.0 / rate;
  rate = TagInt(*dicomTags_, 0x0008, 0x2144);
  if (rate > 0) return 1000.0 / rate;
  // A frame time that does not come back as a nonzero number is parsed from the tag's text
  // instead.
  return dicomTags_->GetTagNumeric(0x0018, 0x1063, 0) != 0
             ? dicomTags_->GetTagNumeric(0x0018, 0x1063, 0)
             : std::strtod(dicomTags_->GetTagString(0x0018, 0x1063).c_str(), nullptr);
}

void TIOParams::SetDICOM_FrameTime(double ms) {
  TIEDicomTags& tags = DICOM_Tags();
  // Rates are whole numbers, so 33 ms becomes 30, which DICOM_FrameTime() reads back as about
  // 33.33 ms. Times over 2000 ms round to 0, which makes the getter skip the rate and use the
  // frame time.
  auto rateText = [ms]() { return std::to_string(ms > 0 ? int64_t(std::nearbyint(1000.0 / ms)) : 0); };
  // Existing rates must be updated because the getter prefers them to the frame time; a rate that
  // is absent or 0 is not introduced.
  if (TagInt(tags, 0x0018, 0x0040) > 0) tags.SetTagString(0x0018, 0x0040, rateText(), true);
  if (TagInt(tags, 0x0008, 0x2144) > 0) tags.SetTagString(0x0008, 0x2144, rateText(), true);
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", ms);
  tags.SetTagString(0x0018, 0x1063, text, true);
}

// Delay in milliseconds, taken from the field that belongs to the current file type; types without
// a delay give 0.
int32_t TIOParams::ImageDelayTime() const {
  switch (fFileType) {
    case 2: return fGIF_DelayTime * 10;
    case 15: return int32_t(std::nearbyint(fAVI_FrameDelayTime));
    case 22:
    case 23: return int32_t(std::nearbyint(fMEDIAFILE_FrameDelayTime));
    case 28: return int32_t(std::nearbyint(DICOM_FrameTime()));
    default: return 0;
  }
}

void TIOParams::SetImageDelayTime(int32_t ms) {
  switch (fFileType) {
    // The GIF field counts hundredths of a second, so the integer division drops the remainder: 45
    // ms is stored as 4 and reads back as 40.
    case 2: fGIF_DelayTime = ms / 10; break;
    case 15: fAVI_FrameDelayTime = ms; break;
    case 22:
    case 23: fMEDIAFILE_FrameDelayTime = ms; break;
    case 28: SetDICOM_FrameTime(ms); break;
    default: break;
  }
}

// ---------------------------------------------------------------- owned objects

TIEImagingAnnot& TIOParams::ImagingAnnot() {
  if (!imagingAnnot_) imagingAnnot_ = std::make_unique<TIEImagingAnnot>();
  return *imagingAnnot_;
}

// Creates an empty thumbnail if there is none, so the returned reference can be assigned to
// straight away.
TIEBitmap& TIOParams::EnsureEXIF_Bitmap() {
  if (!exifBitmap_) exifBitmap_ = std::make_unique<TIEBitmap>();
  return *exifBitmap_;
}

// Merely calling this creates the profile object, after which ContainsInfo() reports ICC data.
TIEICC& TIOParams::InputICCProfile() {
  if (!inputICC_) inputICC_ = std::make_unique<TIEICC>();
  return *inputICC_;
}

TIEICC& TIOParams::OutputICCProfile() {
  if (!outputICC_) {
    outputICC_ = std::make_unique<TIEICC>();
    // Only the output profile starts with content; the input and default profiles start out empty.
    outputICC_->Assign_sRGBProfile();
  }
  return *outputICC_;
}

TIEICC& TIOParams::DefaultICCProfile() {
  if (!defaultICC_) defaultICC_ = std::make_unique<TIEICC>();
  return *defaultICC_;
}

// A count of 0 or less leaves the map empty, and more than 65536 is cut to that. A null source
// gives default entries; otherwise it must hold as many entries as are copied and must not point
// into this map, which is cleared first.
void TIOParams::InitColorMap(int32_t count, const TRGB* source) {
  colorMap_.clear();
  if (count <= 0) return;
  count = std::min(count, int32_t(65536));
  colorMap_.assign(size_t(count), TRGB{});
  if (source) std::copy(source, source + count, colorMap_.begin());
}

// ---------------------------------------------------------------- queries and tuning

TIEMetaInfoItems TIOParams::ContainsInfo() const {
  TIEMetaInfoItems r = 0;
  if ((imagingAnnot_ && imagingAnnot_->ObjectCount() > 0) || !ownAnnot_.IsEmpty()) r |= ierAnnotations;
  // DICOM_Tags() can write the transfer syntax as soon as it creates the list, so a single tag
  // does not count as information.
  if (dicomTags_ && dicomTags_->Count() >= 2) r |= ierDicomTags;
  if (fEXIF_HasEXIFData) r |= ierEXIF;
  if (inputICC_) r |= ierICC;
  if (iptc_.Count() > 0) r |= ierIPTC;
  // A lone APP2 marker is not counted, in line with ResetInfo, which treats APP2 as belonging to
  // the ICC profile.
  if (markers_.Count() >= 2 || (markers_.Count() == 1 && markers_.MarkerType(0) != kJpegAPP2)) r |= ierJPEGMarkers;
  if (!fXMP_Info.empty()) r |= ierXMP;
  bool text;
  if (fFileType == 18) {
    text = !fPDF_Title.empty() || !fPDF_Author.empty() || !fPDF_Subject.empty() || !fPDF_Keywords.empty() ||
           !fPDF_Creator.empty() || !fPDF_Producer.empty();
  } else {
    text = !fGIF_Comments.empty() || !fPNG_TextKeys.empty() || !fPNG_TextValues.empty() ||
           !fTIFF_DocumentName.empty() || !fTIFF_ImageDescription.empty() || !fTIFF_PageName.empty() ||
           !fIEN_Description.empty() || !fTGA_Descriptor.empty() || !fTGA_Author.empty() ||
           !fTGA_ImageName.empty() || !fPXM_Comments.empty();
  }
  if (text) r |= ierOtherTextMeta;
  return r;
}

// Tells what a file type can hold, not what a block contains. The sets overlap and their bits add
// up: type 28 gets DICOM tags only, while type 2 gets only the other text.
TIEMetaInfoItems IEFileTypeSupportsInfo(int32_t t) {
  auto in = [t](std::initializer_list<int32_t> types) { return std::find(types.begin(), types.end(), t) != types.end(); };
  TIEMetaInfoItems r = 0;
  if (in({1, 3})) r |= ierAnnotations | ierIPTC;
  if (t == 28) r |= ierDicomTags;
  if (in({1, 3, 20, 24, 29})) r |= ierEXIF;
  if (in({1, 3, 24})) r |= ierICC | ierXMP;
  if (t == 3) r |= ierJPEGMarkers;
  if (in({1, 2, 8, 11, 12, 18, 26})) r |= ierOtherTextMeta;
  return r;
}

TIEMetaInfoItems TIOParams::SupportsInfo() const { return IEFileTypeSupportsInfo(fFileType); }

// Sets the loading options for a target size of w by h. If either is below 1, the scaling and RAW
// options return to the global defaults and the thumbnail shortcuts are switched off.
void TIOParams::OptimizeLoadingParams(int32_t w, int32_t h, bool allow) {
  const bool sized = w >= 1 && h >= 1;
  const bool thumbs = sized && allow;
  fAutoScaleImport = sized;
  fJPEG_Scale = sized ? ioJPEG_AUTOCALC : G().JPEG_Scale;
  // The thumbnail limits differ by format: with allow set, 150 by 100 turns this one off but the
  // RAW thumbnail on, and 120 by 120 does the opposite.
  SetJPEG_GetExifThumbnail(thumbs && w <= 120 && h <= 120);
  fJPEG_DCTMethod = G().JPEG_DCTMethod;
  fLoadToWidth = w;
  fLoadToHeight = h;
  fRAW_HalfSize = sized ? (w <= 1400 && h <= 1400) : G().RAW_HalfSize;
  if (sized) {
    fRAW_GetEmbeddedJpeg = true;
    fRAW_EmbeddedJpegMinWidth = w;
    fRAW_EmbeddedJpegMinHeight = h;
    fRAW_EmbeddedJpegLoading = ierlScaled;
  } else {
    fRAW_GetEmbeddedJpeg = G().RAW_GetEmbeddedJpeg;
    fRAW_EmbeddedJpegMinWidth = G().RAW_EmbeddedJpegMinWidth;
    fRAW_EmbeddedJpegMinHeight = G().RAW_EmbeddedJpegMinHeight;
    fRAW_EmbeddedJpegLoading = G().RAW_EmbeddedJpegLoading;
  }
  fRAW_GetExifThumbnail = thumbs && w <= 150 && h <= 100;
  fJ2000_Reduce = sized ? -1 : 0;
  const int32_t thumb = IEGlobalSettings().ThumbnailSize;
  // Ignores allow and compares with the global thumbnail size, so by default a target up to 250 by
  // 250 qualifies.
  fIEN_GetThumbnail = sized && w <= thumb && h <= thumb;
}

// Pixel formats not listed leave both values as they were.
void TIOParams::UpdateBPSAndSPP(TIEPixelFormat f) {
  switch (f) {
    case ie1g: fBitsPerSample = 1; fSamplesPerPixel = 1; break;
    case ie8p:
    case ie8g: fBitsPerSample = 8; fSamplesPerPixel = 1; break;
    case ie16g: fBitsPerSample = 16; fSamplesPerPixel = 1; break;
    case ie24RGB:
    case ieCIELab: fBitsPerSample = 8; fSamplesPerPixel = 3; break;
    case ie32f: fBitsPerSample = 32; fSamplesPerPixel = 1; break;
    case ieCMYK:
    case ie32RGB: fBitsPerSample = 8; fSamplesPerPixel = 4; break;
    case ie48RGB: fBitsPerSample = 16; fSamplesPerPixel = 3; break;
    default: break;
  }
  // Only grey has an effect on the JPEG colour space; switching to a colour format does not set it
  // back.
  if (f == ie8g) fJPEG_ColorSpace = ioJPEG_GRAYLEV;
}

void TIOParams::UpdateEXIFThumbnail(int32_t width, int32_t height, bool maintainAspectRatio) {
  TIEBitmap* source = nullptr;
  try {
    source = engine_ ? engine_->AttachedBitmap() : bitmap_;
  } catch (...) {
    source = nullptr;
  }
  // Done before the checks, so a thumbnail object exists even when there is no usable source; one
  // already present then keeps its pixels.
  TIEBitmap& thumb = EnsureEXIF_Bitmap();
  if (!source || source->IsEmpty() || width <= 0 || height <= 0) return;
  if (maintainAspectRatio) {
    // The smaller ratio makes the image fit the box: 4000 by 2000 into 160 by 120 gives 0.04 and
    // thus 160 by 80. The minimum of 1 below keeps very narrow images from rounding to nothing.
    double f = std::min(double(width) / source->Width(), double(height) / source->Height());
    width = std::max(1, int32_t(std::nearbyint(source->Width() * f)));
    height = std::max(1, int32_t(std::nearbyint(source->Height() * f)));
  }
  source->ResampleTo(thumb, width, height);
}

// ---------------------------------------------------------------- IPTC helpers

std::string TIOParams::ReadIPTCField(int32_t record, int32_t dataSet) const {
  // Keywords are stored as one item each, so they are joined as "sea, sky"; for other fields the
  // first match is returned.
  if (record == kIPTCRecordApplication && dataSet == kIPTCKeywords) {
    std::string joined;
    for (int i = 0; i < iptc_.Count(); ++i)
      if (iptc_.RecordNumber(i) == record && iptc_.DataSet(i) == dataSet) {
        if (!joined.empty()) joined += ", ";
        joined += TidyIPTCStr(iptc_.StringItem(i));
      }
    return joined;
  }
  int i = iptc_.IndexOf(record, dataSet);
  return i < 0 ? std::string() : TidyIPTCStr(iptc_.StringItem(i));
}

void TIOParams::ReadIPTCField(int32_t record, int32_t dataSet, TIEStringList& dest) const {
  dest.clear();
  for (int i = 0; i < iptc_.Count(); ++i)
    if (iptc_.RecordNumber(i) == record && iptc_.DataSet(i) == dataSet) dest.push_back(TidyIPTCStr(iptc_.StringItem(i)));
}

void TIOParams::WriteIPTCField(int32_t record, int32_t dataSet, const std::string& value) {
  if (record == kIPTCRecordApplication && dataSet == kIPTCKeywords) {
    TIEStringList parts;
    size_t start = 0;
    // The bound is inclusive so that empty text still yields one empty part, which the list
    // overload drops, leaving the field cleared.
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      // A comma always separates, so a keyword that contains one is stored as two; the list
      // overload stores it whole.
      parts.push_back(TrimText(value.substr(start, comma - start)));
      start = comma + 1;
    }
    WriteIPTCField(record, dataSet, parts);
    return;
  }
  // Only the first matching item is changed or deleted here; further items of the same field
  // remain.
  int i = iptc_.IndexOf(record, dataSet);
  if (i >= 0) {
    if (value.empty()) iptc_.DeleteItem(i);
    else if (iptc_.StringItem(i) != value) iptc_.SetStringItem(i, value);
  } else if (!value.empty()) {
    iptc_.AddStringItem(record, dataSet, value);
  }
}

void TIOParams::WriteIPTCField(int32_t record, int32_t dataSet, const TIEStringList& values) {
  // Old items go first, so the new list replaces the field, and an empty list simply removes it.
  ClearIPTCField(record, dataSet);
  for (const std::string& v : values)
    if (!v.empty()) iptc_.AddStringItem(record, dataSet, v);
}

void TIOParams::ClearIPTCField(int32_t record, int32_t dataSet) {
  // Runs backwards because deleting an item shifts those after it, and a forward loop would skip
  // one.
  for (int i = iptc_.Count() - 1; i >= 0; --i)
    if (iptc_.RecordNumber(i) == record && iptc_.DataSet(i) == dataSet) iptc_.DeleteItem(i);
}

// ---------------------------------------------------------------- field table

struct TIOParamsTable {
  static std::vector<TIOParamsFieldInfo> Build() {
    std::vector<TIOParamsFieldInfo> rows;
// The lambdas capture nothing and take the block as an argument, so a row works for whichever
// block is passed. Perturb writes the field directly, so linked fields do not follow.
#define KTV_FIELD(Type, Name, Default, Flags)                                                    \
  rows.push_back({#Name, uint32_t(Flags), [](const TIOParams& p) { return FieldText(p.f##Name); }, \
                  [](TIOParams& p) { Perturb(p.f##Name); }});
// F_EXIFGROUP is added so that users of the table can tell EXIF rows from the rest.
#define KTV_EXIF(Type, Name, Unset, Tag, Flags)                                                          \
  rows.push_back({#Name, uint32_t(Flags) | F_EXIFGROUP, [](const TIOParams& p) { return FieldText(p.f##Name); }, \
                  [](TIOParams& p) { Perturb(p.f##Name); }});
#include "formats/image/metadata/IOParamsFields.inc"
#undef KTV_FIELD
#undef KTV_EXIF
    return rows;
  }
};

// Built on the first call and then shared; rows keep the order of IOParamsFields.inc.
const std::vector<TIOParamsFieldInfo>& IOParamsFieldTable() {
  static const std::vector<TIOParamsFieldInfo> table = TIOParamsTable::Build();
  return table;
}
