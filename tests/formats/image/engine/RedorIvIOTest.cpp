#include "formats/image/engine/RedorIvIO.h"

#include "components/imaging/IEException.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/CodecAdapters.h"
#include "formats/image/engine/EngineStreams.h"
#include "formats/image/engine/EngineTestSupport.h"
#include "formats/image/engine/FileFormats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stand-in codec: magic, width and height (16-bit), then RGB rows. Its
// writer fails after writing part of the file when failWrites is set.
struct FakeCodec {
  Bytes magic;
  bool failWrites = false;
  bool withAlpha = false;

  void Read(TStream& s, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, std::unique_ptr<TIEMask>& alpha) const {
    Bytes head(magic.size() + 4);
    if (s.Read(head.data(), int64_t(head.size())) != int64_t(head.size()) ||
        !std::equal(magic.begin(), magic.end(), head.begin()))
      return progress.Abort();
    const int w = head[magic.size()] | head[magic.size() + 1] << 8, h = head[magic.size() + 2] | head[magic.size() + 3] << 8;
    bitmap.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t rgb[3];
        s.ReadBuffer(rgb, 3);
        bitmap.SetPixelRGB(x, y, CreateRGB(rgb[0], rgb[1], rgb[2]));
      }
    params.SetWidth(w);
    params.SetHeight(h);
    params.SetDpiX(0);
    if (withAlpha) {
      alpha = std::make_unique<TIEMask>();
      alpha->AllocateBits(w, h);
      alpha->Fill(7);
    }
  }
  void Write(TStream& s, TIEBitmap& bitmap, TProgressRec& progress) const {
    s.WriteBuffer(magic.data(), int64_t(magic.size()));
    if (failWrites) return progress.Abort();
    const Bytes size = B({bitmap.Width() & 0xFF, bitmap.Width() >> 8, bitmap.Height() & 0xFF, bitmap.Height() >> 8});
    s.WriteBuffer(size.data(), 4);
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) {
        const TRGB c = bitmap.GetPixelRGB(x, y);
        const uint8_t rgb[3] = {c.r, c.g, c.b};
        s.WriteBuffer(rgb, 3);
      }
  }
  TIECodecAdapter Adapter(int32_t type) const {
    TIECodecAdapter a;
    a.FileType = type;
    a.Read = [this](TStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& pr, bool, std::unique_ptr<TIEMask>& alpha) {
      Read(s, b, p, pr, alpha);
    };
    a.Write = [this](TStream& s, TIEBitmap& b, TIOParams&, TProgressRec& pr, const TIEMask*) { Write(s, b, pr); };
    return a;
  }
};

// Records what the engine tells an attached view.
class SpyView : public IIEIOView {
 public:
  ~SpyView() override {
    if (io) io->ViewChanged(iectDestroying);
  }
  void AddBitmapChangeHandler(TRedorIvIO* engine) override { io = engine; }
  void RemoveBitmapChangeHandler(TRedorIvIO*) override { io = nullptr; }
  TIEBitmap* IOBitmap() override { return hasBitmap ? &bitmap : nullptr; }
  void DoIONotify(TIEIOWorkType type) override { notes.push_back(int(type)); }
  void IOUpdate() override { ++updates; }
  bool IsMultiView() const override { return multi; }

  TIEBitmap bitmap;
  bool hasBitmap = true;
  bool multi = false;
  std::vector<int> notes;
  int updates = 0;
  TRedorIvIO* io = nullptr;
};

Bytes Encode(const Bytes& magic, int w, int h, uint8_t grey) {
  Bytes out = Cat(magic, B({w, 0, h, 0}));
  out.resize(out.size() + size_t(w * h * 3), grey);
  return out;
}

const Bytes kPngMagic = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
const Bytes kJpegMagic = B({0xFF, 0xD8, 0xFF, 0xE0});

