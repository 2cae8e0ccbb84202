/*
 * Keeps the viewer's message texts and passes its boxes to whichever handler is installed.
 * ShowMessage checks the switch first, then the viewer's own handler, then the default one, and
 * answers Cancel when none of them applies. Texts, handlers and switch are process-wide, so a
 * change made through one viewer is seen by the others.
 */
#include "viewers/text/ATViewerMessages.h"

#include <map>

namespace atviewer {
namespace {

// Held inside a function, like the handlers and the switch below, so it exists on first use
// whatever the order of static initialisation.
std::map<int, QString>& Texts() {
  static std::map<int, QString> texts = {
      {0, "Viewer"},
      {1, "Format unknown\rClick here to show binary dump"},
      {2, "File is empty"},
      {3, "File not found: \"%s\""},
      {4, "Folder not found: \"%s\""},
      {5, "Cannot open file: \"%s\""},
      {6, "Cannot load file: \"%s\""},
      {7, "Cannot read file: \"%s\""},
      {8, "Cannot read stream"},
      {9, "Read error at offset %s"},
      {10, "Program could not detect file format\rDump is shown"},
      {11, "Unknown image format"},
      {14, "Cannot initialize %s"},
      {15, "Cannot initialize MS Office control"},
      {16, "Cannot copy data to Clipboard"},
      {17, "Exception in plugin \"%s\" in function \"%s\""},
      {18, "Cannot load plugins: parent form not specified"},
      {21, "Previous/Next page\rCurrent page: %d of %d"},
  };
  return texts;
}

MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}

MessageHandler& DefaultHandler() {
  static MessageHandler handler;
  return handler;
}

bool& Enabled() {
  static bool enabled = true;
  return enabled;
}

}  // namespace

QString MessageText(int id) {
  auto found = Texts().find(id);
  return found == Texts().end() ? QString() : found->second;
}

// Replaces existing entries and adds none, so the set of ids stays as built above.
void SetMessageText(int id, const QString& text) {
  auto found = Texts().find(id);
  if (found != Texts().end()) found->second = text;
}

QString FormatMessage(int id, const QStringList& arguments) {
  QString text = MessageText(id);
  int from = 0;
  for (const QString& argument : arguments) {
    const int at = text.indexOf(QLatin1String("%s"), from);
    if (at < 0) break;
    text.replace(at, 2, argument);
    // Searching resumes behind the inserted argument, so a file named "a%s.txt" does not have its
    // own "%s" filled by the next argument.
    from = at + argument.size();
  }
  // Runs after the insertion, so a "\r" inside an argument becomes a line break too.
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

void SetMessageHandler(MessageHandler handler) { Handler() = std::move(handler); }
void SetDefaultMessageHandler(MessageHandler handler) { DefaultHandler() = std::move(handler); }
bool MessagesEnabled() { return Enabled(); }
void SetMessagesEnabled(bool enabled) { Enabled() = enabled; }

ktv::platform::BoxAnswer ShowMessage(const QString& text, ktv::platform::BoxButtons buttons,
                                     ktv::platform::BoxIcon icon) {
  if (!Enabled()) return ktv::platform::BoxAnswer::Cancel;
  const QString caption = MessageText(kMsgViewer);
  // An empty std::function tests false, so setting an empty handler hands the boxes back to the
  // default one.
  if (Handler()) return Handler()(caption, text, buttons, icon);
  if (DefaultHandler()) return DefaultHandler()(caption, text, buttons, icon);
  return ktv::platform::BoxAnswer::Cancel;
}

}  // namespace atviewer
