// URL loads through ktvtool against a local python3 -m http.server: the
// content names the type; other schemes and a refused port fail cleanly.
#include "formats/image/engine/EngineTestSupport.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using ktv_test::CommandOutput;
using ktv_test::HaveTool;
using ktv_test::RunShell;

std::string Ktvtool() { return std::string(KTV_BIN_DIR) + "/ktvtool"; }

// A free local port: bound, read and released.
int FreePort() {
  // Port 0 lets the kernel pick. If python3 prints nothing, atoi gives 0, which the test turns
  // down before it starts a server.
  const std::string out = CommandOutput(
      "/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'");
  return std::atoi(out.c_str());
}

// python3 -m http.server over a folder, stopped at the end.
class LocalServer {
 public:
  // The child becomes the server; the parent polls up to 100 times with 50 ms pauses and then
  // returns either way, so the caller has to check Up() itself.
  LocalServer(const std::string& folder, int port) : port_(port) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string p = std::to_string(port);
      execl("/usr/bin/python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
            folder.c_str(), static_cast<char*>(nullptr));
      // Reached when execl fails: _exit ends the child without running the test program's exit
      // handlers or going on with the tests.
      _exit(127);
    }
    for (int i = 0; i < 100 && !Up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~LocalServer() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
    // waitpid reaps the child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Up() const {
    return RunShell("/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                    std::to_string(port_) + "), 1)' 2>/dev/null") == 0;
  }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

 private:
  int port_;
  pid_t pid_ = -1;
};

TEST(UrlLoad, ContentNamesTheTypeAndOtherAddressesFail) {
  if (!HaveTool("convert") || !HaveTool("/usr/bin/python3")) GTEST_SKIP() << "ImageMagick or python3 is not installed";
  TempFolder dir;
  // PNG bytes under a .jpg name, so the type reported below can't come from the extension.
  ASSERT_EQ(RunShell("convert -size 21x13 xc:orange png:" + dir.Path("x.jpg") + " >/dev/null 2>&1"), 0);
  const int port = FreePort();
  ASSERT_GT(port, 0);
  LocalServer server(dir.Root(), port);
  ASSERT_TRUE(server.Up()) << "the local server did not start";
  const std::string info = CommandOutput(Ktvtool() + " image info --url " + server.Url("x.jpg"));
  EXPECT_NE(info.find("type 8 "), std::string::npos) << info;
  EXPECT_NE(info.find("size 21 x 13"), std::string::npos) << info;
  // The last address takes a fresh port with no server started on it, so the connection is
  // refused.
  const struct {
    std::string url;
    const char* message;
  } failures[] = {
      {"file://" + dir.Path("x.jpg"), "Only http and https"},
      {server.Url("missing.png"), "cannot load"},
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/x.jpg", "cannot load"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.url);
    int status = RunShell(Ktvtool() + " image info --url '" + f.url + "' >/dev/null 2>" + dir.Path("err.txt"));
    // RunShell gives a wait status; exit code 1 tells a reported failure from 127, the shell's
    // code for a missing program.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Text(CommandOutput("cat " + dir.Path("err.txt"))).size(), 0u);
    EXPECT_NE(CommandOutput("cat " + dir.Path("err.txt")).find(f.message), std::string::npos);
  }
}

}  // namespace
