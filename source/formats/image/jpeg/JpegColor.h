// Row conversions of the JPEG codec. CMYK bytes are inverted inks (255 = no
// ink), as Adobe CMYK JPEG files store them: R = C x K / 255, rounded.
#pragma once

#include <cstdint>

inline void IEGrayToBGR(const uint8_t* gray, uint8_t* bgr, int width) {
  for (int x = 0; x < width; ++x, bgr += 3) bgr[0] = bgr[1] = bgr[2] = gray[x];
}

inline uint8_t IEInkTimesKey(unsigned v, unsigned k) { return uint8_t((v * k + 127) / 255); }

inline void IECMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int width) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const unsigned k = cmyk[3];
    bgr[0] = IEInkTimesKey(cmyk[2], k);
    bgr[1] = IEInkTimesKey(cmyk[1], k);
    bgr[2] = IEInkTimesKey(cmyk[0], k);
  }
}

// The inverse: K is the brightest channel, the inks what remains of it.
inline void IEBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int width) {
  for (int x = 0; x < width; ++x, bgr += 3, cmyk += 4) {
    const unsigned b = bgr[0], g = bgr[1], r = bgr[2];
    unsigned k = r > g ? r : g;
    if (b > k) k = b;
    if (k == 0) {
      cmyk[0] = cmyk[1] = cmyk[2] = 255;
      cmyk[3] = 0;
      continue;
    }
    cmyk[0] = uint8_t((r * 255 + k / 2) / k);
    cmyk[1] = uint8_t((g * 255 + k / 2) / k);
    cmyk[2] = uint8_t((b * 255 + k / 2) / k);
    cmyk[3] = uint8_t(k);
  }
}
