#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <set>

#include "GifFixture.h"
#include "viewers/image/RedorIvView.h"
#include "formats/image/gifanim/GIFComposition.h"

namespace {

constexpr TRGB kRed{0, 0, 255};
constexpr TRGB kBlue{255, 0, 0};
constexpr TRGB kGreen{0, 255, 0};
constexpr TRGB kWhite{255, 255, 255};

// 20x20 red; then a blue 10x10 square at (5, 5) with a transparent 4x4 hole,
// cleared to the background afterwards; then a green 4x4 square at (0, 0).
std::vector<uint8_t> ThreeFrameGif() {
  GifTestFrame f1 = SolidFrame(5, 5, 10, 10, 1);
  for (int y = 3; y < 7; ++y)
    for (int x = 3; x < 7; ++x) f1.indexes[size_t(y * 10 + x)] = 2;
  f1.transparent = 2;
  f1.disposal = 2;
  return MakeGif(20, 20, {SolidFrame(0, 0, 20, 20, 0), f1, SolidFrame(0, 0, 4, 4, 2)});
}

struct Composed {
  TIEBitmap bitmap;
  int32_t count = 0;
  bool aborted = false;
};

Composed Compose(const std::vector<uint8_t>& gif, int index, TIEGIFFrameCache* cache = nullptr,
                 const std::string& name = "a.gif") {
  Composed out;
  TMemoryStream stream(gif);
  TIOParams params;
  params.SetImageIndex(index);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  out.count = IEComposeGIFFrame(stream, name, out.bitmap, params, progress, cache);
  out.aborted = aborting.load();
  return out;
}

struct PixelCase {
  int frame, x, y;
  TRGB colour;
  int alpha;
};

TEST(GifAnimationTest, FramesComposeWithPositionsTransparencyAndDisposal) {
  const std::vector<uint8_t> gif = ThreeFrameGif();
  const PixelCase cases[] = {
      {0, 0, 0, kRed, 255},    {0, 19, 19, kRed, 255},
      {1, 5, 5, kBlue, 255},   {1, 9, 9, kRed, 255},  // the hole shows frame 0
      {1, 0, 0, kRed, 255},    {1, 14, 14, kBlue, 255},
      {2, 0, 0, kGreen, 255},  {2, 5, 5, kWhite, 0},  // frame 1's rectangle cleared
      {2, 9, 9, kWhite, 0},    {2, 15, 15, kRed, 255},
      {7, 0, 0, kGreen, 255},  // beyond the last frame: up to the last
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << " at " << c.x << "," << c.y);
    Composed r = Compose(gif, c.frame);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.count, 3);
    ASSERT_EQ(r.bitmap.Width(), 20);
    ASSERT_EQ(r.bitmap.Height(), 20);
    EXPECT_EQ(r.bitmap.GetPixelRGB(c.x, c.y), c.colour);
    EXPECT_EQ(r.bitmap.GetAlpha(c.x, c.y), c.alpha);
  }
}

TEST(GifAnimationTest, CachedStepsGiveTheSameFramesAsComposingFromScratch) {
  const std::vector<uint8_t> gif = ThreeFrameGif();
  TIEGIFFrameCache cache;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Composed stepped = Compose(gif, i, &cache);
    EXPECT_EQ(cache.Frame, i);
    Composed fresh = Compose(gif, i);
    EXPECT_EQ(MaxChannelDifference(stepped.bitmap.ToQImage(), fresh.bitmap.ToQImage()), 0);
  }
  // Another file name does not reuse the canvas.
  Composed other = Compose(MakeGif(20, 20, {SolidFrame(0, 0, 20, 20, 1), SolidFrame(0, 0, 2, 2, 0)}), 1, &cache, "b.gif");
  EXPECT_EQ(other.bitmap.GetPixelRGB(10, 10), kBlue);
}

TEST(GifAnimationTest, SingleFrameComesAsStoredAndLeavesTheCacheEmpty) {
  TIEGIFFrameCache cache;
  Composed r = Compose(MakeGif(30, 30, {SolidFrame(2, 3, 6, 5, 1)}), 0, &cache);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.bitmap.Width(), 6);
  EXPECT_EQ(r.bitmap.Height(), 5);
  EXPECT_FALSE(cache.Canvas);
}

TEST(GifAnimationTest, TruncatedFileStopsWithTheFramesBefore) {
  std::vector<uint8_t> gif = ThreeFrameGif();
  gif.resize(gif.size() - 12);  // cuts into the last frame's data
  Composed r = Compose(gif, 2);
  EXPECT_FALSE(r.bitmap.IsEmpty());
  TIEGIFAnimation animation;
  ASSERT_TRUE(animation.Open(std::make_unique<TMemoryStream>(gif), "cut.gif"));
  TIEBitmap frame;
  int32_t delay = 0;
  for (int i = 0; i < 4; ++i) animation.NextFrame(frame, delay);  // no crash, no hang
  EXPECT_FALSE(TIEGIFAnimation().Open(std::make_unique<TMemoryStream>(std::vector<uint8_t>{'G', 'I', 'F'}), "x"));
}

TEST(GifAnimationTest, HugeDeclaredScreenShrinksToTheFrames) {
  std::vector<uint8_t> gif = MakeGif(60000, 60000, {SolidFrame(0, 0, 8, 8, 0), SolidFrame(4, 4, 6, 6, 1)});
  Composed r = Compose(gif, 1);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.bitmap.Width(), 10);
  EXPECT_EQ(r.bitmap.Height(), 10);
  EXPECT_EQ(r.bitmap.GetPixelRGB(9, 9), kBlue);
  EXPECT_EQ(r.bitmap.GetPixelRGB(0, 0), kRed);
}

// Runs the event loop until the view has shown every frame and returned to
// the first, or the time is up; answers the frames seen in order.
std::vector<int> WatchFrames(TRedorIvView& view, int ms) {
  std::vector<int> seen;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int f = view.CurrentFrame();
    if (seen.empty() || seen.back() != f) seen.push_back(f);
    if (seen.size() >= 5) break;
  }
  return seen;
}

TEST(GifAnimationTest, ThreeFrameAnimationLoopsAndStopsWithoutLoop) {
  TRedorIvView view;
  view.resize(100, 100);
  auto animation = std::make_unique<TIEGIFAnimation>();
  ASSERT_TRUE(animation->Open(std::make_unique<TMemoryStream>(ThreeFrameGif()), "three.gif"));
  view.SetAnimation(std::move(animation));
  EXPECT_EQ(view.AnimationFrameCount(), 3);
  view.SetPlayLoop(true);
  view.SetPlaying(true);
  const std::vector<int> looped = WatchFrames(view, 3000);
  ASSERT_GE(looped.size(), 5u);
  // On a busy machine the first frame may already be gone when watching
  // starts: the frames follow each other in order and wrap around.
  for (size_t i = 1; i < looped.size(); ++i) EXPECT_EQ(looped[i], (looped[i - 1] + 1) % 3) << i;
  EXPECT_TRUE(view.Playing());

  view.SetPlaying(false);
  view.SetPlayLoop(false);
  view.SetPlaying(true);
  WatchFrames(view, 400);
  EXPECT_FALSE(view.Playing());
  EXPECT_EQ(view.CurrentFrame(), 2);

  view.ResetState();
  EXPECT_FALSE(view.PlayLoop());
  EXPECT_FALSE(view.Playing());
}

}  // namespace
