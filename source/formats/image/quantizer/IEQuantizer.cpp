/*
 * Reduces a bitmap to a palette of at most 256 colours and maps colours to its indices. The
 * TIEQuantizer constructor fills the caller's colour map in one of several ways: the exact colours
 * of a 24-bit image that has few enough, a trained network or box splitting for the others, a
 * copied palette, or a grey ramp. GetRGBIndex follows the state the constructor left behind, so
 * both must change together. The source bitmap is kept by pointer, so it must outlive the
 * quantizer. QuantizedPalette runs this path for the imaging component once
 * IEInstallQuantizerConversion has registered it.
 */
#include "formats/image/quantizer/IEQuantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "formats/image/metadata/IEGlobalSettings.h"

namespace {

uint32_t Key(TRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
uint32_t HashOf(uint32_t key) { return (key * 2654435761u) >> 22; }  // 10 bits
// At most 256 colours are stored, so empty slots remain and the probing loops end. It must be a
// power of two for the wrap with kHashSize - 1.
constexpr uint32_t kHashSize = 1024;
constexpr int64_t kSearchCacheMinPixels = int64_t(1) << 20;

// Grey test for the quantizer: palette or pixels with equal channels; other
// formats than palette and 24/32/48-bit colour count as grey.
bool IsGray(const TIEBitmap& bmp) {
  const TIEPixelFormat f = bmp.PixelFormat();
  if (f == ie24RGB) {
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      const uint8_t* p = bmp.GetScanLine(y);
      for (int32_t x = 0; x < bmp.Width(); ++x, p += 3)
        if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
  }
  if (f == ie8p) {
    const auto& pal = bmp.Palette();
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      const uint8_t* p = bmp.GetScanLine(y);
      for (int32_t x = 0; x < bmp.Width(); ++x) {
        const TRGB c = pal[p[x]];
        if (c.r != c.g || c.g != c.b) return false;
      }
    }
    return true;
  }
  return bmp.IsGrayScale(0);
}

}  // namespace

int IEQuantizerSamplingFactor(int64_t pixels, int quality) {
  // Automatic: 150000 pixels give 13 + 2 = 15, so that one pixel in 15 is sampled.
  if (quality == -1) {
    if (pixels < 2000) return 1;
    double v = std::nearbyint(double(pixels - 2000) * 13.0 / 148000.0 + 2.0);
    return int(std::clamp(v, 1.0, 30.0));
  }
  // Quality 100 gives 1 (every pixel), 50 gives 14 + 1 = 15, 0 gives 30.
  return int(std::trunc((100 - quality) / 100.0 * 29.0)) + 1;
}

// ---------------------------------------------------------------------------
// NeuQuant (Dekker 1994), on 32-bit integers.

struct NeuQuant {
  int netsize = 0;
  std::vector<std::array<int32_t, 4>> network;  // b, g, r, index
  std::vector<int32_t> bias, freq, radpower;
  std::array<int32_t, 256> netindex{};
  int samplefac = 1;

  // Falls with the square of the distance: alpha 1024, radius 4 and distance 2 give 1024 * 192 =
  // 196608, three quarters of the 262144 that AlterNeigh divides by. rad must not be 0.
  static int32_t RadPower(int32_t alpha, int32_t rad, int32_t i) {
    return alpha * (((rad * rad - i * i) * 256) / (rad * rad));
  }

  void Init(int n, int sampling) {
    netsize = n;
    samplefac = sampling;
    network.assign(size_t(n), {});
    bias.assign(size_t(n), 0);
    freq.assign(size_t(n), 65536 / n);
    radpower.assign(size_t(std::max(1, n >> 3)), 0);
    // The neurons start as greys spread evenly from black, with 4 fraction bits: of 256 neurons
    // the second is 16, which is 1 in 8 bits.
    for (int i = 0; i < n; ++i) {
      int32_t v = int32_t(i) * 4096 / n;
      network[size_t(i)] = {v, v, v, 0};
    }
  }

