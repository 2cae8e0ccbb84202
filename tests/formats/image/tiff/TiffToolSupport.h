// What the TIFF tests share: skipping when a tool is missing, tiffdump's
// listing parsed, and a bitmap written as a TIFF page.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "formats/image/tiff/TIFF.h"
#include "support/ExternalTools.h"

namespace tiff_test {

// Writes the bitmap as a TIFF page into out (after the pages it holds when
// append); the page count the writer reports, 0 when it refused.
inline int32_t WritePage(TStream& out, const TIEBitmap& bitmap, TIOParams& params, bool append = false) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  return TIFFWriteStream(out, append, &bitmap, params, progress);
}

inline bool HaveAll(std::initializer_list<const char*> tools, std::string& missing) {
  for (const char* t : tools)
    if (!ktv_test::HaveTool(t)) {
      missing = t;
      return false;
    }
  return true;
}

#define REQUIRE_TOOLS(...)                                                                \
  do {                                                                                    \
    std::string missing;                                                                  \
    if (!tiff_test::HaveAll({__VA_ARGS__}, missing)) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

// One tag line of tiffdump: code, type, count, the first value and every
// value as printed.
struct DumpTag {
  int tag, type;
  uint64_t count;
  std::string first, values;
};

struct DumpDirectory {
  uint64_t offset = 0;
  std::vector<DumpTag> tags;

  const DumpTag* Find(int tag) const {
    for (const DumpTag& t : tags)
      if (t.tag == tag) return &t;
    return nullptr;
  }
};

// Known tags print as "Name (code)", others as "code (0xhex)".
inline std::vector<DumpDirectory> ParseTiffdump(const std::string& text) {
  std::vector<DumpDirectory> dirs;
  static const std::regex kDir(R"(^Directory \d+: offset (\d+))");
  static const std::regex kTag(R"(^(?:\S+ \((\d+)\)|(\d+) \(0x[0-9a-fA-F]+\)) [A-Z0-9]+ \((\d+)\) (\d+)<(.*)>)");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kDir)) {
      dirs.emplace_back();
      dirs.back().offset = std::stoull(m[1]);
    } else if (!dirs.empty() && std::regex_search(line, m, kTag)) {
      const std::string values = m[5];
      const int tag = std::stoi(m[1].matched ? m[1].str() : m[2].str());
      dirs.back().tags.push_back(
          {tag, std::stoi(m[3]), std::stoull(m[4]), values.substr(0, values.find(' ')), values});
    }
  }
  return dirs;
}

inline std::vector<DumpDirectory> Tiffdump(const std::string& file) {
  return ParseTiffdump(ktv_test::CommandOutput("tiffdump '" + file + "' 2>/dev/null"));
}

}  // namespace tiff_test
