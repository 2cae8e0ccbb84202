/*
 * Keeps an ICC profile as raw bytes together with an lcms2 handle opened from them, and converts
 * pixel rows from that profile to a destination one. Loaded, copied and built-in profiles all pass
 * through OpenProfileFromRaw, which replaces the handle and re-reads the descriptive texts. The
 * bitmap methods call Transform row by row; it asks InitTransform for an lcms2 transform that is
 * cached until a parameter or the profile changes. Built-in profiles are generated in memory on
 * first use and then loaded like any other bytes.
 */
#include "formats/image/metadata/ICC.h"

#include "formats/common/ByteWriter.h"
#include "formats/common/Limits.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 128;
using limits::kMaxIccInfoTagSize;

// The lcms2 error handler is process-wide, so it is set just once, however many objects and
// threads get here. A null handler puts back the library's default, which reports nothing.
void SilenceLcms() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

// Reads a big-endian number, the byte order of ICC files; bytes 00 00 01 02 give 258. The caller
// must make sure that at + 3 is inside the string.
uint32_t BE32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

// A zero-terminated text inside [begin, end) of the profile, at most
// kMaxIccInfoTagSize characters; empty when it has no terminator in range.
std::string BoundedText(const std::string& raw, size_t begin, size_t end) {
  // Tags shorter than their fixed prefix arrive with begin at or past end and yield an empty text
  // here.
  if (begin >= end || end > raw.size()) return {};
  size_t zero = raw.find('\0', begin);
  if (zero == std::string::npos || zero >= end || zero - begin >= kMaxIccInfoTagSize) return {};
  return raw.substr(begin, zero - begin);
}

// Channel order, depth and polarity must match the bitmap memory exactly, since lcms2 walks the
// raw bytes by this code. The pixel sizes also have to agree with BytesPerPixel, which the row
// length checks use.
cmsUInt32Number LcmsFormat(TIECMSColorSpace f) {
  switch (f) {
    case iecmsRGB: return TYPE_RGB_8;
    case iecmsBGR: return TYPE_BGR_8;
    // The reversed flavour means that 255 stands for no ink and 0 for full ink.
    case iecmsCMYK: return TYPE_CMYK_8_REV;
    // Four ink bytes followed by two bytes that lcms2 skips, which makes 6 bytes a pixel, with the
    // same reversed polarity as iecmsCMYK.
    case iecmsCMYK6: return COLORSPACE_SH(PT_CMYK) | EXTRA_SH(2) | CHANNELS_SH(4) | BYTES_SH(1) | FLAVOR_SH(1);
    case iecmsCIELab: return TYPE_Lab_8;
    case iecmsGray8: return TYPE_GRAY_8;
    case iecmsGray16: return TYPE_GRAY_16;
    case iecmsRGB48: return TYPE_RGB_16;
    case iecmsRGB48_SE: return TYPE_RGB_16_SE;
    case iecmsYCBCR: return TYPE_YCbCr_8;
  }
  return 0;
}

size_t BytesPerPixel(TIECMSColorSpace f) {
  switch (f) {
    case iecmsCMYK: return 4;
    case iecmsCMYK6:
    case iecmsRGB48:
    case iecmsRGB48_SE: return 6;
    case iecmsGray8: return 1;
    case iecmsGray16: return 2;
    default: return 3;
  }
}

// Our Lab bytes keep a and b signed; lcms2's 8-bit Lab has them offset by 128.
void FlipLabSign(uint8_t* p, size_t pixels) {
  // Flipping the top bit adds 128 modulo 256: a signed 0 becomes 128 and -1 (0xFF) becomes 127.
  // The operation is its own inverse, so the same function serves input and output. The first
  // byte, L, is unsigned in both forms and stays as it is.
  for (size_t i = 0; i < pixels; ++i) {
    p[3 * i + 1] ^= 0x80;
    p[3 * i + 2] ^= 0x80;
  }
}

