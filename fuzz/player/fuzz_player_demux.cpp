// Any bytes opened as a media file by the player and played unpaced to the
// end (or for at most two seconds): the demuxer, both decoders and the frame
// conversion run on their own threads, as in the program.
#include "components/player/PlayerSession.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/ktv-fuzz-media-" + std::to_string(::getpid());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (FILE* out = std::fopen(InputPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  {
    ktv::player::PlayerSession session;
    ktv::player::PlayerSession::OpenCheck check;
    check.extensionAccepted = true;
    QString error;
    if (session.Open(QString::fromStdString(InputPath()), check, error)) {
      session.Start(0, true, false);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      QImage frame;
      int64_t position = 0;
      while (!session.Ended() && std::chrono::steady_clock::now() < until) {
        session.TakeFrame(frame, position);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      session.Shutdown();
    }
  }
  std::remove(InputPath().c_str());
  return 0;
}
