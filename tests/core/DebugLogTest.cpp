/*
 * Tests the debug log: line format, filtering by mask, message length, file rotation, the start
 * box and the in-memory sink. `Init` prepares the files named in the settings, after which
 * messages go to the log file or, with `LogToMemory`, to a growing memory block. The settings are
 * shared with the log in both directions, because the log clears `LogMask` when it runs out of
 * memory. Tests that watch for message boxes swap in scripted dialogs and put the previous ones
 * back at the end.
 */
#include "CoreTestSupport.h"

#include "core/DebugLog.h"
#include "platform/system/Dialogs.h"

#include <QRegularExpression>

namespace {

using core_test::TempEnvironment;
using ktv::core::DebugLog;
using ktv::platform::ScriptedDialogs;

// Returns "(missing)" for a file that can't be opened, so that an absent log and an empty one
// compare differently.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void WriteText(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

class DebugLogTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = env_.Path("logs/KestrovaTarnview");
    settings_.LogFile = folder_ + "/log.txt";
    settings_.LogFile1 = folder_ + "/log.1.txt";
    settings_.LogFile2 = folder_ + "/log.2.txt";
    // The start box is on by default and would ask for an answer in tests that have no scripted
    // dialogs.
    log_.SetShowStartBox(false);
  }

  // Applies the mask test before the message reaches the log. It reads `LogMask` on each call, so
  // writes stop as soon as the log sets it to 0.
  void Write(int mask, const QByteArray& message) {
    if (mask & settings_.LogMask) log_.WriteMessage(settings_, message);
  }

  // Declared first and therefore destroyed last, so the temporary folder outlives the log that
  // writes into it.
  TempEnvironment env_;
  QString folder_;
  DebugLogSettings settings_;
  DebugLog log_;
};

// Hour, minute and second are padded to two digits, milliseconds to three and the thread number to
// at least four. A longer thread number such as 1234567 is kept whole.
TEST_F(DebugLogTest, LineHasTheTimeThreadAndMessage) {
  EXPECT_EQ(DebugLog::FormatLine(9, 5, 3, 7, 123, "TFormMain::FormShow: BEGIN"),
            "090503-007 0123: TFormMain::FormShow: BEGIN\n");
  EXPECT_EQ(DebugLog::FormatLine(14, 23, 5, 7, 1234567, "x"), "142305-007 1234567: x\n");
}

TEST_F(DebugLogTest, MaskZeroTouchesNothing) {
  settings_.LogMask = 0;
  log_.Init(settings_);
  // The log counts as started even though mask 0 made it skip the folder and the file.
  EXPECT_TRUE(log_.Started());
  EXPECT_FALSE(QFileInfo::exists(env_.Path("logs")));

  // The process-wide log: no file and no box at mask 0.
  auto owned = std::make_unique<ScriptedDialogs>(QStringList{});
  // `SetDialogs` takes over ownership, so a plain pointer is kept for the checks.
  ScriptedDialogs* scripted = owned.get();
  auto previous = ktv::platform::SetDialogs(std::move(owned));
  CreateConfiguration();
  WriteDebugLog(ktv::core::kLogGeneral | ktv::core::kLogPrefsLock, "%s", "never written");
  EXPECT_FALSE(QFileInfo::exists(cfg->Pref.LogFile));
  EXPECT_TRUE(scripted->Asked().isEmpty());
  // This has to stay after the last use of `scripted`: the call returns the scripted dialogs, and
  // they are destroyed with the discarded result.
  ktv::platform::SetDialogs(std::move(previous));
}

TEST_F(DebugLogTest, OnlyLinesWhoseMaskMeetsTheLogMaskAreWrittenWithCarriageReturns) {
  settings_.LogMask = 1;
  log_.Init(settings_);
  // 0x40 and 0x10000 share no bit with mask 1 and are dropped. The later `1 | 0x40` shares one
  // bit, which is enough.
  Write(0x40, "unlock line");
  Write(0x10000, "lock line");
  Write(1, "first");
  Write(1 | 0x40, "second\nwith a break");
  const QByteArray text = ReadAll(settings_.LogFile);
  // Line feeds become CR LF in the file, including the one inside the message.
  const QRegularExpression line(
      "^\\d{6}-\\d{3} \\d{4,}: first\r\n\\d{6}-\\d{3} \\d{4,}: second\r\nwith a break\r\n$");
  EXPECT_TRUE(line.match(QString::fromUtf8(text)).hasMatch()) << text.toStdString();
}

