// A termination request (SIGTERM, as a plain kill or a session's end sends
// it) closes the program as its window's close does, offering unsaved
// changes for saving first.  The signal handler only writes a byte into a
// pipe; the event loop reads it and runs the close on the user-interface
// thread.
#pragma once

#include <functional>

class QObject;

namespace ktv::shell {

// Installs the handler; each request runs `close`.  When owner goes, the
// signal ends the process again as it does by default.
void RouteTerminationSignal(QObject* owner, std::function<void()> close);

}  // namespace ktv::shell
