// The real program in an X session under a session manager of the test's
// own (XSMP over libSM): a state save leaves it running, the log-off's
// question is answered, and the end of the session ends it without storing
// the window position or the preferences.
#include "support/ExternalTools.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// One client at a time; records what the client says.
class SessionManager {
 public:
  SessionManager() = default;
  // The client goes before the connections because its SmsConn sits on one of them. With shutdown
  // negotiation off, IceCloseConnection closes at once instead of waiting for the peer to agree.
  ~SessionManager() {
    DropClient();
    for (IceConn connection : connections_) {
      IceSetShutdownNegotiation(connection, False);
      IceCloseConnection(connection);
    }
    if (listens_) IceFreeListenObjs(count_, listens_);
  }
  // libSM keeps this object's address as callback data, and the connections have one owner, so a
  // copy would close them twice and hear nothing from the client.
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Listens; the address for SESSION_MANAGER, empty on failure.
  std::string Start(std::string& error) {
    char message[256] = {};
    // libICE's default handler exits the process on a broken connection. With an empty one, a
    // vanished client shows up as a failed IceProcessMessages in RunUntil.
    IceSetIOErrorHandler([](IceConn) {});
    // Registers XSMP with libICE, so it comes before any connection is accepted. The this pointer
    // comes back as the data argument of NewClient, which passes it on to the callbacks.
    if (!SmsInitialize("ktv-test", "1.0", &SessionManager::NewClient, this, &SessionManager::AnyHost,
                       sizeof message, message)) {
      error = message;
      return {};
    }
    if (!IceListenForConnections(&count_, &listens_, sizeof message, message)) {
      error = message;
      return {};
    }
    // Accepting the host is enough for ICE, so the program needs no entry in an authority file.
    for (int i = 0; i < count_; ++i) IceSetHostBasedAuthProc(listens_[i], &SessionManager::AnyHost);
    // One allocated string with the ids joined by commas. Given
    // "local/h:/tmp/.ICE-unix/7,tcp/h:4000", the loop keeps the first part; a null list counts as
    // empty and ends in the error below.
    char* ids = IceComposeNetworkIdList(count_, listens_);
    std::string address;
    // The local socket only.
    for (const std::string& id : Split(ids ? ids : ""))
      if (id.rfind("local/", 0) == 0) address = id;
    std::free(ids);
    if (address.empty()) error = "no local ICE socket";
    return address;
  }

