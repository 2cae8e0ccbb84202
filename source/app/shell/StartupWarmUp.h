// Start-up work done beside the main thread: the system's font configuration
// and then Qt's font database are read while the configuration, the registry
// and the windows are set up, so that the window's first text layout finds
// them loaded.  Only caches are filled; nothing here changes what start-up
// does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ktv::shell {

class StartupWarmUp {
 public:
  // Starts the worker, which needs no Qt object for its first step.
  StartupWarmUp();
  // Waits for the worker; it must end before the application object does.
  ~StartupWarmUp();
  StartupWarmUp(const StartupWarmUp&) = delete;
  StartupWarmUp& operator=(const StartupWarmUp&) = delete;

  // The application object exists: the worker may then fill Qt's font
  // database (under Qt's own lock, so a text layout on the main thread waits
  // for it rather than reading the fonts a second time).
  void GuiReady();

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable wake_;
  bool guiReady_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace ktv::shell
