// The progress and abort record that every codec receives beside the
// parameter block. A codec reports failure only by setting the abort flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

using TIEProgressEvent = std::function<void(void* sender, int32_t percent)>;

struct TProgressRec {
  TIEProgressEvent OnProgress;  // may be empty
  void* Sender = nullptr;
  int32_t val = 0;   // work units done
  int32_t tot = 0;   // work units in total
  double per1 = 0;   // percent per unit, or the last percentage reported
  double per2 = 0;   // percent offset for multi-part work
  // Shared with the engine, which may read it from another thread.
  std::atomic<bool>* Aborting = nullptr;

  bool IsAborting() const { return Aborting && Aborting->load(); }
  void Abort() const {
    if (Aborting) Aborting->store(true);
  }
};

// Fills a record with no callback and zero counters that shares the given
// abort flag; with reset the flag is cleared first.
void NullProgressRec(std::atomic<bool>& aborting, bool reset, TProgressRec& rec);

// Calls the callback when one is set and the percentage differs from the
// last one reported (an exception inside it is swallowed); returns false
// when the abort flag is set.
bool DoProgress(TProgressRec& rec, int32_t percent, int32_t& lastPercent);

// One step of a codec's row loop: per2 = val / tot x 100, reported when its
// whole part changes; then val grows by one. Returns false when aborting.
bool ProgressStep(TProgressRec& rec);
