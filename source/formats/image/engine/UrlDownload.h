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

// The proxy of the global settings, for the transfer.
struct TIEDownloadProxy {
  std::string Address;  // "host:port" or "http://host:port"; empty for none
  std::string User;
  std::string Password;
};

// The transfer is the module ktv_urldownload.so (UrlDownloadModule.cpp),
// beside the engine's code, loaded on the first download: Qt Network and
// its libraries load only then.
inline constexpr char kIEDownloadModule[] = "ktv_urldownload.so";
inline constexpr char kIEDownloadEntry[] = "ktvDownloadUrl";
class QUrl;
using TIEDownloadFunction = bool (*)(const QUrl& address, const TIEDownloadProxy& proxy, TIEDownload& download,
                                     const std::atomic<bool>& aborting, const std::function<void(int32_t)>& progress);

// False with Error set when the address is not http or https, the transfer
// fails or is aborted (or its module is missing), or the data is larger
// than kIEMaxDownloadBytes.
bool IEGetFromURL(const std::string& url, TIEDownload& download, const std::atomic<bool>& aborting,
                  const std::function<void(int32_t percent)>& progress);
