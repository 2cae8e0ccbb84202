// The icon and cursor readers on any bytes: the first images of the
// directory with every jumbo action; a decoded icon is written back in
// every depth and read again.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "components/imaging/IEException.h"
#include "formats/image/ico/ICO.h"

namespace {

// A reader may leave the mask null, which passes; a mask that exists must match its bitmap in both
// dimensions.
void CheckMask(const TIEBitmap& bitmap, const std::unique_ptr<TIEMask>& mask) {
  if (mask && (mask->Width() != bitmap.Width() || mask->Height() != bitmap.Height())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  // One counter drives several choices: the image index, the pixel layout (native at 1) and,
  // through the cast below, the jumbo action.
  for (int32_t index = 0; index < 3; ++index) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    NullProgressRec(aborting, true, progress);
    TIEBitmap icon, cursor;
    std::unique_ptr<TIEMask> iconMask, cursorMask;
    TIOParams iconParams, cursorParams;
    iconParams.SetICO_ImageIndex(index);
    iconParams.SetNativePixelFormat(index == 1);
    // The resource form is tried only at index 2 and only for odd input lengths: 7 bytes sets it,
    // 8 bytes does not.
    iconParams.SetIsResource(index == 2 && size % 2);
    // An exception here skips the cursor read for this index as well, since the handler continues
    // the outer loop.
    try {
      TMemoryStream stream(bytes);
      ICOReadStream(stream, icon, iconParams, false, progress, iconMask, false, TInvalidJumboIconAction(index));
    } catch (const EIEException&) {
      continue;  // a native depth without a layout
    }
    CheckMask(icon, iconMask);
    // The icon's result is kept now because the cursor read below uses the same flag. A cursor
    // failure therefore does not stop the icon from being written back.
    const bool iconRead = !aborting;
    NullProgressRec(aborting, true, progress);
    cursorParams.SetCUR_ImageIndex(index);
    cursorParams.SetIsResource(index == 2);
    TMemoryStream cursorStream(bytes);
    CurReadStream(cursorStream, cursor, cursorParams, false, progress, cursorMask, false);
    CheckMask(cursor, cursorMask);
    if (!iconRead || icon.IsEmpty() || int64_t(icon.Width()) * icon.Height() > 16384) continue;
    if (iconMask) icon.CopyFromTIEMask(*iconMask);
    NullProgressRec(aborting, true, progress);
    // The first size is the icon's own, the others are fixed. Both arrays hold five entries, the
    // limit of the loop below, which expects image i to come back with sizes[i].
    const TIOICOSize sizes[] = {{icon.Width(), icon.Height()}, {16, 16}, {8, 8}, {4, 4}, {2, 2}};
    const int32_t bits[] = {32, 24, 8, 4, 1};
    TMemoryStream out;
    TIOParams writeParams;
    ICOWriteStream(out, icon, writeParams, progress, sizes, bits);
    // If the write failed, no image is read back and the input passes. Once the loop runs, a
    // failed read aborts the process.
    for (int32_t i = 0; i < 5 && !aborting; ++i) {
      out.SetPosition(0);
      TIEBitmap back;
      TIOParams backParams;
      backParams.SetICO_ImageIndex(i);
      std::unique_ptr<TIEMask> backMask;
      ICOReadStream(out, back, backParams, false, progress, backMask, false, ijiaIgnore);
      if (aborting || back.Width() != sizes[i].width || back.Height() != sizes[i].height) std::abort();
    }
  }
  return 0;
}
