// The download of a web address into memory for the engine's URL loads,
// over Qt Network: http and https only, through the proxy of the global
// settings, stopped when the abort flag is set. Needs a Qt application
// object (the call runs its own event loop until the transfer ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Largest download taken into memory.
inline constexpr int64_t kIEMaxDownloadBytes = int64_t(1) << 30;

struct TIEDownload {
  std::vector<uint8_t> Bytes;
  std::string Path;   // the address's path, for a type by extension
  std::string Error;  // why it failed
};

// False with Error set when the address is not http or https, the transfer
// fails or is aborted, or the data is larger than kIEMaxDownloadBytes.
bool IEGetFromURL(const std::string& url, TIEDownload& download, const std::atomic<bool>& aborting,
                  const std::function<void(int32_t percent)>& progress);
