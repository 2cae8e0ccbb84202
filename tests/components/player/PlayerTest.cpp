// The player against files made by ffmpeg, played through SDL's dummy sound
// driver: what the open reports (checked against ffprobe), which files it
// refuses, playing to the end, seeking (the frame shown checked against
// ffmpeg's own decode), stopping mid-way and damaged files.
#include "components/player/FFPlayer.h"
#include "components/player/PlayerScreen.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using ktv::player::PlayerScreen;
using ktv::player::TFFPlayer;
using ktv::player::TPlayState;

// Generous: the machine may be heavily loaded.
constexpr int kPatienceMs = 60000;
// Times are in microseconds: 1,000,000 / 25 = 40,000.
constexpr int64_t kFrameTime = 40000;  // 25 frames a second

// Runs the Qt event loop in slices of up to 20 ms until the condition holds. The condition is
// tested before the deadline, so one that already holds returns true without handling events, and
// one met in the last slice still counts.
bool WaitFor(const std::function<bool()>& done, int ms = kPatienceMs) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The media files are made once for the suite and shared, while each test gets its own player,
// screen and logs. The player's callbacks append to the logs, and the tests wait on those.
class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before any player exists, so that SDL finds the dummy driver when it first opens the
    // sound.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    scratch_ = new ktv_test::ScratchDir("ktv_player");
    if (!ktv_test::HaveMediaTools()) return;
    // Stays false if either file fails. SetUp then fails each test with a clear message instead of
    // letting it open a missing file.
    made_ = ktv_test::MakeClip(Path("clip.mp4"), 2) && ktv_test::MakeWave(Path("tone.wav"), 1.5);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  // Valid between SetUpTestSuite and TearDownTestSuite, as it dereferences scratch_.
  static std::string Path(const std::string& name) { return *scratch_ / name; }

  void SetUp() override {
    if (!ktv_test::HaveMediaTools()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    ASSERT_TRUE(made_) << "ffmpeg could not make the fixtures";
    ASSERT_TRUE(TFFPlayer::LoadAVLib(QString()));
    screen_.resize(320, 240);
    // The two reference arguments are left as the player passed them.
    player_.OnFileOpen = [this](int64_t duration, int width, int height, int&, int&) {
      opened_.push_back({duration, width, height});
    };
    player_.OnPosition = [this](int64_t position) { positions_.push_back(position); };
    player_.OnPlayState = [this](TPlayState state) { states_.push_back(state); };
  }

  bool Open(const std::string& name) { return player_.Open(QString::fromStdString(Path(name)), &screen_); }
  // Looks through the whole log, so an end reached earlier still counts. Clear states_ before
  // waiting for a second end.
  bool Ended() const {
    for (TPlayState state : states_)
      if (state == ktv::player::psEnd) return true;
    return false;
  }
  PlayerScreen* Screen() const { return static_cast<PlayerScreen*>(player_.Screen()); }

  struct Opened {
    int64_t duration;
    int width, height;
  };
  static ktv_test::ScratchDir* scratch_;
  static bool made_;
  // Declared before player_, so the widget handed to Open is destroyed after the player.
  QWidget screen_;
  TFFPlayer player_;
  std::vector<Opened> opened_;
  std::vector<int64_t> positions_;
  std::vector<TPlayState> states_;
};

ktv_test::ScratchDir* PlayerTest::scratch_ = nullptr;
bool PlayerTest::made_ = false;

TEST_F(PlayerTest, OpenReportsTheFileAsFfprobeDoes) {
  struct Case {
    const char* name;
    int width, height, videoStreams;
  };
  for (const Case& c : {Case{"clip.mp4", 320, 240, 1}, Case{"tone.wav", 0, 0, 0}}) {
    SCOPED_TRACE(c.name);
    // Without this the second round's wait would be met at once by the first file's report.
    opened_.clear();
    ASSERT_TRUE(Open(c.name));
    EXPECT_EQ(player_.Decoder().VideoStreamCount, c.videoStreams);
    ASSERT_TRUE(WaitFor([&] { return !opened_.empty(); }));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].duration, ktv_test::ProbedDuration(Path(c.name)));
    EXPECT_EQ(opened_[0].width, c.width);
    EXPECT_EQ(opened_[0].height, c.height);
    player_.Stop();
  }
}

TEST_F(PlayerTest, RefusesWhatIsNoMedia) {
  ktv_test::WriteFileBytes(Path("notes.xyz"), std::vector<uint8_t>(2000, 'a'));
  ktv_test::WriteFileBytes(Path("notes.mp3"), std::vector<uint8_t>(2000, 'a'));
  ktv_test::WriteFileBytes(Path("empty.mp4"), {});
  std::vector<uint8_t> clip = ktv_test::ReadFileBytes(Path("clip.mp4"));
  clip.resize(clip.size() / 3);  // the index of an mp4 is at its end
  ktv_test::WriteFileBytes(Path("cut.mp4"), clip);
  struct Case {
    const char* name;
    bool mediaExtension;
  };
  // notes.xyz is tried with the extension check answering no and yes: its content must be refused
  // either way.
  for (const Case& c : {Case{"notes.xyz", false}, Case{"notes.xyz", true}, Case{"notes.mp3", true},
                        Case{"empty.mp4", true}, Case{"cut.mp4", true}, Case{"missing.mp4", true}}) {
    SCOPED_TRACE(c.name);
    player_.SetMediaExtensionCheck([&](const QString&) { return c.mediaExtension; });
    EXPECT_FALSE(Open(c.name));
    EXPECT_FALSE(player_.Playing());
  }
  // A refused file must not have reported an open either.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(PlayerTest, PlaysToTheEndAndPlaysAgainAfterARewind) {
  ASSERT_TRUE(Open("clip.mp4"));
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  ASSERT_FALSE(positions_.empty());
  // Positions may repeat but must not go back, and the last one must equal the duration exactly.
  for (size_t i = 1; i < positions_.size(); ++i) EXPECT_LE(positions_[i - 1], positions_[i]) << i;
  EXPECT_EQ(positions_.back(), player_.Duration());
  ASSERT_NE(Screen(), nullptr);
  EXPECT_FALSE(Screen()->Frame().isNull());

  // What the window does at the end: pause at the start, then play again.
  player_.Pause();
  player_.Seek(0);
  // The log still holds the first psEnd, which would satisfy Ended() before anything had played
  // again.
  states_.clear();
  player_.Resume();
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
}

