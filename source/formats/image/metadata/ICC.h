// One ICC colour profile: its bytes as stored in files, the profile opened
// in the colour engine (lcms2), and a prepared transform to another profile.
#pragma once

#include <cstdint>
#include <string>

#include "components/imaging/IEBitmap.h"
#include "formats/common/ByteReader.h"

// Pixel layouts of a transform.
enum TIECMSColorSpace : uint8_t {
  iecmsRGB,       // bytes R, G, B
  iecmsBGR,       // bytes B, G, R
  iecmsCMYK,      // 4 bytes, inverted (255 = no ink)
  iecmsCMYK6,     // C, M, Y, K in the first 4 of 6 bytes (inverted)
  iecmsCIELab,    // L byte, a and b signed bytes
  iecmsGray8,
  iecmsGray16,
  iecmsRGB48,     // three 16-bit words, host order
  iecmsRGB48_SE,  // three byte-swapped 16-bit words
  iecmsYCBCR,
};

class TIEICC {
 public:
  explicit TIEICC(bool useLCMS = true);
  TIEICC(const TIEICC&) = delete;
  TIEICC& operator=(const TIEICC&) = delete;
  ~TIEICC();

  const uint8_t* Raw() const { return reinterpret_cast<const uint8_t*>(raw_.data()); }
  int32_t RawLength() const { return int32_t(raw_.size()); }
  const std::string& RawBytes() const { return raw_; }
  bool IsApplied() const { return applied_; }
  const std::string& Copyright() const { return copyright_; }
  const std::string& Description() const { return description_; }
  const std::string& InputColorSpace() const { return inputColorSpace_; }
  const std::string& OutputColorSpace() const { return outputColorSpace_; }

  void LoadFromBuffer(const void* buffer, size_t length);
  // standardICC: the rest of the stream is the profile; otherwise a 32-bit
  // little-endian length precedes it. False when the stream is too short.
  bool LoadFromStream(ByteReader& in, bool standardICC);
  void SaveToStream(std::string& out, bool standardICC) const;
  bool LoadFromFile(const std::string& fileName);
  void Assign(const TIEICC& source);
  void Clear();
  bool IsValid() const { return profile_ != nullptr; }

  bool InitTransform(TIEICC& destination, TIECMSColorSpace inputFormat, uint32_t flags, int32_t intent,
                     TIECMSColorSpace outputFormat);
  bool IsTransforming() const { return transform_ != nullptr; }
  void FreeTransform();
  bool CheckTransform(TIECMSColorSpace inputFormat) const;
  bool CheckTransform(int inputFormat) const;
  // Converts pixelCount pixels from input to output; false when no
  // transform can be prepared.
  bool Transform(TIEICC& destination, TIECMSColorSpace inputFormat, TIECMSColorSpace outputFormat, int32_t intent,
                 uint32_t flags, const void* input, void* output, int32_t pixelCount);
  // Sizes dest like source and transforms it row by row into destProfile;
  // stops at the first failing row. Apply2 works in place.
  bool Apply(const TIEBitmap& source, TIECMSColorSpace sourceFormat, TIEBitmap& dest, TIECMSColorSpace destFormat,
             TIEPixelFormat destPixelFormat, TIEICC& destProfile, int32_t intent, uint32_t flags);
  bool Apply2(TIEBitmap& bitmap, TIECMSColorSpace sourceFormat, TIECMSColorSpace destFormat, TIEICC& destProfile,
              int32_t intent, uint32_t flags);
  // Converts a whole bitmap to another pixel format through this profile and
  // destProfile; false (bitmap unchanged) for formats without a layout.
  bool ConvertBitmap(TIEBitmap& bitmap, TIEPixelFormat destFormat, TIEICC& destProfile);

  // Built-in profiles.
  bool Assign_sRGBProfile();
  bool Assign_AdobeRGB1998();
  bool Assign_CMYKProfile();
  bool Assign_LabProfile();     // CIE Lab, D50 white
  bool Assign_LabProfileD50() { return Assign_LabProfile(); }
  void Assign_XYZProfile() { Clear(); }

  void ExtractInfo();

 private:
  void OpenProfileFromRaw();
  void CloseProfileFromRaw();

  std::string raw_;
  void* profile_ = nullptr;    // cmsHPROFILE
  void* transform_ = nullptr;  // cmsHTRANSFORM
  bool applied_ = false;
  TIECMSColorSpace inputFormat_ = iecmsRGB, outputFormat_ = iecmsRGB;
  int32_t intent_ = 0;
  uint32_t flags_ = 0;
  const TIEICC* destination_ = nullptr;
  std::string copyright_, description_, inputColorSpace_, outputColorSpace_;
};