// Maps a bitmap's pixel format to the layout of its bytes in memory. Formats without a direct
// layout return false and leave out unset, so callers must test the result before using it.
bool LayoutOf(TIEPixelFormat f, TIECMSColorSpace& out) {
  switch (f) {
    case ie8g: out = iecmsGray8; return true;
    case ie16g: out = iecmsGray16; return true;
    // 24-bit bitmaps hold blue first, unlike the 48-bit ones below, which hold red first.
    case ie24RGB: out = iecmsBGR; return true;
    case ieCMYK: out = iecmsCMYK; return true;
    case ie48RGB: out = iecmsRGB48; return true;
    case ieCIELab: out = iecmsCIELab; return true;
    default: return false;
  }
}

// Takes ownership of the handle and closes it on every path, so callers must not use or close h
// afterwards. Returns an empty string when lcms2 cannot serialise the profile.
std::string SaveLcmsProfile(cmsHPROFILE h, const char* description, const char* copyright) {
  // The version has to be set before the tags are written, because lcms2 picks the text tag type
  // from it. Version 2 gives the plain text forms that ExtractInfo can read directly.
  cmsSetProfileVersion(h, 2.1);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", description);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  // cmsWriteTag stores its own copy, so the text object can be freed at once.
  cmsMLUfree(desc);
  cmsMLU* cprt = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(cprt, "en", "US", copyright);
  cmsWriteTag(h, cmsSigCopyrightTag, cprt);
  cmsMLUfree(cprt);
  cmsUInt32Number size = 0;
  std::string out;
  // The first call has no buffer and only reports the size needed; the second fills the buffer.
  if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
    out.resize(size);
    if (!cmsSaveProfileToMem(h, out.data(), &size)) out.clear();
  }
  cmsCloseProfile(h);
  return out;
}

// The bytes are built once, on the first call, and live until the program ends, so the returned
// reference stays valid. The other built-in profiles work the same way.
const std::string& BuiltInSRGB() {
  static const std::string data = [] {
    SilenceLcms();
    return SaveLcmsProfile(cmsCreate_sRGBProfile(), "sRGB IEC61966-2.1", "No copyright, use freely");
  }();
  return data;
}

const std::string& BuiltInAdobeRGB() {
  static const std::string data = [] {
    SilenceLcms();
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    // All three channels share one curve with an exponent of 563/256 = 2.19921875. It is a single
    // object, hence the single free below.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return h ? SaveLcmsProfile(h, "Adobe RGB (1998)", "No copyright, use freely") : std::string();
  }();
  return data;
}

const std::string& BuiltInLab() {
  static const std::string data = [] {
    SilenceLcms();
    cmsHPROFILE h = cmsCreateLab2Profile(nullptr);
    return h ? SaveLcmsProfile(h, "Lab D50 (built in)", "No copyright, use freely") : std::string();
  }();
  return data;
}

// A press-like CMYK output profile built from the naive ink formulas over
// sRGB: CMYK to Lab and back through 9- and 17-point grids.
struct CmykSampler {
  cmsHTRANSFORM rgbToLab, labToRgb;
};

// Grid callback for the CMYK to Lab table, where 65535 is full ink. Each colour is (1 - ink) * (1
// - black): magenta alone at 65535 gives RGB 65535, 0, 65535, and full black gives 0, 0, 0
// whatever the other inks are.
int CmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  auto* s = static_cast<CmykSampler*>(cargo);
  double k = 1.0 - in[3] / 65535.0;
  cmsUInt16Number rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = cmsUInt16Number((1.0 - in[i] / 65535.0) * k * 65535.0 + 0.5);
  cmsDoTransform(s->rgbToLab, rgb, out, 1);
  return 1;
}

