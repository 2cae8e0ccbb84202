// The view the first page is fitted to, shared by pdf_first_page and its
// reference:  PROGRAM FILE OUT.png [VIEW_WIDTH]   (default 810: 794-pixel A4 page)
#pragma once

#include <cstdio>
#include <cstdlib>

// False (after printing the usage) when the arguments are too few.
inline bool FirstPageArguments(int argc, char** argv) {
  if (argc >= 3) return true;
  std::fprintf(stderr, "usage: %s FILE OUT.png [VIEW_WIDTH]\n", argv[0]);
  return false;
}

// The resolution at which the widest page (in points) fills the view's
// width less its margins on both sides.
inline double FirstPageDpi(int argc, char** argv, double widestPoints) {
  constexpr int kMargins = 16;
  const int viewWidth = argc > 3 ? std::atoi(argv[3]) : 810;
  return 96.0 * (viewWidth - kMargins) / (widestPoints * 96.0 / 72.0);
}
