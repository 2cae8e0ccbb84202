// ktvtool shellext: plays the file manager for the context-menu extension.
#include "Commands.h"

#include "ShellHost.h"

#include <QFile>

#include <cstdio>
#include <iostream>

namespace {

// Turns the command line into calls of the shell host and its results into exit statuses.
// RunShellExtCommand handles registration itself and passes menu and invoke on to Menu, which
// fills one request for both and differs only in whether a command is allowed and required.
const char kShellExtUsage[] =
    "usage: ktvtool shellext register|unregister LIBRARY\n"
    "       ktvtool shellext menu --select PATH... [--flags N]\n"
    "       ktvtool shellext invoke --select PATH... --command K [--flags N]\n"
    "\n"
    "register and unregister run the library's DllRegisterServer or\n"
    "DllUnregisterServer.  menu loads the handlers registered for all files\n"
    "(and folders) in the registry store and prints the menu each adds for the\n"
    "selection: identifiers, texts, bitmaps and help texts.  invoke also runs\n"
    "command K (an offset from the first identifier) and prints the posted\n"
    "messages, message boxes, the program started with its argv and its exit\n"
    "status.  Both end with DllCanUnloadNow.  --flags are the query flags\n"
    "(default 0).  Exit status: 0 done, 1 failed, 2 wrong usage.\n";

int Usage() {
  std::fputs(kShellExtUsage, stderr);
  return kExitUsage;
}

bool ParseNumber(const QString& text, long long limit, long long* value) {
  bool ok = false;
  *value = text.toLongLong(&ok, 0);
  return ok && *value >= 0 && *value <= limit;
}

int Menu(const QStringList& args, bool invoke) {
  ktv::shellhost::MenuRequest request;
  for (int i = 0; i < args.size(); ++i) {
    long long number = 0;
    if (args[i] == QLatin1String("--select")) {
      // Takes words up to the next one starting with "--", so a path beginning that way needs a
      // "./" in front. A repeated --select adds to the list.
      while (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
        request.select.push_back(QFile::encodeName(args[++i]).toStdString());
    } else if (args[i] == QLatin1String("--flags") && i + 1 < args.size() && ParseNumber(args[i + 1], 0xFFFFFFFF, &number)) {
      request.flags = unsigned(number);
      ++i;
    } else if (invoke && args[i] == QLatin1String("--command") && i + 1 < args.size() &&
               ParseNumber(args[i + 1], 0xFFFF, &number)) {
      request.command = int(number);
      ++i;
    } else {
      // Reached by unknown words, missing or out-of-range numbers, and --command given to menu.
      return Usage();
    }
  }
  // ParseNumber refuses negative numbers, so a negative command means that none was given.
  if (request.select.empty() || (invoke && request.command < 0)) return Usage();
  // Text still buffered in stdio goes out before the host writes to std::cout, and the flush
  // afterwards completes the host's own output.
  std::fflush(stdout);
  const int result = ktv::shellhost::ShowMenu(request, std::cout, std::cerr);
  std::cout.flush();
  return result == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int RunShellExtCommand(const QStringList& args) {
  if (args.isEmpty()) return Usage();
  const QString action = args[0];
  const QStringList rest = args.mid(1);
  if (action == QLatin1String("--help")) {
    PrintOut(QString::fromLatin1(kShellExtUsage));
    return kExitOk;
  }
  if (action == QLatin1String("register") || action == QLatin1String("unregister")) {
    if (rest.size() != 1) return Usage();
    std::fflush(stdout);
    // The flag selects the direction: true unregisters the library, false registers it.
    const int result = ktv::shellhost::RegisterServer(QFile::encodeName(rest[0]).toStdString(),
                                                      action == QLatin1String("unregister"), std::cout, std::cerr);
    std::cout.flush();
    return result == 0 ? kExitOk : kExitFailed;
  }
  if (action == QLatin1String("menu")) return Menu(rest, false);
  if (action == QLatin1String("invoke")) return Menu(rest, true);
  return Usage();
}
