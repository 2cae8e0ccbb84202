#include "components/sevenzip/SevenZipTime.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace sevenzip {

namespace {
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr double kDaysFrom1899To1970 = 25569.0;
constexpr double kMsecsPerDay = 86400000.0;
}  // namespace

timespec FileTimeToTimespec(std::uint64_t ticks) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
  t.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
  return t;
}

double QDateTimeToDateTime(const QDateTime& time) {
  const QDateTime local = time.toLocalTime();
  const double msecs = static_cast<double>(local.toMSecsSinceEpoch()) + local.offsetFromUtc() * 1000.0;
  return kDaysFrom1899To1970 + msecs / kMsecsPerDay;
}

// The local offset from UTC at a moment; looked up once per quarter hour of
// time (offsets change on quarter hours at the finest), since every lookup
// of the system's zone costs a file-system call.
int LocalOffsetSeconds(std::int64_t msecsSinceEpoch) {
  static std::mutex mutex;
  static std::unordered_map<std::int64_t, int> cache;
  const std::int64_t bucket = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 900000 : (msecsSinceEpoch + 1) / 900000 - 1;
  std::lock_guard lock(mutex);
  auto found = cache.find(bucket);
  if (found != cache.end()) return found->second;
  if (cache.size() > 100000) cache.clear();
  const int offset = QDateTime::fromMSecsSinceEpoch(bucket * 900000).offsetFromUtc();
  cache.emplace(bucket, offset);
  return offset;
}

double FileTimeToDateTime(std::uint64_t ticks) {
  const std::int64_t msecs =
      static_cast<std::int64_t>(ticks / 10000) - kSecondsFrom1601To1970 * 1000;
  return kDaysFrom1899To1970 + (static_cast<double>(msecs) + LocalOffsetSeconds(msecs) * 1000.0) / kMsecsPerDay;
}

QDateTime DateTimeToQDateTime(double value) {
  // The value is local wall-clock time; read it as such.
  const double msecs = std::round((value - kDaysFrom1899To1970) * kMsecsPerDay);
  const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(static_cast<std::int64_t>(msecs), Qt::UTC);
  return QDateTime(asUtc.date(), asUtc.time(), Qt::LocalTime);
}

}  // namespace sevenzip
