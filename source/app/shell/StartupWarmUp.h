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

  // Waits, on the main thread, until the worker of the running start (if
  // any) has read the font configuration.  Called before the first text is
  // laid out: fontconfig reads its configuration again for a caller that
  // finds none yet, so a text laid out while the worker still reads it would
  // read it a second time beside it.
  static void WaitForFontConfiguration();

 private:
  void Run();

  static StartupWarmUp* running_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool guiReady_ = false;
  bool stopping_ = false;
  bool configurationRead_ = false;
  std::thread worker_;
};

}  // namespace ktv::shell