  // Returns the neuron with the smallest distance after bias, while the gain in freq and the
  // charge to bias go to the one plainly nearest. The two can differ. Ties go to the lower
  // position.
  int Contest(int32_t b, int32_t g, int32_t r) {
    int32_t bestd = INT32_MAX, bestbiasd = INT32_MAX;
    int bestpos = -1, bestbiaspos = -1;
    for (int i = 0; i < netsize; ++i) {
      const auto& n = network[size_t(i)];
      int32_t dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
      if (dist < bestd) {
        bestd = dist;
        bestpos = i;
      }
      int32_t biasdist = dist - int32_t(uint32_t(bias[size_t(i)]) >> 12);
      if (biasdist < bestbiasd) {
        bestbiasd = biasdist;
        bestbiaspos = i;
      }
      // A share of 1/1024 moves from freq to bias in each round; freq 2048 loses 2 and bias gains
      // 2048. Below 1024 the shift gives 0 and nothing moves.
      int32_t betafreq = freq[size_t(i)] >> 10;
      freq[size_t(i)] -= betafreq;
      bias[size_t(i)] += betafreq << 10;
    }
    freq[size_t(bestpos)] += 64;
    bias[size_t(bestpos)] -= 65536;
    return bestbiaspos;
  }

  // alpha 1024 replaces the neuron by the colour, 512 moves it halfway: from 100 towards 20 it
  // goes to 60.
  void AlterSingle(int32_t alpha, int i, int32_t b, int32_t g, int32_t r) {
    auto& n = network[size_t(i)];
    n[0] -= (n[0] - b) * alpha / 1024;
    n[1] -= (n[1] - g) * alpha / 1024;
    n[2] -= (n[2] - r) * alpha / 1024;
  }

  void AlterNeigh(int rad, int i, int32_t b, int32_t g, int32_t r) {
    // Both limits are exclusive, so neighbours up to rad - 1 places away move and the ends of the
    // network are never passed.
    int lo = std::max(i - rad, -1), hi = std::min(i + rad, netsize);
    int j = i + 1, k = i - 1, m = 1;
    while (j < hi || k > lo) {
      int32_t a = radpower[size_t(m++)];
      if (j < hi) {
        auto& p = network[size_t(j++)];
        p[0] -= (a * (p[0] - b)) / 262144;
        p[1] -= (a * (p[1] - g)) / 262144;
        p[2] -= (a * (p[2] - r)) / 262144;
      }
      if (k > lo) {
        auto& p = network[size_t(k--)];
        p[0] -= (a * (p[0] - b)) / 262144;
        p[1] -= (a * (p[1] - g)) / 262144;
        p[2] -= (a * (p[2] - r)) / 262144;
      }
    }
  }

