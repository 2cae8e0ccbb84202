/*
 * Writes time-stamped log lines either to a file, which is opened and closed for each line, or to
 * a growing block of memory. SetDebugLogSettings registers the settings and has to come before
 * InitDebugLog, which does nothing without them. Init works once and prepares the folder and the
 * rotation. WriteMessage formats a line and, once Init has run, holds the lock while it goes to
 * WriteToFile or WriteToMemory. The settings are shared with their owner: when memory runs out,
 * their LogMask is set to 0.
 */
#include "core/DebugLog.h"

#include "core/MessageBoxes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace ktv::core {

namespace {

std::atomic<DebugLogSettings*> currentSettings{nullptr};

const char kOutOfMemoryMarker[] = "*** OUT OF MEMORY! ***\n";

// The line with each line feed as a carriage return and a line feed.
QByteArray TextModeBytes(const QByteArray& line) {
  QByteArray out;
  out.reserve(line.size() + 8);
  for (char c : line) {
    if (c == '\n') out.append('\r');
    out.append(c);
  }
  return out;
}

// Follows a rotation step; false ends the rotation.
bool RotateStep(const QString& from, const QString& to) {
  if (!QFile::exists(from)) return true;
  return QFile::rename(from, to);
}

}  // namespace

DebugLog::DebugLog() = default;

DebugLog::~DebugLog() { std::free(memory_); }

void DebugLog::Init(DebugLogSettings& settings) {
  if (started_) return;
  // Set even when LogMask is 0, so a mask switched on later gets no folder or rotation from here.
  started_ = true;
  lockCreated_ = true;
  if (settings.LogMask == 0) return;

  const QString folder = QFileInfo(settings.LogFile).absolutePath();
  QDir().mkpath(folder);
  if (showStartBox_) DebugBox("Writing to %ls", settings.LogFile);
  if (!settings.RotateLogs) return;

  if (QFile::exists(settings.LogFile)) {
    // The oldest file goes first, then LogFile1 becomes LogFile2 and LogFile becomes LogFile1,
    // because QFile::rename does not replace an existing file.
    const bool removed = !QFile::exists(settings.LogFile2) || QFile::remove(settings.LogFile2);
    if (removed && RotateStep(settings.LogFile1, settings.LogFile2)) {
      QFile::rename(settings.LogFile, settings.LogFile1);
    }
  }
  QFile empty(settings.LogFile);
  if (empty.open(QIODevice::WriteOnly | QIODevice::Truncate)) empty.close();
}

QByteArray DebugLog::FormatLine(int hour, int minute, int second, int millisecond, long thread,
                                const QByteArray& message) {
  char prefix[64];
  // 09:05:07.042 on thread 123 gives "090507-042 0123: ".
  std::snprintf(prefix, sizeof prefix, "%02d%02d%02d-%03d %04ld: ", hour, minute, second,
                millisecond, thread);
  QByteArray line(prefix);
  line.append(message);
  line.append('\n');
  return line;
}

void DebugLog::WriteMessage(DebugLogSettings& settings, const QByteArray& message) {
  const QTime now = QTime::currentTime();
  const QByteArray line = FormatLine(now.hour(), now.minute(), now.second(), now.msec(),
                                     CurrentThreadNumber(), message);
  std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
  if (lockCreated_) guard.lock();
  if (settings.LogToMemory) {
    WriteToMemory(settings, line);
  } else {
    WriteToFile(settings, line);
  }
}

void DebugLog::WriteToFile(const DebugLogSettings& settings, const QByteArray& line) {
  const QByteArray path = QFile::encodeName(settings.LogFile);
  if (path.isEmpty()) return;
  // Append mode keeps what is there, so without rotation a new run continues the old log.
  std::FILE* file = std::fopen(path.constData(), "ab");
  if (!file) return;
  std::setvbuf(file, nullptr, _IONBF, 0);
  const QByteArray bytes = TextModeBytes(line);
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), file);
  std::fclose(file);
}

void DebugLog::WriteToMemory(DebugLogSettings& settings, const QByteArray& line) {
  const std::size_t length = static_cast<std::size_t>(line.size());
  if (capacity_ < used_ + length + kDebugLogMemoryMargin) {
    const std::size_t grown = capacity_ + kDebugLogMemoryStep;
    void* block = reallocate_ ? reallocate_(memory_, grown) : std::realloc(memory_, grown);
    if (!block) {
      // A failed realloc leaves the old block valid, so the marker can still be added. It takes 24
      // bytes with its NUL, which kDebugLogMemoryMargin must leave free; used_ grows by 23,
      // without the NUL.
      if (memory_) {
        std::memcpy(memory_ + used_, kOutOfMemoryMarker, sizeof kOutOfMemoryMarker);
        used_ += sizeof kOutOfMemoryMarker - 1;
      }
      settings.LogMask = 0;
      return;
    }
    memory_ = static_cast<char*>(block);
    capacity_ = grown;
  }
  std::memcpy(memory_ + used_, line.constData(), length);
  used_ += length;
  memory_[used_] = '\0';
}

QByteArray DebugLog::MemoryContents() const {
  return memory_ ? QByteArray(memory_, static_cast<qsizetype>(used_)) : QByteArray();
}

DebugLog& ProcessDebugLog() {
  static DebugLog* log = new DebugLog;  // lives until the process ends
  return *log;
}

// Only the pointer is kept, so the settings must outlive their use by the log or be replaced
// first.
void SetDebugLogSettings(DebugLogSettings* settings) { currentSettings.store(settings); }

DebugLogSettings* CurrentDebugLogSettings() { return currentSettings.load(); }

long CurrentThreadNumber() { return static_cast<long>(gettid()); }

}  // namespace ktv::core

void InitDebugLog() {
  if (DebugLogSettings* settings = ktv::core::CurrentDebugLogSettings()) {
    ktv::core::ProcessDebugLog().Init(*settings);
  }
}
