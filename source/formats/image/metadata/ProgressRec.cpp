/*
 * Reports codec progress through an optional callback, keeps exceptions thrown by it away from the
 * codec, and returns the state of the shared abort flag.
 */
#include "formats/image/metadata/ProgressRec.h"

#include <cmath>

void NullProgressRec(std::atomic<bool>& aborting, bool reset, TProgressRec& rec) {
  if (reset) aborting.store(false);
  rec.OnProgress = nullptr;
  rec.Sender = nullptr;
  rec.val = rec.tot = 0;
  rec.per1 = rec.per2 = 0;
  rec.Aborting = &aborting;
}

bool DoProgress(TProgressRec& rec, int32_t percent, int32_t& lastPercent) {
  if (rec.OnProgress && percent != lastPercent) {
    lastPercent = percent;
    try {
      rec.OnProgress(rec.Sender, percent);
    } catch (...) {
      // A failing progress display does not stop the work.
    }
  }
  return !rec.IsAborting();
}

bool ProgressStep(TProgressRec& rec) {
  if (rec.tot > 0) {
    rec.per2 = double(rec.val) / rec.tot * 100.0;
    // With tot 1000 the callback runs about once in ten steps; the last step sees 999 / 1000, so
    // 100 is not reported.
    if (std::trunc(rec.per1) != std::trunc(rec.per2)) {
      rec.per1 = rec.per2;
      if (rec.OnProgress) {
        try {
          rec.OnProgress(rec.Sender, int32_t(rec.per1));
        } catch (...) {
        }
      }
    }
  }
  ++rec.val;
  return !rec.IsAborting();
}