  void Learn(const TIEBitmap& bmp) {
    const int64_t width = bmp.Width(), height = bmp.Height();
    const int64_t pixels = width * height;
    const int64_t lengthcount = pixels * 3;
    const int32_t alphadec = 30 + (samplefac - 1) / 3;
    const int64_t samplepixels = lengthcount / (3 * int64_t(samplefac));
    // Alpha and radius shrink about 100 times during the training. Images with fewer than 100
    // samples need the 1, as s % delta would divide by zero.
    int64_t delta = std::max<int64_t>(1, samplepixels / 100);
    int32_t alpha = 1024;
    // In units of 1/64 so that it can shrink slowly: 256 neurons start with 2048, a radius of 32.
    int32_t radius = (netsize >> 3) * 64;
    int32_t rad = radius >> 6;
    if (rad <= 1) rad = 0;
    for (int32_t i = 0; i < rad; ++i) radpower[size_t(i)] = RadPower(alpha, rad, i);

    int64_t step;
    // A prime step that does not divide the pixel count visits each pixel once before any comes
    // again. 998 pixels are 2 * 499, so they take 491.
    if (lengthcount % 499 != 0) step = 499;
    else if (lengthcount % 491 != 0) step = 491;
    else if (lengthcount % 487 != 0) step = 487;
    else step = 503;

    int64_t pos = 0;
    for (int64_t s = 1; s <= samplepixels; ++s) {
      const int32_t y = int32_t((pos / width) % height), x = int32_t((pos % width) % width);
      const uint8_t* p = bmp.GetScanLine(y) + 3 * x;
      const int32_t b = int32_t(p[0]) << 4, g = int32_t(p[1]) << 4, r = int32_t(p[2]) << 4;
      int j = Contest(b, g, r);
      AlterSingle(alpha, j, b, g, r);
      if (rad) AlterNeigh(rad, j, b, g, r);
      pos += step;
      if (pos >= pixels) pos -= pixels;
      if (s % delta == 0) {
        alpha -= alpha / alphadec;
        radius -= radius / 30;
        rad = radius >> 6;
        if (rad <= 1) rad = 0;
        for (int32_t i = 0; i < rad; ++i) radpower[size_t(i)] = RadPower(alpha, rad, i);
      }
    }
  }

  void Unbias() {
    for (int i = 0; i < netsize; ++i) {
      auto& n = network[size_t(i)];
      for (int c = 0; c < 3; ++c) {
        uint32_t v = uint32_t(n[size_t(c)] + 8) >> 4;
        n[size_t(c)] = int32_t(std::min<uint32_t>(v, 255));
      }
      // Remembers the palette position, since BuildIndex sorts the neurons afterwards.
      n[3] = i;
    }
  }

  // A selection sort by green. For greens 10, 10, 10, 40 netindex is 0 up to 9, then 1 at 10 (the
  // middle of the run), and 3 from 11 on. Needs the 8-bit values left by Unbias, as green is used
  // as an index.
  void BuildIndex() {
    int32_t previouscol = 0, startpos = 0;
    for (int i = 0; i < netsize; ++i) {
      int smallpos = i;
      int32_t smallval = network[size_t(i)][1];
      for (int j = i + 1; j < netsize; ++j)
        if (network[size_t(j)][1] < smallval) {
          smallpos = j;
          smallval = network[size_t(j)][1];
        }
      if (i != smallpos) std::swap(network[size_t(i)], network[size_t(smallpos)]);
      if (smallval != previouscol) {
        netindex[size_t(previouscol)] = (startpos + i) >> 1;
        for (int32_t j = previouscol + 1; j < smallval; ++j) netindex[size_t(j)] = i;
        previouscol = smallval;
        startpos = i;
      }
    }
    netindex[size_t(previouscol)] = (startpos + netsize - 1) >> 1;
    for (int32_t j = previouscol + 1; j < 256; ++j) netindex[size_t(j)] = netsize - 1;
  }

  // Walks outwards from the start in both directions and gives up a side once its green distance
  // alone is no better than the best sum. 1000 lies above the largest possible sum, 3 * 255 = 765,
  // so the first neuron looked at is taken.
  int Search(int32_t b, int32_t g, int32_t r) const {
    int32_t bestd = 1000;
    int best = -1;
    // Takes the neuron when it is nearer than the best so far; greenDist is
    // its distance in green, the sort key.
    auto consider = [&](const auto& p, int32_t greenDist) {
      int32_t dist = std::abs(greenDist) + std::abs(p[0] - b);
      if (dist < bestd) {
        dist += std::abs(p[2] - r);
        if (dist < bestd) {
          bestd = dist;
          best = p[3];
        }
      }
    };
    int i = netindex[size_t(g)], j = i - 1;
    while (i < netsize || j >= 0) {
      if (i < netsize) {
        const auto& p = network[size_t(i)];
        int32_t dist = p[1] - g;
        if (dist >= bestd) {
          i = netsize;
        } else {
          ++i;
          consider(p, dist);
        }
      }
      if (j >= 0) {
        const auto& p = network[size_t(j)];
        int32_t dist = g - p[1];
        if (dist >= bestd) {
          j = -1;
        } else {
          --j;
          consider(p, dist);
        }
      }
    }
    return best;
  }
};

