#include "app/shell/StartupWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace ktv::shell {

StartupWarmUp::StartupWarmUp() {
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: the fonts are read when first needed, as without it.
  }
}

StartupWarmUp::~StartupWarmUp() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void StartupWarmUp::GuiReady() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    guiReady_ = true;
  }
  wake_.notify_one();
}

void StartupWarmUp::Run() {
  FcInit();
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait(guard, [this] { return guiReady_ || stopping_; });
  if (stopping_) return;
  guard.unlock();
  QFontDatabase::families();
}

}  // namespace ktv::shell