  // Serves the connections until done() holds or ms have passed.
  bool RunUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    // The condition comes before the clock, so one that already holds succeeds even with 0 ms. On
    // quiet sockets it is asked again about every 50 ms, which lets it watch things that do not
    // arrive here, such as the state file or the program's exit.
    while (!done()) {
      if (clock.elapsed() > ms) return false;
      // Rebuilt on each pass because connections_ changes. The listeners come first, so connection
      // i is at fds[count_ + i]: with 2 listeners, the first connection is fds[2].
      std::vector<pollfd> fds;
      for (int i = 0; i < count_; ++i) fds.push_back({IceGetListenConnectionNumber(listens_[i]), POLLIN, 0});
      for (IceConn connection : connections_) fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
      // A timeout (0) and an interrupted call (-1) both go back to done() and the clock.
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      const std::size_t polled = connections_.size();
      for (std::size_t i = 0; i < polled; ++i) {
        // Hang-ups and errors count as input too, so that a dead peer is processed and removed.
        if (!(fds[count_ + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // The callbacks set in NewClient run inside this call, so client, registered and saveDones
        // change here.
        if (IceProcessMessages(connections_[i], nullptr, nullptr) != IceProcessMessagesSuccess) {
          DropClient();
          IceSetShutdownNegotiation(connections_[i], False);
          IceCloseConnection(connections_[i]);
          connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
          connectionLost = true;
          // The erase has moved the later connections down one place, so their indexes no longer
          // match fds. Whatever else is ready is found by the next poll.
          break;
        }
      }
      for (int i = 0; i < count_; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        IceAcceptStatus status;
        // The handshake is not over yet; later IceProcessMessages calls carry it on, and NewClient
        // runs once the client opens XSMP. A failed accept gives null and adds nothing.
        if (IceConn connection = IceAcceptConnection(listens_[i], &status)) connections_.push_back(connection);
      }
    }
    return true;
  }

  // Null before NewClient and after DropClient, so a test waits for registered before it sends
  // anything through it.
  SmsConn client = nullptr;
  bool registered = false;
  bool connectionLost = false;
  // Never reset: the test waits for 1 after its first save and for 2 after its second.
  int saveDones = 0;
  bool lastSaveSucceeded = false;
  int interactions = 0;

 private:
  // Reached from the close callback, a failed connection and the destructor; the null makes a
  // repeated call do nothing. The ICE connection underneath stays in connections_.
  void DropClient() {
    if (client) SmsCleanUp(client);
    client = nullptr;
  }

  static std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
      // Without a further comma the end is clamped to the size, and start then becomes size + 1,
      // which ends the loop. Empty parts are dropped: "a,,b" gives a and b.
      const std::size_t end = std::min(list.find(',', start), list.size());
      if (end > start) parts.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  }

  static Bool AnyHost(char*) { return True; }

  static Status NewClient(SmsConn connection, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks,
                          char**) {
    auto* self = static_cast<SessionManager*>(data);
    // libSM calls this before the client registers. The mask set next must match the callbacks
    // filled in below, and the final 1 accepts the client.
    self->client = connection;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client = {&SessionManager::RegisterClient, data};
    // Granted at once, since there is no other client to take turns with.
    callbacks->interact_request = {[](SmsConn c, SmPointer d, int) {
                                     ++static_cast<SessionManager*>(d)->interactions;
                                     SmsInteract(c);
                                   },
                                   data};
    callbacks->interact_done = {[](SmsConn, SmPointer, Bool) {}, data};
    // A client's own wish for a save is ignored; the saves come from the test's SmsSaveYourself
    // calls.
    callbacks->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, data};
    // Phase 2 may start at once, as no other client has to finish phase 1 first.
    callbacks->save_yourself_phase2_request = {[](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); }, data};
    callbacks->save_yourself_done = {[](SmsConn, SmPointer d, Bool success) {
                                       auto* sm = static_cast<SessionManager*>(d);
                                       ++sm->saveDones;
                                       sm->lastSaveSucceeded = success;
                                     },
                                     data};
    callbacks->close_connection = {[](SmsConn, SmPointer d, int count, char** reasons) {
                                     SmFreeReasons(count, reasons);
                                     static_cast<SessionManager*>(d)->DropClient();
                                   },
                                   data};
    // Nothing is kept, but the array and its properties belong to the callback, which has to free
    // both.
    callbacks->set_properties = {[](SmsConn, SmPointer, int count, SmProp** properties) {
                                   for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
                                   std::free(properties);
                                 },
                                 data};
    callbacks->delete_properties = {[](SmsConn, SmPointer, int count, char** names) {
                                      for (int i = 0; i < count; ++i) std::free(names[i]);
                                      std::free(names);
                                    },
                                    data};
    // Set properties are thrown away, so the answer is an empty list; the client still gets its
    // reply.
    callbacks->get_properties = {[](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }, data};
    return 1;
  }

  static Status RegisterClient(SmsConn connection, SmPointer data, char* previousId) {
    // The earlier id is the callback's to free. It is not looked at: whoever registers gets a new
    // id.
    std::free(previousId);
    char* id = SmsGenerateClientID(connection);
    char fallback[] = "1ktvtest0000000000000000000000000000";
    SmsRegisterClientReply(connection, id ? id : fallback);
    std::free(id);
    // Set after the reply, so a test that sees it knows the registration has been answered.
    static_cast<SessionManager*>(data)->registered = true;
    return 1;
  }

  int count_ = 0;
  IceListenObj* listens_ = nullptr;
  // Owned here from accept until RunUntil drops a failed one or the destructor closes the rest.
  std::vector<IceConn> connections_;
};

class SessionTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // Runs ktvtool on the same store the program is given. The result is what came on standard
  // output, trimmed, so it is empty when nothing was printed, whatever the exit code.
  QString Registry(const QStringList& args) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KTV_REGISTRY_DIR", Path("registry"));
    tool.setProcessEnvironment(env);
    tool.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/ktvtool")), QStringList{"reg"} + args);
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }

  // Reads the file afresh so that RunUntil can poll it. A file that is not there yet or is half
  // written gives an empty string, which matches no event and lets the wait go on.
  QString StateEvent() {
    QFile state(Path("state.json"));
    if (!state.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(state.readAll()).object()["event"].toString();
  }

  QTemporaryDir dir_;
};

const char kPrefs[] = "HKCU\\Software\\Kestrova\\KestrovaTarnview\\Preferences";