// ---------------------------------------------------------------------------
// Variance-based box splitting on a 5-bit-per-channel histogram.

namespace {

// A cut must bring the summed variance of both halves below this, or Split refuses it.
constexpr double kNoCut = 17523.6;

struct Box {
  double variance = 0;
  std::array<double, 3> mean{};  // red, green, blue in 5-bit units
  int64_t count = 0;
  std::array<std::array<int64_t, 32>, 3> hist{};  // marginals: red, green, blue
  // lo is inside the box, hi is one past its last bin.
  std::array<int, 3> lo{0, 0, 0}, hi{32, 32, 32};
};

int Cell(int r, int g, int b) { return r << 10 | g << 5 | b; }

}  // namespace

// Starts with one box around all colours and keeps splitting the box with the largest variance.
// Each box becomes one palette entry, and lookup leads from a histogram cell to its box.
struct BoxSplit {
  std::vector<int64_t> histogram = std::vector<int64_t>(32768, 0);
  std::vector<Box> boxes;
  std::vector<uint8_t> lookup = std::vector<uint8_t>(32768, 0);
  int64_t pixels = 0;
  int ncol = 0;

  void Stats(Box& box) const {
    if (box.count == 0) {
      box.variance = 0;
      return;
    }
    double var = 0;
    for (int c = 0; c < 3; ++c) {
      double sum = 0, sum2 = 0;
      for (int v = box.lo[size_t(c)]; v < box.hi[size_t(c)]; ++v) {
        double h = double(box.hist[size_t(c)][size_t(v)]);
        sum += v * h;
        sum2 += double(v) * v * h;
      }
      double mean = sum / double(box.count);
      box.mean[size_t(c)] = mean;
      var += sum2 - mean * mean * double(box.count);
    }
    // Divided by the pixels of the image, not of the box, so that large boxes weigh more: in a
    // 4-pixel image a box with reds 1 and 3 has (10 - 8) / 4 = 0.5.
    box.variance = var / double(pixels);
  }

  // Rebuilds the marginals of a box from the 3-D histogram over its bounds.
  void Marginals(Box& box) const {
    for (auto& h : box.hist) h.fill(0);
    for (int r = box.lo[0]; r < box.hi[0]; ++r)
      for (int g = box.lo[1]; g < box.hi[1]; ++g)
        for (int b = box.lo[2]; b < box.hi[2]; ++b) {
          int64_t n = histogram[size_t(Cell(r, g, b))];
          if (!n) continue;
          box.hist[0][size_t(r)] += n;
          box.hist[1][size_t(g)] += n;
          box.hist[2][size_t(b)] += n;
        }
  }

  static void Shrink(Box& box) {
    for (int c = 0; c < 3; ++c) {
      const auto& h = box.hist[size_t(c)];
      int lo = box.lo[size_t(c)], hi = box.hi[size_t(c)] - 1;
      while (lo < hi && h[size_t(lo)] == 0) ++lo;
      while (hi > lo && h[size_t(hi)] == 0) --hi;
      box.lo[size_t(c)] = lo;
      box.hi[size_t(c)] = hi + 1;
    }
  }

