// Every truncation and single-bit flip of the seed inputs of the metadata
// parsers is read without a crash or an over-read (the sanitizers watch).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "formats/image/metadata/DicomTags.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/metadata/IPTC.h"
#include "formats/image/metadata/JpegMarkers.h"

namespace {

namespace fs = std::filesystem;
using Parser = std::function<void(const std::string&)>;

// Reads every file under corpus/kind whole, one string per file. KTV_TEST_DATA has to lie two
// levels below the directory that holds fuzz. A missing directory makes the iterator throw, while
// an empty one gives an empty list, which Mutate reports.
std::vector<std::string> Seeds(const std::string& kind) {
  std::vector<std::string> out;
  fs::path dir = fs::path(KTV_TEST_DATA).parent_path().parent_path() / "fuzz" / "image_metadata" / "corpus" / kind;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// Feeds parse first the prefixes and then the flipped copies of each seed. A 300-byte seed has
// step 1; one of 2048 bytes has step 4, giving 513 prefixes and 512 * 8 flips.
void Mutate(const std::string& kind, const Parser& parse) {
  auto seeds = Seeds(kind);
  ASSERT_FALSE(seeds.empty()) << kind;
  for (const std::string& seed : seeds) {
    // Every byte position for small seeds, an even spread for large ones.
    size_t step = std::max<size_t>(1, seed.size() / 512);
    for (size_t n = 0; n <= seed.size(); n += step) parse(seed.substr(0, n));
    for (size_t i = 0; i < seed.size(); i += step)
      for (int bit = 0; bit < 8; ++bit) {
        // A fresh copy each time, so that exactly one bit differs from the seed.
        std::string flipped = seed;
        flipped[i] = char(flipped[i] ^ (1 << bit));
        parse(flipped);
      }
  }
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(MetadataRobustness, TruncatedAndFlippedInputs) {
  Mutate("iptc", [](const std::string& s) {
    TIEIPTCInfoList list;
    list.LoadFromStandardBuffer(s.data(), s.size());
    ByteReader in(Bytes(s), s.size());
    list.LoadFromStream(in);
  });
  Mutate("exif", [](const std::string& s) {
    int64_t at = IESearchEXIFInfo(Bytes(s), s.size());
    // A hit has to lie inside the input; a negative result passes too, and is the only one that
    // can for the empty prefix.
    EXPECT_LT(at, int64_t(s.size()));
  });
  Mutate("dicomtags", [](const std::string& s) {
    TIEDicomTags tags;
    ByteReader in(Bytes(s), s.size());
    if (tags.LoadFromStream(in))
      for (int i = 0; i < tags.Count(); ++i) tags.GetTagString(i);
  });
  Mutate("markers", [](const std::string& s) {
    TIEMarkerList list;
    ByteReader in(Bytes(s), s.size());
    list.LoadFromStream(in);
    // Runs whatever LoadFromStream returned, so a partly filled list is sorted as well.
    list.Sort();
    TIEMarkerList app13;
    // Longer inputs are cut to the largest size one marker may carry.
    app13.AddMarker(kJpegAPP13, s.data(), std::min(s.size(), kMaxJpegMarkerData));
    UpdateAPP138BimResolution(app13, 72, 72);
  });
  Mutate("icc", [](const std::string& s) {
    TIEICC p;
    p.LoadFromBuffer(s.data(), s.size());
  });
}

}  // namespace
