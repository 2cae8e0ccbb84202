#include "components/sevenzip/SevenZipTime.h"

#include <cmath>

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

double FileTimeToDateTime(std::uint64_t ticks) {
  const std::int64_t msecs =
      static_cast<std::int64_t>(ticks / 10000) - kSecondsFrom1601To1970 * 1000;
  return QDateTimeToDateTime(QDateTime::fromMSecsSinceEpoch(msecs));
}

QDateTime DateTimeToQDateTime(double value) {
  // The value is local wall-clock time; read it as such.
  const double msecs = std::round((value - kDaysFrom1899To1970) * kMsecsPerDay);
  const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(static_cast<std::int64_t>(msecs), Qt::UTC);
  return QDateTime(asUtc.date(), asUtc.time(), Qt::LocalTime);
}

}  // namespace sevenzip