TEST_F(SessionTest, AStateSaveLeavesTheProgramRunningAndTheEndStoresNoPreferences) {
  if (!ktv_test::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (xvfb)";
  const ktv_test::XServer screen;
  ASSERT_FALSE(screen.Display().isEmpty()) << "Xvfb did not start";
  SessionManager manager;
  std::string error;
  const std::string address = manager.Start(error);
  ASSERT_FALSE(address.empty()) << error;
  QFile text(Path("a.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("some text\n");
  text.close();
  QDir().mkpath(Path("tmp"));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KTV_REGISTRY_DIR", Path("registry"));
  env.insert("KTV_TEST_ANSWERS", "");
  env.insert("KTV_STATE_FILE", Path("state.json"));
  env.insert("TMPDIR", Path("tmp"));
  env.insert("XDG_CONFIG_HOME", Path("config"));
  env.insert("XDG_DATA_HOME", Path("data"));
  env.insert("SESSION_MANAGER", QString::fromStdString(address));
  // XSMP support is part of Qt's xcb platform, so the choice must not come from the test run's
  // environment.
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DISPLAY", screen.Display());
  env.remove("KTV_QUIT_WHEN_IDLE");
  // No session bus here: without an address, D-Bus would fork the threaded
  // program to start one ("dbus-launch --autolaunch"), and under the
  // sanitizer that child can lock up before its exec while the program's
  // start waits for it.  A bus that refuses at once.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("no-bus"));
  // The X keyboard library reads past a string end that the sanitizer's
  // strict checks catch; that and its leaks are not the program's.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0:detect_leaks=0");
  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(dir_.path());
  program.start((QString::fromUtf8(KTV_BIN_DIR) + QStringLiteral("/KestrovaTarnview")), {Path("a.txt")});
  ASSERT_TRUE(program.waitForStarted(10000));
  // waitForFinished(0) lets QProcess notice an exit without an event loop. Once it has reported
  // the end it answers false on later calls, so the state has to be checked as well.
  const auto running = [&] { return !program.waitForFinished(0) && program.state() == QProcess::Running; };
  // Reading empties the channel, so a later call returns only what has come since.
  const auto stderrText = [&] { return program.readAllStandardError().toStdString(); };

  // Registration and the idle state may come in either order. An early exit also ends the wait,
  // and the next assertion tells the two apart.
  ASSERT_TRUE(manager.RunUntil([&] { return (manager.registered && StateEvent() == "idle") || !running(); }, 120000))
      << "the program did not register with the session manager: registered " << manager.registered
      << ", state event \"" << StateEvent().toStdString() << "\": " << stderrText();
  ASSERT_TRUE(running()) << stderrText();
  ASSERT_TRUE(manager.registered);

  // A state save of this client alone (a checkpoint, and what a session
  // manager sends every new client) ends nothing.
  SmsSaveYourself(manager.client, SmSaveLocal, False, SmInteractStyleNone, False);
  ASSERT_TRUE(manager.RunUntil([&] { return manager.saveDones == 1 || !running(); }, 30000));
  EXPECT_TRUE(manager.lastSaveSucceeded);
  // Gives an unwanted exit two seconds to happen. Running into the time limit is the good outcome
  // here, so the result is not checked.
  manager.RunUntil([&] { return !running(); }, 2000);
  ASSERT_TRUE(running()) << "a state save ended the program: " << stderrText();

  // The log-off's question: nothing unsaved, so the log-off may go on.
  SmsSaveYourself(manager.client, SmSaveBoth, True, SmInteractStyleAny, False);
  ASSERT_TRUE(manager.RunUntil([&] { return manager.saveDones == 2 || !running(); }, 30000));
  EXPECT_TRUE(manager.lastSaveSucceeded);
  EXPECT_TRUE(running()) << "the program waits for the end of the session";

  // The end.
  SmsDie(manager.client);
  // The connection is still served while the program closes, as it may have more to say to the
  // manager.
  manager.RunUntil([&] { return !running(); }, 30000);
  ASSERT_FALSE(running()) << "the end of the session did not end the program";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << stderrText();
  // The last event written is still the one from before the saves, so no later event was written
  // on the way out.
  EXPECT_EQ(StateEvent(), "idle") << "the window's own close did not run";
  EXPECT_EQ(Registry({"get", kPrefs, "PosFormMain"}), "");
}

}  // namespace
