// What the reader tests share: running the independent tools, their
// decodes as RGBA rows, and the count of pixels that differ from ours.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "formats/picture/PictureGraphic.h"
#include "support/ExternalTools.h"

namespace picture_test {

inline bool RunTool(const std::string& command) {
  return ktv_test::RunShell("{ " + command + "; } >/dev/null 2>&1") == 0;
}

#define REQUIRE_TOOLS(...)                                \
  for (const char* tool : {__VA_ARGS__})                  \
    if (!ktv_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";

// A decode as 16-bit RGBA samples (little-endian words, top row first).
struct TReference {
  int Width = 0, Height = 0;
  std::vector<uint16_t> Samples;
  bool Empty() const { return Samples.empty(); }
};

// ImageMagick's decode of file (a frame or coder prefix may be part of it).
inline TReference MagickRGBA(const ktv_test::ScratchDir& dir, const std::string& file) {
  const std::string raw = dir / "reference.rgba";
  std::remove(raw.c_str());
  TReference r;
  const std::string size =
      ktv_test::CommandOutput("identify -format '%w %h\\n' '" + file + "' 2>/dev/null | head -n 1");
  if (std::sscanf(size.c_str(), "%d %d", &r.Width, &r.Height) != 2) return {};
  if (!RunTool("convert '" + file + "' -depth 16 -endian LSB RGBA:'" + raw + "'")) return {};
  const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(raw);
  if (bytes.size() != size_t(r.Width) * r.Height * 8) return {};
  r.Samples.resize(bytes.size() / 2);
  for (size_t i = 0; i < r.Samples.size(); ++i) r.Samples[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return r;
}

// A netpbm decode (PAM or PNM on the command's standard output).
inline TReference NetpbmRGBA(const ktv_test::ScratchDir& dir, const std::string& command) {
  const std::string pnm = dir / "reference.pnm";
  std::remove(pnm.c_str());
  if (!RunTool(command + " > '" + pnm + "'")) return {};
  return MagickRGBA(dir, pnm);
}

// Writes into dir Targa files of 15 and 16 bits, raw and run-length coded,
// bottom or top row first (p15, p16, r16, r15t), and one with a 16-bit
// colour map starting at entry 4 (m16).
inline bool MakeTargaFiles(const ktv_test::ScratchDir& dir) {
  static const char script[] = R"(
import struct, sys
w, h = 37, 23
def px(x, y): return ((x * 7) & 31) << 10 | ((y * 3) & 31) << 5 | ((x + y) & 31) | (0x8000 if (x ^ y) & 1 else 0)
def rle(row):
    out, i = b'', 0
    while i < len(row):
        j = i
        while j + 1 < len(row) and row[j + 1] == row[i] and j - i < 127: j += 1
        if j > i: out += bytes([128 + j - i]) + struct.pack('<H', row[i]); i = j + 1
        else: out += bytes([0]) + struct.pack('<H', row[i]); i += 1
    return out
for name, kind, bits, desc in [('p15.tga', 2, 15, 0), ('p16.tga', 2, 16, 0x20), ('r16.tga', 10, 16, 0), ('r15t.tga', 10, 15, 0x20)]:
    rows = [[px(x, y) for x in range(w)] for y in range(h)]
    data = b''.join(rle(r) if kind == 10 else struct.pack('<%dH' % w, *r) for r in rows)
    open(name, 'wb').write(struct.pack('<BBBHHBHHHHBB', 3, 0, kind, 0, 0, 0, 0, 0, w, h, bits, desc) + b'abc' + data)
cmap = b''.join(struct.pack('<H', (i * 3 & 31) << 10 | (i * 5 & 31) << 5 | (i * 7 & 31)) for i in range(12))
data = bytes((x + y) % 12 + 4 for y in range(h) for x in range(w))
open('m16.tga', 'wb').write(struct.pack('<BBBHHBHHHHBB', 0, 1, 1, 4, 12, 16, 0, 0, w, h, 8, 0) + cmap + data)
)";
  ktv_test::WriteFileBytes(dir / "make.py", std::vector<uint8_t>(script, script + sizeof script - 1));
  return RunTool("cd '" + dir.Path() + "' && /usr/bin/python3 make.py");
}

// 16 bits to 8 as the colour manager narrows them, or by their high byte.
inline uint8_t NarrowScaled(uint16_t v) { return uint8_t(uint32_t(v) * 255 / 65535); }
inline uint8_t NarrowHigh(uint16_t v) { return uint8_t(v >> 8); }

// Pixels of ours that differ from the reference in the channels compared
// (bit 0 red .. bit 3 alpha); -1 when the sizes differ.
inline int64_t DifferingPixels(const QImage& decoded, const TReference& reference, unsigned channels = 15,
                               uint8_t (*narrow)(uint16_t) = NarrowScaled, int tolerance = 0) {
  const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
  if (rgba.width() != reference.Width || rgba.height() != reference.Height || reference.Empty()) return -1;
  int64_t differing = 0;
  for (int y = 0; y < rgba.height(); ++y) {
    const uint8_t* ours = rgba.constScanLine(y);
    const uint16_t* theirs = reference.Samples.data() + size_t(y) * rgba.width() * 4;
    for (int x = 0; x < rgba.width() * 4; x += 4) {
      bool same = true;
      for (int c = 0; c < 4; ++c)
        if (channels & (1u << c)) same = same && std::abs(ours[x + c] - narrow(theirs[x + c])) <= tolerance;
      differing += same ? 0 : 1;
    }
  }
  return differing;
}

// The reader's failure text for a file, or "" when it loads.
template <class Reader>
std::string LoadFailure(const std::vector<uint8_t>& bytes) {
  Reader reader;
  try {
    reader.LoadFromMemory(bytes.data(), int64_t(bytes.size()), 0);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace picture_test

namespace picture_test {

// Every step-th prefix of a good file, and the file with that byte flipped:
// each gives a message or a picture, never a fault (the sanitizers watch).
template <class Reader>
void LoadDamagedForms(const std::vector<uint8_t>& good, size_t step, uint8_t flip) {
  for (size_t n = 0; n < good.size(); n += step) {
    LoadFailure<Reader>(std::vector<uint8_t>(good.begin(), good.begin() + int64_t(n)));
    std::vector<uint8_t> flipped = good;
    flipped[n] ^= flip;
    LoadFailure<Reader>(flipped);
  }
}

}  // namespace picture_test
