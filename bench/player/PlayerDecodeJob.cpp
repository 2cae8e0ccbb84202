// Decodes a media file through the player's threads as fast as they go, for
// compare.sh to time beside ffmpeg -f null: demuxing, video decoding with
// the conversion to the painted pixel format, sound decoding and resampling.
//   player_decode_job FILE
// Exit status 0 when the file played out, 1 when it could not be opened.
#include "components/player/PlayerSession.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  ktv::player::PlayerSession session;
  QString error;
  if (!session.Open(QString::fromLocal8Bit(argv[1]), {0, true}, error)) {
    std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return 1;
  }
  session.Start(128, true, false);
  while (!session.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
