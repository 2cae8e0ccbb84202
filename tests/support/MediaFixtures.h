// Small media files made with ffmpeg for the player's tests: a clip with
// video and sound, a WAV file, and what ffprobe says of a file.
#pragma once

#include "ExternalTools.h"

#include <cstdlib>
#include <string>

namespace ktv_test {

inline bool HaveMediaTools() { return HaveTool("ffmpeg") && HaveTool("ffprobe"); }

// A test pattern of the given length and size at 25 frames a second, with a
// sine tone; false when ffmpeg failed.
inline bool MakeClip(const std::string& path, int seconds, int width = 320, int height = 240) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string length = std::to_string(seconds);
  return RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=" + length +
                  ":size=" + size + ":rate=25 -f lavfi -i sine=duration=" + length +
                  " -shortest -pix_fmt yuv420p '" + path + "'") == 0;
}

inline bool MakeWave(const std::string& path, double seconds) {
  return RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                  std::to_string(seconds) + " '" + path + "'") == 0;
}

// The container's duration in microseconds as ffprobe reports it; -1 when
// it reports none.
inline long long ProbedDuration(const std::string& path) {
  const std::string out = CommandOutput(
      "ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 '" + path +
      "'");
  if (out.empty()) return -1;
  return static_cast<long long>(std::strtod(out.c_str(), nullptr) * 1e6 + 0.5);
}

}  // namespace ktv_test
