// One editing command on an image file, as a whole process, for the
// side-by-side timing with ImageMagick (compare.sh):
//   imageedit_tool blur|sharpen|rotate30|grey|resize50 IN OUT
// Reads and writes through the image engine (the format by extension) and
// edits with the view's pixel work; exit 1 when a step fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "components/imaging/processing/IEProcessing.h"
#include "formats/image/engine/RedorIvIO.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s blur|sharpen|rotate30|grey|resize50 IN OUT\n", argv[0]);
    return 2;
  }
  const std::string op = argv[1];
  TRedorIvIO io;
  if (!io.LoadFromFile(argv[2], true)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  TIEBitmap& b = *io.IEBitmap();
  bool ok = true;
  if (op == "blur")
    ieproc::GaussianBlur(b, 2.0);
  else if (op == "sharpen")
    ieproc::Sharpen(b, 1.0, -1);
  else if (op == "rotate30")
    ok = ieproc::RotateAngle(b, 30, CreateRGB(255, 255, 255));
  else if (op == "grey")
    ieproc::ConvertToGray(b);
  else if (op == "resize50")
    ok = ieproc::Resample(b, b.Width() / 2, b.Height() / 2);
  else
    ok = false;
  if (!ok || !io.SaveToFile(argv[3], 0) || io.Aborting()) {
    std::fprintf(stderr, "%s failed\n", op.c_str());
    return 1;
  }
  return 0;
}
