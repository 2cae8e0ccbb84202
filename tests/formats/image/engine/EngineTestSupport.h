// Fixtures the image engine tests build in memory and on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Takes ints so that character literals and values such as 0x89 can share one list; each is cut to
// its low eight bits.
inline Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Only ever grows the data, with zeros; longer input comes back untouched.
inline Bytes Pad(Bytes a, size_t size) {
  if (a.size() < size) a.resize(size, 0);
  return a;
}

// A little-endian TIFF header and one directory with width and length.
inline Bytes TinyTiff(uint16_t width = 10, uint16_t height = 10, const char* magic = "*\0") {
  // The directory offset 8 points just behind the header, where the entry count 2 stands.
  Bytes t = B({'I', 'I', magic[0], magic[1], 8, 0, 0, 0, 2, 0});
  auto entry = [&](uint16_t tag, uint16_t value) {
    // Twelve bytes an entry: tag, type 3 (SHORT), count 1, then the value in the low half of its
    // four-byte field.
    Bytes e = B({tag & 0xFF, tag >> 8, 3, 0, 1, 0, 0, 0, value & 0xFF, value >> 8, 0, 0});
    t.insert(t.end(), e.begin(), e.end());
  };
  entry(256, width);
  entry(257, height);
  // A zero offset ends the directory chain, for 38 bytes in all.
  return Cat(t, B({0, 0, 0, 0}));
}

// A fresh folder removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "imgengine-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name, const Bytes& content) const {
    const std::string p = Path(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    return p;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Root() const { return path_; }

 private:
  std::string path_;
};

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