  // The best cut along a channel: the last bin of the lower half, or -1.
  static int BestCut(const Box& box, int c, int64_t& lowerCount) {
    const int lo = box.lo[size_t(c)], hi = box.hi[size_t(c)];
    if (hi == lo + 1) return -1;
    const double mu = box.mean[size_t(c)];
    // Cuts are tried only around the mean: bounds 0 and 32 with mean 10 give bins 5 to 21.
    const int first = int(std::nearbyint((lo + mu) * 0.5));
    const int last = std::min(int(std::nearbyint((hi + mu) * 0.5)), hi - 1);
    int64_t below = 0;
    for (int v = lo; v < first; ++v) below += box.hist[size_t(c)][size_t(v)];
    double s = 0, best = -1;
    int cut = -1;
    for (int v = std::max(first, lo); v <= last; ++v) {
      const int64_t h = box.hist[size_t(c)][size_t(v)];
      below += h;
      // With all pixels below the cut, the upper half would be empty and the score would divide by
      // zero.
      if (below == box.count) break;
      s += double(h) * v / double(box.count);
      double score = double(below) / double(box.count - below) * (mu - s) * (mu - s);
      if (score > best) {
        best = score;
        cut = v;
        lowerCount = below;
      }
    }
    return cut;
  }

  bool MakeHalves(const Box& parent, int c, int v, int64_t lowerCount, Box& lower, Box& upper) const {
    if (lowerCount <= 0 || lowerCount >= parent.count) return false;
    lower = parent;
    upper = parent;
    lower.count = lowerCount;
    lower.hi[size_t(c)] = v + 1;
    upper.count = parent.count - lowerCount;
    upper.lo[size_t(c)] = v + 1;
    Marginals(lower);
    // The upper marginals are the parent's less the lower's, which saves a second walk through the
    // histogram. Shrink and Stats depend on them, so they come last.
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < 32; ++i) upper.hist[size_t(ch)][size_t(i)] -= lower.hist[size_t(ch)][size_t(i)];
    Shrink(lower);
    Shrink(upper);
    Stats(lower);
    Stats(upper);
    return true;
  }

  bool Split(size_t index) {
    const Box parent = boxes[index];
    double bestScore = kNoCut;
    int bestChannel = -1;
    Box bestLower, bestUpper;
    for (int c = 0; c < 3; ++c) {
      int64_t lowerCount = 0;
      int v = BestCut(parent, c, lowerCount);
      Box lower, upper;
      double score = kNoCut;
      if (v >= 0 && MakeHalves(parent, c, v, lowerCount, lower, upper)) score = lower.variance + upper.variance;
      if (score < bestScore) {
        bestScore = score;
        bestChannel = c;
        bestLower = lower;
        bestUpper = upper;
      }
    }
    if (bestChannel < 0) return false;
    boxes[index] = bestLower;
    boxes.push_back(bestUpper);
    return true;
  }

  void Build(const TIEBitmap& bmp, TRGB* colorMap, int n) {
    ncol = n;
    pixels = int64_t(bmp.Width()) * bmp.Height();
    Box first;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      const uint8_t* p = bmp.GetScanLine(y);
      for (int32_t x = 0; x < bmp.Width(); ++x, p += 3) {
        const int r = p[2] >> 3, g = p[1] >> 3, b = p[0] >> 3;
        ++histogram[size_t(Cell(r, g, b))];
        ++first.hist[0][size_t(r)];
        ++first.hist[1][size_t(g)];
        ++first.hist[2][size_t(b)];
      }
    }
    first.count = pixels;
    Stats(first);
    boxes.push_back(first);
    while (int(boxes.size()) < ncol) {
      size_t pick = 0;
      for (size_t i = 1; i < boxes.size(); ++i)
        if (boxes[i].variance > boxes[pick].variance) pick = i;
      // No spread is left in any box, so there can be fewer boxes than n; the colour map entries
      // behind them are not written.
      if (!(boxes[pick].variance > 0)) break;
      // Keeps a box that cannot be cut from being picked again, which would loop for ever.
      if (!Split(pick)) boxes[pick].variance = 0;
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& box = boxes[i];
      // Back to 8 bits: a mean of 30.6 becomes 31 * 8 = 248, the highest value possible.
      auto q = [&](int c) { return uint8_t(int(std::nearbyint(box.mean[size_t(c)])) * 8); };
      colorMap[i] = CreateRGB(q(0), q(1), q(2));
      for (int r = box.lo[0]; r < box.hi[0]; ++r)
        for (int g = box.lo[1]; g < box.hi[1]; ++g)
          for (int b = box.lo[2]; b < box.hi[2]; ++b) lookup[size_t(Cell(r, g, b))] = uint8_t(i);
    }
  }
};