// Inverse grid callback: black takes up what the brightest channel lacks, and the other inks are
// measured relative to that channel. RGB 0.5, 0.25, 0.5 gives black 0.5, magenta 0.5 and no cyan
// or yellow.
int LabToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  auto* s = static_cast<CmykSampler*>(cargo);
  cmsUInt16Number rgb[3];
  cmsDoTransform(s->labToRgb, in, rgb, 1);
  double r = rgb[0] / 65535.0, g = rgb[1] / 65535.0, b = rgb[2] / 65535.0;
  double mx = std::max({r, g, b});
  double k = 1.0 - mx;
  // Pure black would divide by zero; it is returned as black ink alone.
  auto ink = [&](double c) { return mx <= 0 ? 0.0 : (mx - c) / mx; };
  out[0] = cmsUInt16Number(ink(r) * 65535.0 + 0.5);
  out[1] = cmsUInt16Number(ink(g) * 65535.0 + 0.5);
  out[2] = cmsUInt16Number(ink(b) * 65535.0 + 0.5);
  out[3] = cmsUInt16Number(k * 65535.0 + 0.5);
  return 1;
}

const std::string& BuiltInCMYK() {
  static const std::string data = [] {
    SilenceLcms();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    CmykSampler s{cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0),
                  cmsCreateTransform(lab, TYPE_Lab_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0)};
    std::string out;
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    if (s.rgbToLab && s.labToRgb && h) {
      cmsSetDeviceClass(h, cmsSigOutputClass);
      cmsSetColorSpace(h, cmsSigCmykData);
      cmsSetPCS(h, cmsSigLabData);
      cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
      cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
      // Nine points on each of four axes make 6561 nodes with three outputs each. The null table
      // leaves the nodes to be filled by the sampling call that follows.
      cmsStage* clutA = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
      cmsStageSampleCLut16bit(clutA, CmykToLab, &s, 0);
      // The pipeline owns the stage from here on, so freeing the pipeline also frees the stage.
      cmsPipelineInsertStage(a2b, cmsAT_END, clutA);
      cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
      // Three axes allow a finer grid at moderate size: 17 * 17 * 17 = 4913 nodes.
      cmsStage* clutB = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
      cmsStageSampleCLut16bit(clutB, LabToCmyk, &s, 0);
      cmsPipelineInsertStage(b2a, cmsAT_END, clutB);
      cmsWriteTag(h, cmsSigAToB0Tag, a2b);
      cmsWriteTag(h, cmsSigBToA0Tag, b2a);
      cmsPipelineFree(a2b);
      cmsPipelineFree(b2a);
      // This call closes h, which is why only the other branch closes it explicitly.
      out = SaveLcmsProfile(h, "CMYK press (built in)", "No copyright, use freely");
    } else if (h) {
      cmsCloseProfile(h);
    }
    // The sampler's transforms are needed only while the grids are filled; the finished profile
    // holds plain tables.
    if (s.rgbToLab) cmsDeleteTransform(s.rgbToLab);
    if (s.labToRgb) cmsDeleteTransform(s.labToRgb);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return out;
  }();
  return data;
}

}  // namespace

TIEICC::TIEICC(bool) { SilenceLcms(); }

TIEICC::~TIEICC() { Clear(); }

void TIEICC::OpenProfileFromRaw() {
  CloseProfileFromRaw();
  // Data shorter than the fixed 128-byte header leaves the handle null. ExtractInfo comes after
  // the opening because it may have to ask the engine for the texts.
  if (raw_.size() >= kHeaderSize) profile_ = cmsOpenProfileFromMem(raw_.data(), cmsUInt32Number(raw_.size()));
  ExtractInfo();
}

void TIEICC::CloseProfileFromRaw() {
  // The transform was made from this profile, so both go together and no cached transform outlives
  // a profile change.
  FreeTransform();
  if (profile_) cmsCloseProfile(static_cast<cmsHPROFILE>(profile_));
  profile_ = nullptr;
}

void TIEICC::Clear() {
  CloseProfileFromRaw();
  raw_.clear();
  // Has to follow CloseProfileFromRaw, since FreeTransform sets this flag when it drops a
  // transform.
  applied_ = false;
  copyright_.clear();
  description_.clear();
  inputColorSpace_.clear();
  outputColorSpace_.clear();
}

void TIEICC::LoadFromBuffer(const void* buffer, size_t length) {
  Clear();
  if (!buffer || length == 0) return;
  raw_.assign(static_cast<const char*>(buffer), length);
  OpenProfileFromRaw();
}

