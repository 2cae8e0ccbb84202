// Conversions between the library's FILETIME ticks (100 ns since 1601, UTC),
// date-time values (days since 30 December 1899, local time) and POSIX times.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <ctime>

namespace sevenzip {

double FileTimeToDateTime(std::uint64_t ticks);
timespec FileTimeToTimespec(std::uint64_t ticks);
// A local QDateTime as a date-time value, and back.
double QDateTimeToDateTime(const QDateTime& time);
QDateTime DateTimeToQDateTime(double value);

}  // namespace sevenzip
