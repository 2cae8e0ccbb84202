// The JPEG codec engine: one abstract class through which the reader, the
// writer and the lossless transform talk to a JPEG library. TIENativeJPEG
// runs on the linked libjpeg (6b interface); TIELibJPEG stands for the image
// pack's support library, which does not exist here, and answers every
// request with the missing-library error.
#pragma once

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The JPEG codec's exception; libjpeg errors arrive as "JPEG Corrupted (#n)".
class EIEJpegException : public EIEException {
 public:
  using EIEException::EIEException;
};

// The missing support library text, formatted with "7.0.0.0".
std::string IELibNotFoundMessage();

// libjpeg's colour-space and DCT codes as the codecs pass them.
enum IEJ_COLOR_SPACE : int { IEJCS_UNKNOWN, IEJCS_GRAYSCALE, IEJCS_RGB, IEJCS_YCbCr, IEJCS_CMYK, IEJCS_YCCK };
enum IEJ_DCT_METHOD : int { IEJDCT_ISLOW, IEJDCT_IFAST, IEJDCT_FLOAT };

// Lossless transform codes, kept in the transform record unchanged.
enum TIEJpegTransform : int {
  jtNone, jtCut, jtHorizFlip, jtVertFlip, jtTranspose, jtTransverse, jtRotate90, jtRotate180, jtRotate270
};
enum TIEJpegCopyMarkers : int { jcCopyNone, jcCopyComments, jcCopyAll };

// Opaque coefficient arrays of one image (libjpeg's virtual block arrays).
using TIEJpegCoefArrays = void*;

class TIEGenericJPEG {
 public:
  virtual ~TIEGenericJPEG() = default;

  // Decompressor.
  virtual void NewDecompressor();
  virtual void DisposeDecompressor() {}
  virtual void NewErrorHandler(std::atomic<bool>* abortFlag);
  virtual void DisposeErrorHandler() {}
  virtual void AttachErrorHandlerD() {}
  virtual void DetachAbortFlag() {}
  virtual int WarningCount() { return 0; }
  virtual int LastMessageCode() { return 0; }
  virtual void InitDecompressor() { Missing(); }
  virtual void ReleaseDecompressor() {}
  virtual void AttachSource(TStream& stream, std::atomic<bool>* abortFlag);
  virtual void DetachSource() {}
  virtual int ParseHeader(bool requireImage);
  virtual void KeepMarkers(int code, int lengthLimit);
  virtual bool BeginDecompress();
  virtual int OutWidth() { return 0; }
  virtual int OutHeight() { return 0; }
  virtual int OutComponents() { return 0; }
  virtual int OutScanline() { return 0; }
  virtual int ReadRows(uint8_t** rows, int maxLines);
  virtual bool EndDecompress();
  virtual void PutOutColorSpace(int cs);
  virtual int OutColorSpace() { return IEJCS_UNKNOWN; }
  virtual int FileColorSpace() { return IEJCS_UNKNOWN; }
  virtual void PutDecodeDCT(int method);
  virtual int DensityUnit() { return 0; }
  virtual int DensityX() { return 0; }
  virtual int DensityY() { return 0; }
  virtual bool IsProgressive() { return false; }
  virtual int FileWidth() { return 0; }
  virtual int FileHeight() { return 0; }
  virtual void PutScale(int num, int denom);
  virtual void FirstSavedMarker() {}
  virtual int SavedMarkerCode() { return 0; }
  virtual const uint8_t* SavedMarkerData() { return nullptr; }
  virtual int SavedMarkerLength() { return 0; }
  virtual void NextSavedMarker() {}
  virtual bool HasSavedMarker() { return false; }

  // Compressor.
  virtual void NewCompressor();
  virtual void DisposeCompressor() {}
  virtual void AttachErrorHandlerC() {}
  virtual void InitCompressor() { Missing(); }
  virtual void ReleaseCompressor() {}
  virtual void AttachDestination(TStream& stream, std::atomic<bool>* abortFlag);
  virtual void DetachDestination() {}
  virtual void PutWidth(int w);
  virtual void PutHeight(int h);
  virtual void PutComponents(int n);
  virtual void PutInColorSpace(int cs);
  virtual void PutJpegColorSpace(int cs);
  virtual void PutDefaults() { Missing(); }
  virtual void PutDensityUnit(int unit);
  virtual void PutDensityX(int x);
  virtual void PutDensityY(int y);
  virtual void PutEncodeDCT(int method);
  virtual void PutOptimizeCoding(bool on);
  virtual void PutSmoothing(int factor);
  virtual void PutQuality(int quality, bool forceBaseline);
  virtual void PutSampling(int component, int h, int v);
  virtual void PutWriteJFIF(bool on);
  virtual void MakeProgressive() { Missing(); }
  virtual void BeginCompress(bool writeAllTables);
  virtual void EmitMarker(int code, const uint8_t* data, int length);
  virtual int NextRowIndex() { return 0; }
  virtual int WriteRows(uint8_t** rows, int count);
  virtual void EndCompress() { Missing(); }