class ImageEngineIO : public ::testing::Test {
 protected:
  void SetUp() override {
    png.magic = kPngMagic;
    jpeg.magic = kJpegMagic;
    IERegisterCodecAdapter(png.Adapter(ioPNG));
    IERegisterCodecAdapter(jpeg.Adapter(ioJPEG));
  }
  void TearDown() override {
    IEUnregisterCodecAdapter(ioPNG);
    IEUnregisterCodecAdapter(ioJPEG);
    IEUnregisterCodecAdapter(ioTIFF);
  }
  // Files in the folder other than those named.
  std::vector<std::string> Leftovers(std::initializer_list<std::string> expected) const {
    std::vector<std::string> extra;
    for (const auto& e : std::filesystem::directory_iterator(dir.Root())) {
      const std::string name = e.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    return extra;
  }

  FakeCodec png, jpeg;
  TempFolder dir;
  TRedorIvIO io;
};

TEST_F(ImageEngineIO, LoadsByExtensionThenByContent) {
  struct Case {
    const char* name;
    Bytes content;
    bool checkUnknown;
    bool loads;
    int32_t type;
  } cases[] = {
      {"jpeg.png", Encode(kJpegMagic, 2, 1, 9), true, true, ioJPEG},
      {"jpeg2.png", Encode(kJpegMagic, 2, 1, 9), false, false, 0},
      {"png.jpg", Encode(kPngMagic, 3, 2, 9), true, true, ioPNG},
      {"noextension", Encode(kPngMagic, 3, 2, 9), true, true, ioPNG},
      {"right.png", Encode(kPngMagic, 1, 1, 9), false, true, ioPNG},
  };
  for (const Case& c : cases) {
    TRedorIvIO engine;
    const std::string path = dir.File(c.name, c.content);
    EXPECT_EQ(engine.LoadFromFile(path, c.checkUnknown), c.loads) << c.name;
    EXPECT_EQ(engine.Aborting(), !c.loads) << c.name;
    if (!c.loads) continue;
    EXPECT_EQ(engine.GetParams().FileType(), c.type) << c.name;
    EXPECT_EQ(engine.GetParams().FileName(), IEToU16(path)) << c.name;
    EXPECT_EQ(engine.IEBitmap()->GetPixelRGB(0, 0), CreateRGB(9, 9, 9)) << c.name;
    EXPECT_EQ(engine.GetParams().DpiX(), 300) << c.name;  // a resolution below 2 becomes the default
  }
}

TEST_F(ImageEngineIO, UnknownFileSendsOneAbortedNotification) {
  SpyView view;
  io.SetAttachedRedorIv(&view);
  EXPECT_FALSE(io.LoadFromFile(dir.File("mystery.xyz", Pad(Text("no image"), 200)), true));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(view.notes, std::vector<int>{ieftAborted});
}

TEST_F(ImageEngineIO, NotificationsAndProgressOfALoad) {
  SpyView view;
  io.SetAttachedRedorIv(&view);
  std::vector<int> percents;
  int finished = 0;
  io.OnFinishWork = [&](TRedorIvIO&) { ++finished; };
  ASSERT_TRUE(io.LoadFromFile(dir.File("a.png", Encode(kPngMagic, 2, 2, 1)), true));
  EXPECT_EQ(view.notes, (std::vector<int>{ieftBeforeLoad, ieftAfterLoad}));
  EXPECT_EQ(view.updates, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(view.bitmap.Width(), 2);  // the view's bitmap was the target
  io.OnProgress = [&](TRedorIvIO&, int32_t p) { percents.push_back(p); };
  ASSERT_TRUE(io.LoadFromFile(dir.File("b.png", Encode(kPngMagic, 2, 2, 1)), true));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(ImageEngineIO, FormatWithoutCodecFailsAndContentIsTried) {
  IEUnregisterCodecAdapter(ioPNG);
  EXPECT_FALSE(io.LoadFromFile(dir.File("real.png", Encode(kPngMagic, 1, 1, 0)), true));
  EXPECT_NE(io.LastError().find("Unsupported"), std::string::npos);
  EXPECT_TRUE(io.LoadFromFile(dir.File("jpeg.png", Encode(kJpegMagic, 1, 1, 0)), true));
  EXPECT_EQ(io.GetParams().FileType(), ioJPEG);
  // The raw-bitmap type goes to its own reader, which fills the bitmap the
  // caller allocated and has nothing to fill in an empty one.
  io.IEBitmap()->FreeImage();
  EXPECT_FALSE(io.LoadFromFile(dir.File("raw.bin", Bytes(12, 1)), int32_t(ioBMPRAW)));
  // Types without a reader: PostScript, and SVG without its plug-in.
  EXPECT_FALSE(io.LoadFromFile(dir.File("page.ps", Text("%!PS")), false));
  EXPECT_FALSE(io.LoadFromFile(dir.File("shape.svg", Text("<svg/>")), false));
}

TEST_F(ImageEngineIO, NameLikeAWebAddressIsALocalFile) {
  std::filesystem::create_directories(dir.Path("http:/example.com"));
  dir.File("http:/example.com/pic.png", Encode(kPngMagic, 4, 4, 200));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.Root().c_str()), 0);
  const bool loaded = io.LoadFromFile("http://example.com/pic.png", true);
  bool missingRaised = false;  // a missing file raises from the file stream, nothing is fetched
  try {
    io.LoadFromFile("https://example.com/other.png", true);
  } catch (const EFormatError&) {
    missingRaised = true;
  }
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(io.IEBitmap()->Width(), 4);
  EXPECT_TRUE(missingRaised);
}

TEST_F(ImageEngineIO, CodecExceptionIsAFailedLoad) {
  TIECodecAdapter raising;
  raising.FileType = ioTIFF;
  raising.Read = [](TStream&, TIEBitmap&, TIOParams&, TProgressRec&, bool, std::unique_ptr<TIEMask>&) {
    throw EFormatError("damaged TIFF");
  };
  IERegisterCodecAdapter(raising);
  EXPECT_FALSE(io.LoadFromFile(dir.File("bad.tif", Pad(TinyTiff(), 64)), true));
  EXPECT_EQ(io.LastError(), "damaged TIFF");
}

TEST_F(ImageEngineIO, ReaderAlphaBecomesTheAlphaChannel) {
  png.withAlpha = true;
  ASSERT_TRUE(io.LoadFromFile(dir.File("a.png", Encode(kPngMagic, 2, 2, 1)), true));
  ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(io.IEBitmap()->GetAlpha(1, 1), 7);
  png.withAlpha = false;
  ASSERT_TRUE(io.LoadFromFile(dir.File("b.png", Encode(kPngMagic, 2, 2, 1)), true));
  EXPECT_FALSE(io.IEBitmap()->HasAlphaChannel());
}

TEST_F(ImageEngineIO, SaveChoosesTheTypeAndWritesWholeFiles) {
  io.IEBitmap()->Allocate(3, 2, ie24RGB);
  io.IEBitmap()->Fill(CreateRGB(10, 20, 30));
  ASSERT_TRUE(io.SaveToFile(dir.Path("out.png")));
  EXPECT_EQ(ReadFileBytes(dir.Path("out.png")).size(), kPngMagic.size() + 4 + 18);
  EXPECT_EQ(io.GetParams().FileType(), ioPNG);
  io.GetParams().SetFileType(0);
  ASSERT_TRUE(io.SaveToFile(dir.Path("picture")));  // no extension, no type: JPEG
  EXPECT_EQ(ReadFileBytes(dir.Path("picture")).at(1), 0xD8);
  EXPECT_TRUE(Leftovers({"out.png", "picture"}).empty());
}

TEST_F(ImageEngineIO, FailedSavesLeaveNoFileAndKeepTheOldOne) {
  io.IEBitmap()->Allocate(2, 2, ie24RGB);
  // No writer for cursors.
  EXPECT_FALSE(io.SaveToFile(dir.Path("out.cur")));
  EXPECT_TRUE(io.Aborting());
  // No codec wired for TIFF.
  EXPECT_FALSE(io.SaveToFile(dir.Path("out.tif")));
  // A writer that fails half-way over an existing file.
  const Bytes original = Text("the picture we keep");
  const std::string keep = dir.File("keep.png", original);
  ::chmod(keep.c_str(), 0640);
  png.failWrites = true;
  EXPECT_FALSE(io.SaveToFile(keep));
  EXPECT_EQ(ReadFileBytes(keep), original);
  EXPECT_TRUE(Leftovers({"keep.png", "http:"}).empty());
  // A successful save replaces it and keeps its permissions.
  png.failWrites = false;
  EXPECT_TRUE(io.SaveToFile(keep));
  EXPECT_NE(ReadFileBytes(keep), original);
  struct stat st {};
  ASSERT_EQ(::stat(keep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // An empty bitmap is refused before anything is created.
  TRedorIvIO empty;
  EXPECT_THROW(empty.SaveToFile(dir.Path("empty.png")), EIEException);
  EXPECT_TRUE(Leftovers({"keep.png"}).empty());
}

TEST_F(ImageEngineIO, StreamHeaderBlocksChainImagesInOneStream) {
  io.StreamHeaders = true;
  TMemoryStream stream;
  io.IEBitmap()->Allocate(2, 1, ie24RGB);
  io.IEBitmap()->Fill(CreateRGB(1, 1, 1));
  ASSERT_TRUE(io.SaveToStream(stream, ioJPEG));
  io.IEBitmap()->Allocate(1, 3, ie24RGB);
  io.IEBitmap()->Fill(CreateRGB(2, 2, 2));
  ASSERT_TRUE(io.SaveToStream(stream, ioJPEG));
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().begin() + 4), "JFIF");

  stream.SetPosition(0);
  TRedorIvIO reader;
  ASSERT_TRUE(reader.LoadFromStreamJpeg(stream));
  EXPECT_EQ(reader.IEBitmap()->Width(), 2);
  ASSERT_TRUE(reader.LoadFromStreamJpeg(stream));
  EXPECT_EQ(reader.IEBitmap()->Height(), 3);
  EXPECT_EQ(stream.Position(), stream.Size());

  // Without a block the JPEG reader reads from the position.
  TMemoryStream plain(Encode(kJpegMagic, 1, 1, 5));
  EXPECT_TRUE(reader.LoadFromStreamJpeg(plain));
}

TEST_F(ImageEngineIO, TiffStreamWithHeadersOnNeedsItsBlock) {
  FakeCodec tiff;
  tiff.magic = B({'I', 'I', '*', 0});
  IERegisterCodecAdapter(tiff.Adapter(ioTIFF));
  TMemoryStream plain(Encode(tiff.magic, 1, 1, 5));
  io.StreamHeaders = true;
  EXPECT_FALSE(io.LoadFromStreamTIFF(plain));
  io.StreamHeaders = false;
  plain.SetPosition(0);
  EXPECT_TRUE(io.LoadFromStreamTIFF(plain));
}

TEST_F(ImageEngineIO, LoadFromStreamDetectsFromThePosition) {
  TMemoryStream s(Cat(Text("prefix"), Encode(kPngMagic, 2, 2, 3)));
  s.SetPosition(6);
  EXPECT_TRUE(io.LoadFromStream(s));
  EXPECT_EQ(io.GetParams().FileType(), ioPNG);
  EXPECT_TRUE(io.GetParams().FileName().empty());
  EXPECT_FALSE(io.LoadFromBuffer(nullptr, 0));
  const Bytes buffer = Encode(kJpegMagic, 1, 1, 3);
  EXPECT_TRUE(io.LoadFromBuffer(buffer.data(), int64_t(buffer.size())));
}

TEST_F(ImageEngineIO, TextExport) {
  io.IEBitmap()->Allocate(2, 1, ie24RGB);
  io.IEBitmap()->SetPixelRGB(0, 0, CreateRGB(0, 0, 0));
  io.IEBitmap()->SetPixelRGB(1, 0, CreateRGB(255, 255, 255));
  TMemoryStream art;
  io.SaveToText(art, 0, ietfASCIIArt);
  EXPECT_EQ(std::string(art.Bytes().begin(), art.Bytes().end()), "W \r\n");

  TMemoryStream base64;
  io.SaveToText(base64, ioPNG, ietfBase64);
  base64.SetPosition(0);
  TRedorIvIO reader;
  ASSERT_TRUE(reader.LoadFromText(base64, ietfBase64));
  EXPECT_EQ(reader.IEBitmap()->GetPixelRGB(1, 0), CreateRGB(255, 255, 255));
  EXPECT_THROW(reader.LoadFromText(base64, ietfHex), EIEException);

  io.GetParams().SetFileName(IEToU16("/some/dir/my pic.png"));
  TMemoryStream pascal;
  io.SaveToText(pascal, ioPNG, ietfPascal);
  const std::string text(pascal.Bytes().begin(), pascal.Bytes().end());
  EXPECT_EQ(text,
            "const\r\n  my_pic_png_Size = 18;\r\n  my_pic_png : array [0..my_pic_png_Size - 1] of byte = (\r\n"
            "    $89,$50,$4E,$47,$0D,$0A,$1A,$0A,$02,$00,$01,$00,$00,$00,$00,$FF,$FF,$FF);\r\n");
}

TEST_F(ImageEngineIO, BitDepthAndResolutionRules) {
  struct Case {
    TIEPixelFormat format;
    int32_t type, bits, samples;
  } cases[] = {
      {ie48RGB, ioGIF, 8, 3}, {ie48RGB, ioTIFF, 16, 3}, {ie1g, ioTIFF, 1, 1}, {ieCMYK, ioJPEG, 8, 4},
      {ie32RGB, ioPCX, 8, 3},
  };
  for (const Case& c : cases) {
    io.IEBitmap()->Allocate(1, 1, c.format);
    io.UpdateBitDepth(c.type);
    EXPECT_EQ(io.GetParams().BitsPerSample(), c.bits) << int(c.format);
    EXPECT_EQ(io.GetParams().SamplesPerPixel(), c.samples) << int(c.format);
  }
  for (auto [dpi, expected] : {std::pair{0, 300}, {1, 300}, {2, 2}}) {
    io.GetParams().SetDpiX(dpi);
    io.GetParams().SetDpiY(dpi);
    io.CheckDPI();
    EXPECT_EQ(io.GetParams().DpiX(), expected);
    EXPECT_EQ(io.GetParams().DpiY(), expected);
  }
}

TEST_F(ImageEngineIO, Attachment) {
  SpyView view;
  io.SetAttachedRedorIv(&view);
  io.SetAttachedIEBitmap(nullptr);  // a nil bitmap leaves the view attached
  EXPECT_EQ(io.AttachedRedorIv(), &view);
  SpyView multi;
  multi.multi = true;
  io.SetAttachedRedorIv(&multi);
  EXPECT_EQ(io.AttachedRedorIv(), &view);
  view.hasBitmap = false;
  EXPECT_THROW(io.CheckHaveValidBitmap(false), EIEException);
  io.SetAttachedRedorIv(nullptr);
  ASSERT_NE(io.IEBitmap(), nullptr);
  EXPECT_NO_THROW(io.CheckHaveValidBitmap(false));
  TIEBitmap mine(1, 1, ie8g);
  TRedorIvIO onMine(&mine);
  EXPECT_EQ(onMine.IEBitmap(), &mine);
}

TEST_F(ImageEngineIO, PageInsertChangesTheFileOnlyOnSuccess) {
  // A multi-page stand-in: each insert appends one byte, the page count.
  TIECodecAdapter pages;
  pages.FileType = ioTIFF;
  bool fail = false;
  pages.Insert = [&](TStream& s, TIEBitmap&, TIOParams&, TProgressRec& progress) -> int32_t {
    const int64_t count = s.Size();
    s.Seek(0, TSeekOrigin::soEnd);
    const uint8_t page = uint8_t(count + 1);
    s.WriteBuffer(&page, 1);
    if (fail) progress.Abort();
    return int32_t(count + 1);
  };
  pages.DeletePage = [](TStream& s, int32_t index) -> int32_t {
    std::vector<uint8_t> all = s.ReadAll();
    all.erase(all.begin() + index);
    s.SetSize(0);
    s.SetPosition(0);
    s.WriteBuffer(all.data(), int64_t(all.size()));
    return int32_t(all.size());
  };
  IERegisterCodecAdapter(pages);
  io.IEBitmap()->Allocate(1, 1, ie24RGB);
  const std::string file = dir.File("pages.tif", B({1}));
  EXPECT_EQ(io.InsertToFileTIFF(file), 2);
  EXPECT_EQ(ReadFileBytes(file), B({1, 2}));
  io.GetParams().SetTIFF_ImageIndex(0);
  EXPECT_EQ(io.ReplaceFileTIFF(file), 2);
  EXPECT_EQ(ReadFileBytes(file), B({2, 2}));
  fail = true;
  io.InsertToFileTIFF(file);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ReadFileBytes(file), B({2, 2}));
  EXPECT_EQ(io.InsertToFileDCX(file), 0);  // not a DCX file
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ReadFileBytes(file), B({2, 2}));

  // A GIF frame of 100 x 80 at (50, 30) grows a 120 x 100 screen to 150 x 110.
  TIECodecAdapter gif;
  gif.FileType = ioGIF;
  int32_t screenWidth = 0, screenHeight = 0;
  gif.Insert = [&](TStream&, TIEBitmap&, TIOParams& p, TProgressRec&) -> int32_t {
    screenWidth = p.GIF_WinWidth();
    screenHeight = p.GIF_WinHeight();
    return 1;
  };
  IERegisterCodecAdapter(gif);
  io.IEBitmap()->Allocate(100, 80, ie24RGB);
  io.GetParams().SetGIF_XPos(50);
  io.GetParams().SetGIF_YPos(30);
  io.GetParams().SetGIF_WinWidth(120);
  io.GetParams().SetGIF_WinHeight(100);
  EXPECT_EQ(io.InsertToFileGIF(dir.File("anim.gif", Text("GIF89a"))), 1);
  EXPECT_EQ(screenWidth, 150);
  EXPECT_EQ(screenHeight, 110);
  IEUnregisterCodecAdapter(ioGIF);
}

}  // namespace