// The standard form takes all remaining bytes as the profile; the other form starts with a 32-bit
// little-endian length. True means that the bytes could be read, not that they form a usable
// profile. On a short stream the object is left empty, as it was cleared first.
bool TIEICC::LoadFromStream(ByteReader& in, bool standardICC) {
  Clear();
  std::string bytes;
  try {
    bytes = in.String(standardICC ? in.Remaining() : in.U32LE());
  } catch (const EEndOfData&) {
    return false;
  }
  LoadFromBuffer(bytes.data(), bytes.size());
  return true;
}

void TIEICC::SaveToStream(std::string& out, bool standardICC) const {
  if (!standardICC) {
    ByteWriter w;
    w.U32LE(uint32_t(raw_.size()));
    out.append(reinterpret_cast<const char*>(w.Bytes().data()), w.Size());
  }
  out += raw_;
}

bool TIEICC::LoadFromFile(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  if (!f) return false;
  std::string bytes;
  char buf[65536];
  // The last block usually comes up short and makes read fail, so the byte count decides whether
  // there is data left: 70000 bytes arrive as 65536 and then 4464.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    bytes.append(buf, size_t(f.gcount()));
    // Checked after each block so that an oversized file is not read to its end. The current
    // profile is still intact here, because it is replaced only after the loop.
    if (bytes.size() > limits::kMaxIccProfileBytes) return false;
  }
  LoadFromBuffer(bytes.data(), bytes.size());
  return true;
}

void TIEICC::Assign(const TIEICC& source) {
  // Without this test Clear would empty the very bytes that are to be copied.
  if (&source == this) return;
  Clear();
  if (!source.raw_.empty()) {
    raw_ = source.raw_;
    // Only the bytes are copied; each object opens and owns its own handle and builds its own
    // transforms.
    OpenProfileFromRaw();
  }
}

void TIEICC::ExtractInfo() {
  copyright_.clear();
  description_.clear();
  inputColorSpace_.clear();
  outputColorSpace_.clear();
  if (raw_.size() < kHeaderSize + 1) return;
  // The header holds the device colour space at byte 16 and the connection space at byte 20, each
  // as four characters padded with spaces, such as "RGB ".
  inputColorSpace_ = raw_.substr(16, 4);
  outputColorSpace_ = raw_.substr(20, 4);
  if (raw_.size() < kHeaderSize + 4) return;
  uint32_t count = BE32(raw_, kHeaderSize);
  if (count > limits::kMaxIccTagCount) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Tag entries follow the 4-byte count and take 12 bytes each (signature, offset, size), so the
    // first starts at 132 and the second at 144.
    size_t entry = kHeaderSize + 4 + size_t(i) * 12;
    if (entry + 12 > raw_.size()) break;
    std::string sig = raw_.substr(entry, 4);
    uint32_t offset = BE32(raw_, entry + 4), size = BE32(raw_, entry + 8);
    // Testing the offset first keeps the subtraction from wrapping below zero. A bad entry ends
    // the walk, but texts already found are kept.
    if (offset >= raw_.size() || size > raw_.size() - offset) break;
    // The text follows an 8-byte type header here, while the description below has a 4-byte length
    // in addition. In a multi-language record the byte at either position is normally zero, so the
    // result is empty and the engine is asked afterwards.
    if (sig == "cprt" && size < kMaxIccInfoTagSize) copyright_ = BoundedText(raw_, offset + 8, size_t(offset) + size);
    if (sig == "desc" && size < kMaxIccInfoTagSize) description_ = BoundedText(raw_, offset + 12, size_t(offset) + size);
  }
  // Version 4 profiles keep their texts in multi-language records; ask the
  // colour engine for those.
  auto engineText = [&](cmsInfoType what) {
    char buf[kMaxIccInfoTagSize];
    cmsUInt32Number n = cmsGetProfileInfoASCII(static_cast<cmsHPROFILE>(profile_), what, "en", "US", buf, sizeof buf);
    // The count includes the terminator, so 1 means an empty text.
    return n > 1 ? std::string(buf, strnlen(buf, n)) : std::string();
  };
  if (profile_ && description_.empty()) description_ = engineText(cmsInfoDescription);
  if (profile_ && copyright_.empty()) copyright_ = engineText(cmsInfoCopyright);
}