struct TIEQuantizer::Reduction {
  NeuQuant neuquant;
  BoxSplit boxes;
};

// ---------------------------------------------------------------------------

TIEQuantizer::TIEQuantizer(const TIEBitmap& srcBitmap, TRGB* colorMap, int nCol) {
  nCol = std::clamp(nCol, 1, 256);
  fSrcBmp = &srcBitmap;
  fNCol = nCol;
  fFoundColors = nCol;
  fGrayScale = IsGray(srcBitmap);
  const TIEGlobalSettings& settings = IEGlobalSettings();
  if (!fGrayScale && srcBitmap.PixelFormat() == ie24RGB) {
    // An exact list needs no reduction, so fQT stays empty and the hash table alone marks this
    // case.
    if (BuildExactList(srcBitmap, colorMap)) return;
    const int algorithm = settings.ColorReductionAlgorithm;
    // By default, box splitting serves fewer than 128 colours and the network the rest.
    if (algorithm == -1) fMethod = nCol < 128 ? 1 : 0;
    else fMethod = algorithm == 1 ? 1 : 0;
    fQT = std::make_unique<Reduction>();
    if (fMethod == 0) {
      NeuQuant& nq = fQT->neuquant;
      nq.Init(nCol, IEQuantizerSamplingFactor(int64_t(srcBitmap.Width()) * srcBitmap.Height(),
                                              settings.ColorReductionQuality));
      nq.Learn(srcBitmap);
      nq.Unbias();
      // Copied between Unbias and BuildIndex: the values are 8-bit by then and the order is still
      // the one n[3] records.
      for (int i = 0; i < nCol; ++i) {
        const auto& n = nq.network[size_t(i)];
        colorMap[i] = TRGB{uint8_t(n[0]), uint8_t(n[1]), uint8_t(n[2])};
      }
      nq.BuildIndex();
      // Large images ask for many colours again; the zero pages of calloc
      // cost only what is touched.
      if (int64_t(srcBitmap.Width()) * srcBitmap.Height() >= kSearchCacheMinPixels)
        fSearchCache.reset(static_cast<uint16_t*>(std::calloc(size_t(1) << 24, sizeof(uint16_t))));
    } else {
      fQT->boxes.Build(srcBitmap, colorMap, nCol);
    }
    return;
  }
  if (srcBitmap.PixelFormat() == ie8p) {
    for (int i = 0; i < nCol; ++i) colorMap[i] = srcBitmap.GetPalette(i);
  } else if (fGrayScale) {
    for (int i = 0; i < nCol; ++i) {
      // 4 colours give 0, 64, 128 and 192, the ramp that GetRGBIndex assumes.
      uint8_t v = uint8_t(std::trunc(256.0 / nCol * i));
      colorMap[i] = CreateRGB(v, v, v);
    }
  }
}

TIEQuantizer::~TIEQuantizer() = default;

void TIEQuantizer::FreeDeleter::operator()(void* p) const { std::free(p); }