namespace {

TEST(ImageEngineIcons, WriteEntriesComeFromTheParametersOrTheBitmap) {
  TIOParams params;
  TIEBitmap bitmap(20, 10, ie24RGB);
  auto entries = IEIconWriteEntries(params, bitmap);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Width, 20);
  EXPECT_EQ(entries[0].Height, 10);
  EXPECT_EQ(entries[0].BitCount, 24);
  params.ICO_Sizes()[0] = {32, 32};
  params.ICO_Sizes()[1] = {16, 16};
  params.ICO_Sizes()[3] = {48, 48};  // after a gap: not used
  params.ICO_BitCount()[1] = 4;
  entries = IEIconWriteEntries(params, bitmap);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].BitCount, 8);
  EXPECT_EQ(entries[1].Width, 16);
  EXPECT_EQ(entries[1].BitCount, 4);
}

}  // namespace

namespace {

TEST(ImageEngineStreams, BufferedReaderServesTheSameBytes) {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  TMemoryStream base(data);
  base.SetPosition(100);
  {
    TIEBufferedReadStream s(base, 64, true);  // positions from where the base stood
    EXPECT_EQ(s.Size(), 900);
    // Small reads across buffer edges, a large read past the buffer, seeks back.
    struct Step {
      int64_t seek, count;
    } steps[] = {{0, 10}, {60, 10}, {5, 200}, {890, 50}, {63, 2}, {0, 0}};
    for (const Step& step : steps) {
      s.SetPosition(step.seek);
      Bytes got(size_t(step.count));
      const int64_t n = s.Read(got.data(), step.count);
      const int64_t expected = std::min<int64_t>(step.count, 900 - step.seek);
      ASSERT_EQ(n, expected) << step.seek;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + 100 + step.seek)) << step.seek;
    }
    s.SetPosition(20);
  }
  EXPECT_EQ(base.Position(), 120);
  TIEWindowStream window(base, 10, 5);
  Bytes got(8);
  EXPECT_EQ(window.Read(got.data(), 8), 5);
  EXPECT_EQ(got[4], data[14]);
}

}  // namespace
