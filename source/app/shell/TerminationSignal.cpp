/*
 * Carries SIGTERM into the event loop: the handler writes a byte to gPipe, a notifier belonging to
 * the owner sees it, and its slot runs close.
 */
#include "app/shell/TerminationSignal.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ktv::shell {

namespace {

int gPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  // write may change errno, which the interrupted code may still have to read.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
  errno = saved;
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void RouteTerminationSignal(QObject* owner, std::function<void()> close) {
  if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [close = std::move(close)] {
    char bytes[16];
    // Several signals may have left several bytes; draining them gives one close. The non-blocking
    // read ends the loop once the pipe is empty.
    while (read(gPipe[0], bytes, sizeof bytes) > 0) {
    }
    close();
  });
  QObject::connect(owner, &QObject::destroyed, [] { SetHandler(SIG_DFL); });
  SetHandler(OnTerminationSignal);
}

}  // namespace ktv::shell