bool TIEQuantizer::BuildExactList(const TIEBitmap& bmp, TRGB* colorMap) {
  fSQHash.assign(kHashSize, -1);
  fSQ.clear();
  for (int32_t y = 0; y < bmp.Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(bmp.GetScanLine(y));
    for (int32_t x = 0; x < bmp.Width(); ++x) {
      const TRGB c = p[x];
      if (!fSQ.empty() && c == fSQ.back()) continue;
      if (ExactIndex(c) >= 0) continue;
      // One colour too many. Both lists are emptied, as GetRGBIndex takes a filled fSQHash for an
      // exact palette.
      if (int(fSQ.size()) + 1 > fFoundColors) {
        fSQ.clear();
        fSQHash.clear();
        return false;
      }
      uint32_t h = HashOf(Key(c));
      while (fSQHash[h] >= 0) h = (h + 1) & (kHashSize - 1);
      fSQHash[h] = int32_t(fSQ.size());
      fSQ.push_back(c);
    }
  }
  std::copy(fSQ.begin(), fSQ.end(), colorMap);
  fFoundColors = int(fSQ.size());
  return true;
}

int TIEQuantizer::ExactIndex(TRGB colour) const {
  uint32_t h = HashOf(Key(colour));
  // Linear probing, as in BuildExactList; an empty slot proves that the colour is not listed.
  while (fSQHash[h] >= 0) {
    if (fSQ[size_t(fSQHash[h])] == colour) return fSQHash[h];
    h = (h + 1) & (kHashSize - 1);
  }
  return -1;
}

int TIEQuantizer::GetRGBIndex(TRGB colour) const {
  if (!fSQHash.empty()) {
    int i = ExactIndex(colour);
    // A colour the image does not hold (a background) takes the nearest one.
    return i >= 0 ? i : GetSimilColor(fSQ.data(), int(fSQ.size()), colour);
  }
  // Integer counterpart of the ramp: of 4 greys, 200 * 4 / 256 = 3.
  if (fGrayScale) return colour.r * fFoundColors / 256;
  if (fQT) {
    if (fMethod == 0) {
      // Also the way taken when calloc returned null, so the cache is only a matter of speed.
      if (!fSearchCache) return std::max(0, fQT->neuquant.Search(colour.b, colour.g, colour.r));
      uint16_t& slot = fSearchCache[Key(colour)];
      // Slots hold the index plus 1, so that the zero from calloc means not searched yet.
      if (!slot) slot = uint16_t(std::max(0, fQT->neuquant.Search(colour.b, colour.g, colour.r)) + 1);
      return slot - 1;
    }
    return fQT->boxes.lookup[size_t(Cell(colour.r >> 3, colour.g >> 3, colour.b >> 3))];
  }
  if (fSrcBmp->PixelFormat() == ie8p) {
    const auto& pal = fSrcBmp->Palette();
    for (int i = 0; i < 256; ++i)
      if (pal[size_t(i)] == colour) return i;
    return GetSimilColor(pal.data(), 256, colour);
  }
  return 0;
}

namespace {

bool QuantizedPalette(const TIEBitmap& source, TIEBitmap& target) {
  const TIEBitmap* colour = &source;
  TIEBitmap copy;
  if (source.PixelFormat() != ie24RGB) {
    copy = source;
    copy.SetPixelFormat(ie24RGB);
    colour = &copy;
  }
  if (colour->Width() != target.Width() || colour->Height() != target.Height()) return false;
  std::array<TRGB, 256> palette{};
  TIEQuantizer quantizer(*colour, palette.data(), 256);
  // Only an exact list has a smaller count; otherwise all 256 entries are reported as used.
  const int used = quantizer.Method() == -1 && !quantizer.GrayScale() ? quantizer.FoundColors() : 256;
  for (int i = 0; i < 256; ++i) target.SetPalette(i, palette[size_t(i)]);
  target.SetPaletteUsed(used);
  for (int32_t y = 0; y < colour->Height(); ++y) {
    const TRGB* in = reinterpret_cast<const TRGB*>(colour->GetScanLine(y));
    uint8_t* out = target.GetScanLine(y);
    for (int32_t x = 0; x < colour->Width(); ++x) out[x] = uint8_t(std::clamp(quantizer.GetRGBIndex(in[x]), 0, 255));
  }
  return true;
}

}  // namespace

void IEInstallQuantizerConversion() { IESetPaletteConversion(QuantizedPalette); }