TEST_F(DebugLogTest, MessagesAreCutAt8191Bytes) {
  const QString longText(9000, 'a');
  const QByteArray message = ktv::core::FormatPrintf(ktv::core::kDebugLogMessageBuffer, "%ls", longText);
  EXPECT_EQ(message, QByteArray(8191, 'a'));
  // A cut never leaves half a UTF-8 character.
  const QString wide = QString(8190, 'a') + QString::fromUtf8("\u00e9\u00e9");
  EXPECT_EQ(ktv::core::FormatPrintf(ktv::core::kDebugLogMessageBuffer, "%ls", wide), QByteArray(8190, 'a'));
}

// Rotation moves log to log.1 and log.1 to log.2, and the old log.2 is lost. If there is no
// current log, nothing moves and log.1 keeps its text. With rotation off, the existing log keeps
// its content.
TEST_F(DebugLogTest, StartRotatesTheFilesAndBeginsAnEmptyLog) {
  struct Case {
    const char* name;
    bool log, log1, log2, rotate;
    const char* expectLog;
    const char* expectLog1;
    const char* expectLog2;
  };
  const Case cases[] = {
      {"all three", true, true, true, true, "", "log", "log1"},
      {"only the first rotation", false, true, false, true, "", "log1", "(missing)"},
      {"no rotation", true, true, false, false, "log", "log1", "(missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder_).removeRecursively();
    QDir().mkpath(folder_);
    if (c.log) WriteText(settings_.LogFile, "log");
    if (c.log1) WriteText(settings_.LogFile1, "log1");
    if (c.log2) WriteText(settings_.LogFile2, "log2");
    settings_.LogMask = 1;
    settings_.RotateLogs = c.rotate;
    // A fresh object per case, because a log that has been started ignores further starts.
    DebugLog log;
    log.SetShowStartBox(false);
    log.Init(settings_);
    // If this start rotated again, the new empty log would end up in log.1 and "log" in log.2.
    log.Init(settings_);  // a second start changes nothing
    EXPECT_EQ(ReadAll(settings_.LogFile), c.expectLog);
    EXPECT_EQ(ReadAll(settings_.LogFile1), c.expectLog1);
    EXPECT_EQ(ReadAll(settings_.LogFile2), c.expectLog2);
  }
}

TEST_F(DebugLogTest, StartMakesTheFolderAndShowsTheDebugBoxOnce) {
  settings_.LogMask = 1;
  ScriptedDialogs* scripted = nullptr;
  {
    auto owned = std::make_unique<ScriptedDialogs>(QStringList{"ok"});
    scripted = owned.get();
    auto previous = ktv::platform::SetDialogs(std::move(owned));
    // Unlike `log_`, this object keeps the start box on. Two starts must still ask just once.
    DebugLog log;
    log.Init(settings_);
    log.Init(settings_);
    EXPECT_EQ(scripted->Asked(),
              QStringList({"KTV-BOX KestrovaTarnview DEBUG | Writing to " + settings_.LogFile}));
    ktv::platform::SetDialogs(std::move(previous));
  }
  EXPECT_TRUE(QFileInfo(folder_).isDir());
  EXPECT_EQ(ReadAll(settings_.LogFile), "");
}

TEST_F(DebugLogTest, MemorySinkGrowsByMebibytesAndStopsWithAMarkerWhenMemoryRunsOut) {
  settings_.LogMask = 1;
  settings_.LogToMemory = true;
  log_.Init(settings_);
  // Allows one allocation, so the first mebibyte is granted and the attempt to grow beyond it
  // fails.
  int allowed = 1;
  log_.SetReallocate([&](void* block, std::size_t size) -> void* {
    return allowed-- > 0 ? std::realloc(block, size) : nullptr;
  });
  Write(1, "kept");
  EXPECT_EQ(log_.MemoryCapacity(), 1024u * 1024u);
  // 8000 bytes stay below the message limit, so about 130 lines fill the mebibyte.
  const QByteArray big(8000, 'b');
  while (log_.MemoryCapacity() == 1024u * 1024u && settings_.LogMask != 0) Write(1, big);
  // The log turns itself off by clearing the mask in the shared settings, which also ends the loop
  // above.
  EXPECT_EQ(settings_.LogMask, 0);
  EXPECT_EQ(log_.MemoryCapacity(), 1024u * 1024u);
  const QByteArray memory = log_.MemoryContents();
  // The marker still fits in the full block. The line ends here are bare line feeds, unlike those
  // in the file.
  EXPECT_TRUE(memory.endsWith("b\n*** OUT OF MEMORY! ***\n")) << memory.right(60).toStdString();
  EXPECT_TRUE(memory.contains(": kept\n"));
  EXPECT_EQ(ReadAll(settings_.LogFile), "");  // made by the start, never written
  Write(1, "after");
  EXPECT_EQ(log_.MemoryContents(), memory);
}

}  // namespace