TEST_F(PlayerTest, SeekingWhilePausedShowsTheFrameAtTheTarget) {
  ASSERT_TRUE(ktv_test::HaveTool("ffmpeg"));
  const std::string reference = Path("frame.bgra");
  // With -ss after -i, ffmpeg decodes from the start and drops frames up to one second, so the
  // reference does not depend on where key frames lie. Raw BGRA has no header or row padding: 320
  // * 240 * 4 = 307,200 bytes.
  ASSERT_EQ(ktv_test::RunShell("ffmpeg -nostdin -loglevel error -y -i '" + Path("clip.mp4") +
                               "' -ss 1 -frames:v 1 -f rawvideo -pix_fmt bgra '" + reference + "'"),
            0);
  const std::vector<uint8_t> expected = ktv_test::ReadFileBytes(reference);
  ASSERT_EQ(expected.size(), 320u * 240u * 4u);

  ASSERT_TRUE(Open("clip.mp4"));
  player_.Pause();
  player_.Seek(1000000);
  // The frame from before the seek lies near 0, so a position of 960,000 or more means the new one
  // has arrived.
  ASSERT_TRUE(WaitFor([&] { return Screen()->FramePosition() >= 1000000 - kFrameTime; }));
  EXPECT_LE(std::llabs(Screen()->FramePosition() - 1000000), kFrameTime);
  EXPECT_LE(std::llabs(player_.Position() - 1000000), kFrameTime);
  EXPECT_TRUE(player_.Paused());

  // The frame shown is the one ffmpeg decodes there (colour conversion may
  // round differently).
  const QImage frame = Screen()->Frame().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(frame.size(), QSize(320, 240));
  // RGB32 lies in memory as B, G, R and an unused byte on a little-endian machine, the order of
  // the reference. The fourth byte is skipped, and rows are fetched by scan line because QImage
  // may pad them.
  long long difference = 0;
  for (int y = 0; y < 240; ++y) {
    const uint8_t* row = frame.constScanLine(y);
    for (int x = 0; x < 320 * 4; ++x)
      if (x % 4 != 3) difference += std::abs(int(row[x]) - int(expected[size_t(y) * 320 * 4 + x]));
  }
  // The mean over 320 * 240 * 3 = 230,400 samples must stay below 3 of 255, so the sum below
  // 691,200.
  EXPECT_LT(double(difference) / (320 * 240 * 3), 3.0);
}

TEST_F(PlayerTest, StopsMidwayAndOpensAgain) {
  for (int round = 0; round < 3; ++round) {
    // Clip, tone, clip: the same player goes from video to sound alone and back.
    ASSERT_TRUE(Open(round % 2 ? "tone.wav" : "clip.mp4"));
    ASSERT_TRUE(WaitFor([&] { return !positions_.empty() && positions_.back() > 0; }));
    player_.Stop();
    EXPECT_FALSE(player_.Playing());
    // Cleared after Stop, so the next round waits for progress in the newly opened file.
    positions_.clear();
  }
}

TEST_F(PlayerTest, AudioOnlyDrawsTheWaveOnTheBackColour) {
  ASSERT_TRUE(Open("tone.wav"));
  ASSERT_TRUE(WaitFor([&] { return !positions_.empty() && positions_.back() > 300000; }));
  QImage shot;
  // Keeps its last grab in shot, so the corner checked below belongs to the very picture in which
  // the wave was found.
  auto waveDrawn = [&] {
    shot = Screen()->grab().toImage();
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (QColor(shot.pixel(x, y)) == player_.WaveColor) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(waveDrawn));
  EXPECT_EQ(QColor(shot.pixel(0, 0)), player_.BackColor);
}

TEST_F(PlayerTest, DamagedFilesPlayOutOrAreRefused) {
  std::vector<uint8_t> clip = ktv_test::ReadFileBytes(Path("clip.mp4"));
  std::vector<uint8_t> noisy = clip;
  uint32_t seed = 12345;
  // Spoils one byte in 97 between the first and last tenth. The end, where the index lies, stays
  // whole, so the damage falls on the data in between.
  for (size_t i = noisy.size() / 10; i < noisy.size() * 9 / 10; i += 97) {
    // The fixed seed gives the same damage on each run; the unsigned product wraps by definition.
    seed = seed * 1103515245 + 12345;
    noisy[i] = uint8_t(seed >> 16);
  }
  ktv_test::WriteFileBytes(Path("noisy.mp4"), noisy);
  std::vector<uint8_t> wave = ktv_test::ReadFileBytes(Path("tone.wav"));
  // The header still promises the full length, but half the bytes are gone.
  wave.resize(wave.size() / 2);
  ktv_test::WriteFileBytes(Path("half.wav"), wave);
  for (const char* name : {"noisy.mp4", "half.wav"}) {
    SCOPED_TRACE(name);
    states_.clear();
    // Refusing the file is as good as playing it out; what fails is a file that opens and then
    // does not reach its end.
    if (!Open(name)) continue;
    EXPECT_TRUE(WaitFor([&] { return Ended(); }));
    player_.Stop();
  }
}

}  // namespace
