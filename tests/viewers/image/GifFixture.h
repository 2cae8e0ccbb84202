// Small GIF files written frame by frame for the animation tests, and
// pixel helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

#include "components/imaging/IEBitmap.h"

struct GifTestFrame {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<uint8_t> indexes;  // width x height
  int disposal = 1;              // 0 none, 1 keep, 2 background, 3 previous
  int delay = 2;                 // hundredths of a second
  int transparent = -1;          // index, or -1
};

// Palette of four entries: 0 red, 1 blue, 2 green, 3 white (the background).
std::vector<uint8_t> MakeGif(int screenWidth, int screenHeight, const std::vector<GifTestFrame>& frames);
GifTestFrame SolidFrame(int x, int y, int width, int height, uint8_t index);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Deterministic noise image, no alpha.
QImage NoiseImage(int width, int height, uint32_t seed);
// Largest channel difference; INT_MAX when the sizes differ.
int MaxChannelDifference(const QImage& a, const QImage& b);
