/*
 * Decides which engine codes each of four image formats. The setters store a request in the global
 * settings and clear the cached result; the Active functions resolve that request through
 * IEResolveEngine and keep the answer in the same settings until it is cleared or a recheck is
 * asked for. A change in library availability alone therefore goes unnoticed without a recheck.
 */
#include "formats/image/engine/ImagingEngines.h"

#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/FileFormats.h"

namespace {

struct Availability {
  bool native, wic, legacy;
};
constexpr Availability kJPEG{true, true, false};
constexpr Availability kPNG{true, true, false};
constexpr Availability kJPEG2000{true, false, false};
constexpr Availability kRaw{false, true, true};

TIEImagingEngine Active(TIEImagingEngine requested, TIEImagingEngine& cache, Availability a, bool recheck,
                        bool libAvailable) {
  // ieenAuto in the cache means not resolved yet. IEResolveEngine never returns that value, so one
  // call is enough to fill the cache.
  if (recheck || cache == ieenAuto) cache = IEResolveEngine(requested, a.native, a.wic, a.legacy, libAvailable);
  return cache;
}

// LibRaw is this build's support library for camera RAW: it counts as
// present once its adapter is wired.
bool RawLibraryWired() {
  const TIECodecAdapter* raw = IECodecAdapterOf(ioRAW);
  return raw && raw->Read;
}

}  // namespace

TIEImagingEngine IEResolveEngine(TIEImagingEngine e, bool hasNative, bool hasWIC, bool hasLegacy, bool libAvailable) {
  // A request for an engine the format lacks is treated as automatic. ieenDLL is not tested here,
  // so that request is returned even when libAvailable is false.
  if ((e == ieenNative && !hasNative) || (e == ieenWIC && !hasWIC) || (e == ieenLegacy && !hasLegacy)) e = ieenAuto;
  if (e != ieenAuto) return e;
  const TIEGlobalSettings& g = IEGlobalSettings();
  // On these systems a native engine is preferred to the support library; elsewhere the library
  // wins when it is available.
  if ((g.OpSys == ieosWin2000 || g.OpSys == ieosWinXP || g.OpSys == ieosWin2003) && hasNative) return ieenNative;
  if (libAvailable) return ieenDLL;
  if (hasNative) return ieenNative;
  if (hasWIC) return ieenWIC;
  return ieenDLL;
}

TIEImagingEngine ActiveJPEGEngine(bool recheck) {
  auto& g = IEGlobalSettings();
  return Active(g.JPEGEngine, g.ActiveJPEG, kJPEG, recheck, g.IELibAvailable);
}
TIEImagingEngine ActivePNGEngine(bool recheck) {
  auto& g = IEGlobalSettings();
  return Active(g.PNGEngine, g.ActivePNG, kPNG, recheck, g.IELibAvailable);
}
TIEImagingEngine ActiveJPEG2000Engine(bool recheck) {
  auto& g = IEGlobalSettings();
  return Active(g.JPEG2000Engine, g.ActiveJPEG2000, kJPEG2000, recheck, g.IELibAvailable);
}
TIEImagingEngine ActiveCameraRawEngine(bool recheck) {
  auto& g = IEGlobalSettings();
  // Camera RAW has no native engine, so an automatic request gives ieenDLL as soon as either
  // condition holds.
  return Active(g.RawEngine, g.ActiveRaw, kRaw, recheck, g.IELibAvailable || RawLibraryWired());
}

void SetJPEGEngine(TIEImagingEngine e) {
  IEGlobalSettings().JPEGEngine = e;
  IEGlobalSettings().ActiveJPEG = ieenAuto;
}
void SetPNGEngine(TIEImagingEngine e) {
  IEGlobalSettings().PNGEngine = e;
  IEGlobalSettings().ActivePNG = ieenAuto;
}
void SetJPEG2000Engine(TIEImagingEngine e) {
  IEGlobalSettings().JPEG2000Engine = e;
  IEGlobalSettings().ActiveJPEG2000 = ieenAuto;
}
void SetRawEngine(TIEImagingEngine e) {
  IEGlobalSettings().RawEngine = e;
  IEGlobalSettings().ActiveRaw = ieenAuto;
}
void SetImagingEngines(TIEImagingEngine e) {
  SetRawEngine(e);
  SetJPEGEngine(e);
  SetPNGEngine(e);
  SetJPEG2000Engine(e);
}
