/*
 * Simulates failing file writes according to one process-wide plan. The plan is read from the
 * environment at first use and replaced by SetWriteFaultPlan; a mutex guards it, and an atomic
 * flag lets Strikes return at once while no plan is set. Strikes decides by path whether a file is
 * hit, and the other functions take that answer as struck, so they need no path and leave other
 * files alone.
 */
#include "formats/common/WriteFaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex& PlanLock() {
  static std::mutex lock;
  return lock;
}

TWriteFaultPlan& Plan() {
  static TWriteFaultPlan plan = [] {
    TWriteFaultPlan fromEnvironment;
    // A text that does not parse leaves fromEnvironment as it was, with no fault.
    if (const char* text = std::getenv("KTV_WRITE_FAULT")) ParseWriteFaultPlan(text, &fromEnvironment);
    return fromEnvironment;
  }();
  return plan;
}

// The plain path costs one relaxed load per write call.
std::atomic<bool>& PlanActive() {
  static std::atomic<bool> active{CurrentWriteFaultPlan().fault != TWriteFault::None};
  return active;
}

constexpr size_t kDribbleBytes = 7;

}  // namespace

TWriteFaultPlan CurrentWriteFaultPlan() {
  std::lock_guard<std::mutex> hold(PlanLock());
  return Plan();
}

void SetWriteFaultPlan(const TWriteFaultPlan& plan) {
  {
    // The lock is released before PlanActive() is reached: its first use calls
    // CurrentWriteFaultPlan, which takes the same non-recursive mutex and would deadlock.
    std::lock_guard<std::mutex> hold(PlanLock());
    Plan() = plan;
  }
  PlanActive().store(plan.fault != TWriteFault::None, std::memory_order_relaxed);
}

bool ParseWriteFaultPlan(std::string_view text, TWriteFaultPlan* plan) {
  TWriteFaultPlan parsed;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    parsed.fileName = std::string(text.substr(colon + 1));
    if (parsed.fileName.empty() || parsed.fileName.find('/') != std::string::npos) return false;
    text = text.substr(0, colon);
  }
  const size_t at = text.find('@');
  const std::string_view name = text.substr(0, at);
  if (at != std::string_view::npos) {
    const std::string_view number = text.substr(at + 1);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.atByte);
    // The number must fill the rest of the text: "short@12x" stops at the x and "short@" has no
    // digits, so both are refused.
    if (error != std::errc() || end != number.data() + number.size() || parsed.atByte < 0) return false;
  }
  const bool wantsByte = at != std::string_view::npos;
  if (name == "dribble" && !wantsByte) parsed.fault = TWriteFault::Dribble;
  else if (name == "eio-close" && !wantsByte) parsed.fault = TWriteFault::CloseError;
  else if (name == "erofs" && !wantsByte) parsed.fault = TWriteFault::ReadOnly;
  else if (name == "short" && wantsByte) parsed.fault = TWriteFault::Short;
  else if (name == "enospc" && wantsByte) parsed.fault = TWriteFault::NoSpace;
  else if (name == "eio" && wantsByte) parsed.fault = TWriteFault::IoError;
  else if (name == "kill" && wantsByte) parsed.fault = TWriteFault::Kill;
  else return false;
  *plan = parsed;
  return true;
}

namespace write_faults {

bool Strikes(const std::string& path) {
  if (!PlanActive().load(std::memory_order_relaxed)) return false;
  const TWriteFaultPlan plan = CurrentWriteFaultPlan();
  if (plan.fault == TWriteFault::None) return false;
  if (plan.fileName.empty()) return true;
  const size_t slash = path.find_last_of('/');
  // Compares the last path component alone, so a plan for a.reg strikes /x/a.reg but not
  // /x/ba.reg.
  return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, plan.fileName) == 0;
}

ssize_t Write(int fd, const void* data, size_t size, int64_t written, bool struck) {
  if (!struck) return ::write(fd, data, size);
  const TWriteFaultPlan plan = CurrentWriteFaultPlan();
  // With atByte 10 and 8 bytes written, room is 2: a write of 5 moves 2 bytes, and the next call
  // finds room 0 and meets the fault.
  const int64_t room = plan.atByte - written;
  switch (plan.fault) {
    case TWriteFault::None:
    case TWriteFault::ReadOnly:
    case TWriteFault::CloseError: return ::write(fd, data, size);
    case TWriteFault::Dribble: return ::write(fd, data, std::min(size, kDribbleBytes));
    case TWriteFault::Short:
    case TWriteFault::NoSpace:
    case TWriteFault::IoError:
    case TWriteFault::Kill:
      if (room > 0) return ::write(fd, data, size_t(std::min<int64_t>(int64_t(size), room)));
      break;
  }
  if (plan.fault == TWriteFault::Kill) {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
  }
  if (plan.fault == TWriteFault::Short) return 0;
  errno = plan.fault == TWriteFault::NoSpace ? ENOSPC : EIO;
  return -1;
}

bool CreateRefused(bool struck) { return struck && CurrentWriteFaultPlan().fault == TWriteFault::ReadOnly; }

bool CloseStruck(bool struck) {
  if (!struck || CurrentWriteFaultPlan().fault != TWriteFault::CloseError) return false;
  errno = EIO;
  return true;
}

// A real fsync failure keeps its own errno; the planned EIO comes only after the data has been
// flushed.
bool Flush(int fd, bool struck) { return ::fsync(fd) == 0 && !CloseStruck(struck); }

}  // namespace write_faults