  // Lossless transform.
  virtual void BeginMarkerCopy(int option);
  virtual void NewTransform(int transform, bool trim, int newHeight, int newWidth, int yOffset, int xOffset,
                            bool forceGray);
  virtual void DisposeTransform() {}
  virtual void RequestTransformWorkspace() { Missing(); }
  virtual TIEJpegCoefArrays ReadCoefficientArrays();
  virtual void CopyFrameParameters() { Missing(); }
  virtual TIEJpegCoefArrays FitTransformTarget(TIEJpegCoefArrays source);
  virtual void WriteCoefficientArrays(TIEJpegCoefArrays arrays);
  virtual void RunMarkerCopy(int option);
  virtual void RunTransform(TIEJpegCoefArrays source);

 protected:
  [[noreturn]] static void Missing();
};

// The support library's engine.
class TIELibJPEG : public TIEGenericJPEG {};

// The engine over the linked libjpeg.
class TIENativeJPEG : public TIEGenericJPEG {
 public:
  TIENativeJPEG();
  ~TIENativeJPEG() override;

  void NewDecompressor() override;
  void DisposeDecompressor() override;
  void NewErrorHandler(std::atomic<bool>* abortFlag) override;
  void DisposeErrorHandler() override;
  void AttachErrorHandlerD() override;
  void DetachAbortFlag() override;
  int WarningCount() override;
  int LastMessageCode() override;
  void InitDecompressor() override;
  void ReleaseDecompressor() override;
  void AttachSource(TStream& stream, std::atomic<bool>* abortFlag) override;
  void DetachSource() override;
  int ParseHeader(bool requireImage) override;
  void KeepMarkers(int code, int lengthLimit) override;
  bool BeginDecompress() override;
  int OutWidth() override;
  int OutHeight() override;
  int OutComponents() override;
  int OutScanline() override;
  int ReadRows(uint8_t** rows, int maxLines) override;
  bool EndDecompress() override;
  void PutOutColorSpace(int cs) override;
  int OutColorSpace() override;
  int FileColorSpace() override;
  void PutDecodeDCT(int method) override;
  int DensityUnit() override;
  int DensityX() override;
  int DensityY() override;
  bool IsProgressive() override;
  int FileWidth() override;
  int FileHeight() override;
  void PutScale(int num, int denom) override;
  void FirstSavedMarker() override;
  int SavedMarkerCode() override;
  const uint8_t* SavedMarkerData() override;
  int SavedMarkerLength() override;
  void NextSavedMarker() override;
  bool HasSavedMarker() override;

  void NewCompressor() override;
  void DisposeCompressor() override;
  void AttachErrorHandlerC() override;
  void InitCompressor() override;
  void ReleaseCompressor() override;
  void AttachDestination(TStream& stream, std::atomic<bool>* abortFlag) override;
  void DetachDestination() override;
  void PutWidth(int w) override;
  void PutHeight(int h) override;
  void PutComponents(int n) override;
  void PutInColorSpace(int cs) override;
  void PutJpegColorSpace(int cs) override;
  void PutDefaults() override;
  void PutDensityUnit(int unit) override;
  void PutDensityX(int x) override;
  void PutDensityY(int y) override;
  void PutEncodeDCT(int method) override;
  void PutOptimizeCoding(bool on) override;
  void PutSmoothing(int factor) override;
  void PutQuality(int quality, bool forceBaseline) override;
  void PutSampling(int component, int h, int v) override;
  void PutWriteJFIF(bool on) override;
  void MakeProgressive() override;
  void BeginCompress(bool writeAllTables) override;
  void EmitMarker(int code, const uint8_t* data, int length) override;
  int NextRowIndex() override;
  int WriteRows(uint8_t** rows, int count) override;
  void EndCompress() override;

  void BeginMarkerCopy(int option) override;
  void NewTransform(int transform, bool trim, int newHeight, int newWidth, int yOffset, int xOffset,
                    bool forceGray) override;
  void DisposeTransform() override;
  void RequestTransformWorkspace() override;
  TIEJpegCoefArrays ReadCoefficientArrays() override;
  void CopyFrameParameters() override;
  TIEJpegCoefArrays FitTransformTarget(TIEJpegCoefArrays source) override;
  void WriteCoefficientArrays(TIEJpegCoefArrays arrays) override;
  void RunMarkerCopy(int option) override;
  void RunTransform(TIEJpegCoefArrays source) override;

  // Pixel order of the 3-byte rows handed in and out: the bitmap's blue,
  // green, red. The libjpeg codes that mean "RGB" here are mapped to it.
  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

// The JPEG engine in use from the engine settings (1 native, 2 support
// library, 3 Windows Imaging Component): the resolved engine when the image
// engine has resolved it, else the request with automatic meaning native.
int IEJpegActiveEngine();
// A new engine object for the setting: TIELibJPEG for the support library,
// else TIENativeJPEG.
std::unique_ptr<TIEGenericJPEG> IENewJpegEngine();
