/*
 * Loads font data on a worker thread in two steps: FcInit at once, then Qt's font families after
 * GuiReady. The flags change under lock_ and are announced through wake_. The destructor wakes a
 * worker that is still waiting and joins it.
 */
#include "app/shell/StartupWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace ktv::shell {

StartupWarmUp* StartupWarmUp::running_ = nullptr;

StartupWarmUp::StartupWarmUp() {
  try {
    worker_ = std::thread([this] { Run(); });
    running_ = this;
  } catch (const std::system_error&) {
    // No thread: the fonts are read when first needed, as without it.
  }
}

StartupWarmUp::~StartupWarmUp() {
  if (running_ == this) running_ = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void StartupWarmUp::GuiReady() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    guiReady_ = true;
  }
  wake_.notify_all();
}

void StartupWarmUp::WaitForFontConfiguration() {
  StartupWarmUp* warmUp = running_;
  if (!warmUp) return;
  std::unique_lock<std::mutex> guard(warmUp->lock_);
  warmUp->wake_.wait(guard, [warmUp] { return warmUp->configurationRead_; });
}

void StartupWarmUp::Run() {
  FcInit();
  {
    std::lock_guard<std::mutex> guard(lock_);
    configurationRead_ = true;
  }
  wake_.notify_all();
  std::unique_lock<std::mutex> guard(lock_);
  // Testing stopping_ as well lets the destructor's join return when GuiReady was never called.
  wake_.wait(guard, [this] { return guiReady_ || stopping_; });
  if (stopping_) return;
  // Reading the families with lock_ held would block GuiReady and the destructor meanwhile.
  guard.unlock();
  QFontDatabase::families();
}

}  // namespace ktv::shell
