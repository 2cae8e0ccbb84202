// Faults that the safe file replace (SafeFileStream.h) can be made to meet,
// so that tests drive every writer's failure path through the one place all
// of them write: a write that stops short, a full disk, an I/O error at a
// write or at the closing flush, a kill in the middle.  Off unless a test
// sets a plan, or KTV_WRITE_FAULT names one for the whole process:
//   "dribble"      every write call moves at most a few bytes (no failure)
//   "short@N"      the file's writes stop at byte N with no error code
//   "enospc@N"     a write reaching byte N fails with ENOSPC
//   "eio@N"        a write reaching byte N fails with EIO
//   "eio-close"    the closing flush of a finished file fails with EIO
//   "erofs"        no file can be made in the folder (EROFS), as on a
//                  read-only mount
//   "kill@N"       the process is killed (SIGKILL) at byte N
// N counts the bytes written to each file from its start.  ":NAME" after a
// plan limits it to the files of that name ("enospc@0:HKCR.reg").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

enum class TWriteFault { None, Dribble, Short, NoSpace, IoError, CloseError, ReadOnly, Kill };

struct TWriteFaultPlan {
  TWriteFault fault = TWriteFault::None;
  int64_t atByte = 0;
  std::string fileName;  // empty: every file
};

// The plan in force: the one set last, else the one KTV_WRITE_FAULT names.
TWriteFaultPlan CurrentWriteFaultPlan();
void SetWriteFaultPlan(const TWriteFaultPlan& plan);
// False for a text that names no plan.
bool ParseWriteFaultPlan(std::string_view text, TWriteFaultPlan* plan);

// Puts a plan in force for its lifetime (tests).
class TScopedWriteFault {
 public:
  explicit TScopedWriteFault(const TWriteFaultPlan& plan) : before_(CurrentWriteFaultPlan()) { SetWriteFaultPlan(plan); }
  ~TScopedWriteFault() { SetWriteFaultPlan(before_); }
  TScopedWriteFault(const TScopedWriteFault&) = delete;
  TScopedWriteFault& operator=(const TScopedWriteFault&) = delete;

 private:
  TWriteFaultPlan before_;
};

namespace write_faults {

// Whether the plan in force strikes the file at this path.
bool Strikes(const std::string& path);
// write(2) of size bytes at the file's byte written (what was written to it
// before), as the plan lets it run for a struck file; errno set on -1.
ssize_t Write(int fd, const void* data, size_t size, int64_t written, bool struck);
// Whether the plan makes the folder refuse a new file (errno EROFS).
bool CreateRefused(bool struck);
// Whether the plan fails the closing of a finished file (errno EIO), for
// writers that close without a flush.
bool CloseStruck(bool struck);
// fsync(2) of a finished file; false with errno set on failure.
bool Flush(int fd, bool struck);

}  // namespace write_faults
