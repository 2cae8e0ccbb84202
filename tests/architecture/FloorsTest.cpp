// The floors of the source tree (docs/architecture.md): a file includes
// only its own floor and the floors below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Floor {
  const char* prefix;  // a folder below source/, with its "/"
  int level;
};

// Longest prefix first where two overlap.
const Floor kFloors[] = {
    {"platform/", 0},   {"formats/common/", 0}, {"components/", 1}, {"formats/", 2},
    {"core/", 3},       {"regext/", 3},         {"viewers/", 4},    {"archive/", 5},
    {"app/", 6},        {"assoc/", 6},          {"shellext/", 6},
};

// The first match in table order wins, so "formats/common/x.h" gets 0 only because that entry
// stands before "formats/", which would give 2. A path that matches no prefix gets -1.
int LevelOf(const std::string& path) {
  for (const Floor& floor : kFloors)
    if (path.rfind(floor.prefix, 0) == 0) return floor.level;
  return -1;
}

// The path of a line `#include "path"`; empty for any other line.
std::string IncludedPath(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return {};
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return {};
  const size_t open = line.find('"', at + 7);
  // An unmatched opening quote is passed on as npos; searching from npos + 1 would wrap to 0 and
  // start again at the line's head.
  const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  // Only blanks may stand between the word and the quote, so `#include <a> // "b"` yields nothing.
  if (close == std::string::npos || line.find_first_not_of(" \t", at + 7) != open) return {};
  return line.substr(open + 1, close - open - 1);
}

TEST(Floors, EveryIncludePointsToTheSameFloorOrBelow) {
  // Two components are stripped, and a trailing slash on the macro would count as one of them.
  const fs::path source = fs::path(KTV_TEST_DATA).parent_path().parent_path() / "source";
  ASSERT_TRUE(fs::is_directory(source)) << source;
  std::vector<std::string> upward;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".inc")) continue;
    const std::string file = fs::relative(entry.path(), source).generic_string();
    const int level = LevelOf(file);
    // A new top folder under source/ stops the test here until kFloors lists it.
    ASSERT_GE(level, 0) << file << " lies in no floor";
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string target = IncludedPath(line);
      // A target without a known prefix has level -1 and is never above the file, so such includes
      // pass.
      if (!target.empty() && LevelOf(target) > level) upward.push_back(file + " includes " + target);
    }
  }
  // Keeps a walk that finds next to nothing from passing as a tree without upward includes.
  EXPECT_GT(files, 100);
  EXPECT_TRUE(upward.empty()) << [&] {
    std::string all;
    for (const std::string& line : upward) all += line + "\n";
    return all;
  }();
}

}  // namespace