bool TIEICC::CheckTransform(TIECMSColorSpace f) const {
  // With no colour space known there is nothing to compare against, and every layout is accepted.
  if (inputColorSpace_.empty()) return true;
  const char* expected;
  switch (f) {
    case iecmsCMYK:
    case iecmsCMYK6: expected = "CMYK"; break;
    case iecmsCIELab: expected = "Lab "; break;
    case iecmsGray8:
    case iecmsGray16: expected = "GRAY"; break;
    case iecmsYCBCR: expected = "YCbr"; break;
    case iecmsRGB:
    case iecmsBGR:
    case iecmsRGB48:
    case iecmsRGB48_SE: expected = "RGB "; break;
    default: return false;
  }
  // All four characters count, including the trailing space of "RGB " and "Lab ".
  return inputColorSpace_ == expected;
}

// The range is tested before the cast, so a number outside 0..9 never becomes an enum value.
bool TIEICC::CheckTransform(int f) const { return f >= 0 && f < 10 && CheckTransform(TIECMSColorSpace(f)); }

bool TIEICC::InitTransform(TIEICC& destination, TIECMSColorSpace inputFormat, uint32_t flags, int32_t intent,
                           TIECMSColorSpace outputFormat) {
  // Row after row arrives with the same parameters, so the costly transform is built for the first
  // row and reused for the rest. The destination is recognised by its address.
  if (transform_ && inputFormat == inputFormat_ && outputFormat == outputFormat_ && intent == intent_ &&
      flags == flags_ && &destination == destination_)
    return true;
  FreeTransform();
  if (!profile_ || !destination.profile_) return false;
  transform_ = cmsCreateTransform(static_cast<cmsHPROFILE>(profile_), LcmsFormat(inputFormat),
                                  static_cast<cmsHPROFILE>(destination.profile_), LcmsFormat(outputFormat),
                                  INTENT_PERCEPTUAL, 0);
  inputFormat_ = inputFormat;
  outputFormat_ = outputFormat;
  intent_ = intent;
  flags_ = flags;
  destination_ = &destination;
  // After a failed creation the handle is null, so the test at the top does not match and the next
  // call tries again.
  return transform_ != nullptr;
}

void TIEICC::FreeTransform() {
  if (!transform_) return;
  cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  transform_ = nullptr;
  destination_ = nullptr;
  applied_ = true;
}

bool TIEICC::Transform(TIEICC& destination, TIECMSColorSpace inputFormat, TIECMSColorSpace outputFormat,
                       int32_t intent, uint32_t flags, const void* input, void* output, int32_t pixelCount) {
  if (pixelCount <= 0 || !input || !output) return false;
  if (!InitTransform(destination, inputFormat, flags, intent, outputFormat)) return false;
  const void* in = input;
  std::vector<uint8_t> labIn;
  if (inputFormat == iecmsCIELab) {
    const uint8_t* p = static_cast<const uint8_t*>(input);
    // The input is read-only to this method, so the sign change is made on a copy; the output is
    // corrected in place below.
    labIn.assign(p, p + size_t(pixelCount) * 3);
    FlipLabSign(labIn.data(), size_t(pixelCount));
    in = labIn.data();
  }
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, output, cmsUInt32Number(pixelCount));
  if (outputFormat == iecmsCIELab) FlipLabSign(static_cast<uint8_t*>(output), size_t(pixelCount));
  return true;
}

