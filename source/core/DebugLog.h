// The trace log: WriteDebugLog(mask, format, ...) writes one line when the mask
// shares a bit with the log mask of the settings in force (cfg->Pref; 0 in the
// product, so nothing is written).  Lines go to the log file or, with
// LogToMemory, into a memory buffer.
//
// Line format: "HHMMSS-mmm TTTT: message", the message cut to 8191 bytes; on
// disk every line feed is a carriage return and a line feed.
#pragma once

#include "core/PrintfFormat.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <mutex>

namespace ktv::core {

// Mask bits of the callers.
inline constexpr int kLogGeneral = 1;
inline constexpr int kLogPrefsUnlock = 0x40;
inline constexpr int kLogPrefsLock = 0x10000;

inline constexpr std::size_t kDebugLogMessageBuffer = 8192;
inline constexpr std::size_t kDebugLogMemoryStep = 1024 * 1024;
inline constexpr std::size_t kDebugLogMemoryMargin = 4096;

}  // namespace ktv::core

// The log settings; the preferences record of cfg starts with them.
struct DebugLogSettings {
  int LogMask = 0;
  bool RotateLogs = true;
  bool LogToMemory = false;
  QString LogFile;
  QString LogFile1;
  QString LogFile2;
};

namespace ktv::core {

// The state of one log: the started flag, the writers' lock and the memory
// sink.  The process has one (ProcessDebugLog); tests make their own.
class DebugLog {
 public:
  using Reallocate = std::function<void*(void* block, std::size_t size)>;

  DebugLog();
  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // Starts the log once: with a mask, creates the folder, shows the debug box,
  // rotates the files and creates an empty log file.
  void Init(DebugLogSettings& settings);
  bool Started() const { return started_; }
  // Writes one formatted message (the mask test is the caller's).
  void WriteMessage(DebugLogSettings& settings, const QByteArray& message);

  QByteArray MemoryContents() const;
  std::size_t MemoryCapacity() const { return capacity_; }
  // Tests replace the reallocation of the memory sink.
  void SetReallocate(Reallocate reallocate) { reallocate_ = std::move(reallocate); }
  // Tests suppress the start-up box.
  void SetShowStartBox(bool show) { showStartBox_ = show; }

  static QByteArray FormatLine(int hour, int minute, int second, int millisecond, long thread,
                               const QByteArray& message);

 private:
  void WriteToFile(const DebugLogSettings& settings, const QByteArray& line);
  void WriteToMemory(DebugLogSettings& settings, const QByteArray& line);

  bool started_ = false;
  bool lockCreated_ = false;
  bool showStartBox_ = true;
  std::mutex lock_;
  char* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  Reallocate reallocate_;
};

DebugLog& ProcessDebugLog();
// The settings that WriteDebugLog reads; the configuration object installs its
// preferences record.  Null: nothing is logged.
void SetDebugLogSettings(DebugLogSettings* settings);
DebugLogSettings* CurrentDebugLogSettings();
// The calling thread's identifier as the log prints it.
long CurrentThreadNumber();

}  // namespace ktv::core

void InitDebugLog();

template <typename... Args>
void WriteDebugLog(int mask, const char* format, const Args&... args) {
  DebugLogSettings* settings = ktv::core::CurrentDebugLogSettings();
  if (!settings || (mask & settings->LogMask) == 0) return;
  ktv::core::ProcessDebugLog().WriteMessage(
      *settings, ktv::core::FormatPrintf(ktv::core::kDebugLogMessageBuffer, format, args...));
}
