// The engine's bridge to the platform imaging component. The component does
// not exist on this system: every entry point answers as the bridge does
// when the component is unavailable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TStream;
class TIEBitmap;
class TIOParams;
struct TProgressRec;

// Whether the component can be used; always false here (no state, so safe
// from any thread).
bool IEWICAvailable();

// Reads frame params.ImageIndex() of the stream (fileType 0: by content).
// Without the component: sets the abort flag and answers false.
bool IEWICRead(TStream& stream, int32_t fileType, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               bool preview);
bool IEWICRead(const std::string& fileName, int32_t fileType, TIEBitmap& bitmap, TIOParams& params);
// Writes the bitmap; without the component sets the abort flag and writes
// nothing.
void IEWICWrite(TStream& stream, int32_t fileType, TIEBitmap& bitmap, TProgressRec& progress, TIOParams& params);

// The decoder's frame count; 0 without the component.
int32_t IEWICFrameCount(TStream& stream, int32_t fileType);
int32_t IEWICFrameCount(const std::string& fileName, int32_t fileType);
// Whether a decoder of the type claims the stream; false without the
// component.
bool IETryWIC(TStream& stream, int32_t fileType);
// Whether a decoder (read) or an encoder of the type exists; false here.
bool IEWICFormatSupported(int32_t fileType, bool read);

using TIEWICEnumerateCodecsCallBack =
    std::function<void(const std::u16string& friendlyName, const std::string& guid, const std::u16string& extensions,
                       const std::u16string& version, const std::u16string& author)>;
// The number of installed codecs of a component type; -1 without the
// component (the callback is never called).
int32_t IEWICEnumerateCodecs(int32_t componentType, const TIEWICEnumerateCodecsCallBack& callback);