bool TIEICC::Apply(const TIEBitmap& source, TIECMSColorSpace sourceFormat, TIEBitmap& dest,
                   TIECMSColorSpace destFormat, TIEPixelFormat destPixelFormat, TIEICC& destProfile, int32_t intent,
                   uint32_t flags) {
  if (source.IsEmpty() || !dest.Allocate(source.Width(), source.Height(), destPixelFormat)) return false;
  // Guards against a layout wider than the bitmap's real pixels: 100 pixels of iecmsRGB48 need 600
  // bytes, which a 300-byte row cannot supply. By this point dest has already been reallocated, so
  // a refusal does not restore its old content.
  if (size_t(source.GetRowLen()) < BytesPerPixel(sourceFormat) * size_t(source.Width()) ||
      size_t(dest.GetRowLen()) < BytesPerPixel(destFormat) * size_t(dest.Width()))
    return false;
  bool ok = true;
  for (int32_t y = 0; y < source.Height() && ok; ++y)
    ok = Transform(destProfile, sourceFormat, destFormat, intent, flags, source.GetScanLine(y), dest.GetScanLine(y),
                   source.Width());
  return ok;
}

bool TIEICC::Apply2(TIEBitmap& bitmap, TIECMSColorSpace sourceFormat, TIECMSColorSpace destFormat, TIEICC& destProfile,
                    int32_t intent, uint32_t flags) {
  // In place needs layouts of the same size; go through a copy of each row.
  if (bitmap.IsEmpty() || BytesPerPixel(sourceFormat) != BytesPerPixel(destFormat) ||
      size_t(bitmap.GetRowLen()) < BytesPerPixel(sourceFormat) * size_t(bitmap.Width()))
    return false;
  std::vector<uint8_t> row(size_t(bitmap.GetRowLen()));
  bool ok = true;
  for (int32_t y = 0; y < bitmap.Height() && ok; ++y) {
    // The output overwrites the scan line, so lcms2 reads from this copy and never from the memory
    // it is writing.
    std::memcpy(row.data(), bitmap.GetScanLine(y), row.size());
    ok = Transform(destProfile, sourceFormat, destFormat, intent, flags, row.data(), bitmap.GetScanLine(y),
                   bitmap.Width());
  }
  return ok;
}

bool TIEICC::ConvertBitmap(TIEBitmap& bitmap, TIEPixelFormat destFormat, TIEICC& destProfile) {
  TIECMSColorSpace inLayout, outLayout;
  if (bitmap.IsEmpty() || !LayoutOf(bitmap.PixelFormat(), inLayout) || !LayoutOf(destFormat, outLayout)) return false;
  TIEBitmap out;
  if (!out.Allocate(bitmap.Width(), bitmap.Height(), destFormat)) return false;
  bool ok = true;
  for (int32_t y = 0; y < bitmap.Height() && ok; ++y)
    ok = Transform(destProfile, inLayout, outLayout, 0, 0, bitmap.GetScanLine(y), out.GetScanLine(y), bitmap.Width());
  // The transform is dropped whether or not the rows succeeded, so unlike Apply and Apply2 nothing
  // stays cached for a later call.
  FreeTransform();
  if (!ok) return false;
  // Colour conversion does not touch alpha, so it is carried over unchanged. The caller's bitmap
  // is replaced only after all rows have succeeded; a failure leaves it as it was.
  if (bitmap.HasAlphaChannel()) *out.GetAlphaChannel() = *bitmap.GetAlphaChannel();
  bitmap = out;
  return true;
}

// Like the three methods below, this goes through LoadFromBuffer, so the previous profile, its
// texts and any cached transform are discarded first.
bool TIEICC::Assign_sRGBProfile() {
  LoadFromBuffer(BuiltInSRGB().data(), BuiltInSRGB().size());
  return IsValid();
}

bool TIEICC::Assign_AdobeRGB1998() {
  LoadFromBuffer(BuiltInAdobeRGB().data(), BuiltInAdobeRGB().size());
  return IsValid();
}

bool TIEICC::Assign_CMYKProfile() {
  LoadFromBuffer(BuiltInCMYK().data(), BuiltInCMYK().size());
  return IsValid();
}

bool TIEICC::Assign_LabProfile() {
  LoadFromBuffer(BuiltInLab().data(), BuiltInLab().size());
  return IsValid();
}
