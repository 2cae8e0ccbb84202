// What the archive windows need of the main window, behind a narrow
// interface of their own: its status bar text, the shell's small icons, the
// archive child it shows, and two of its commands.  The main window installs
// itself while it exists; without one (the "-extract" command) there is no
// host and the windows do without.
#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace ktv::viewers {
class ArchiveView;
}

class ArchiveWindowHost {
 public:
  virtual ~ArchiveWindowHost() = default;

  // The main window: disabled while an extraction runs, minimised with the
  // progress window.
  virtual QWidget* Window() = 0;
  // The text of the status bar's first panel.
  virtual QString StatusText() const = 0;
  virtual void SetStatusText(const QString& text) = 0;
  // The shell's small icon and type name of an extension with its dot
  // (asked once per extension); the icon of an index, null when it has none.
  virtual void GetFileTypeInfo(const QString& extension, int& iconIndex, QString& typeName) = 0;
  virtual QIcon SmallSystemIcon(int index) const = 0;
  // The archive viewer shown, null when none.
  virtual ktv::viewers::ArchiveView* ArchiveChild() const = 0;
  // Closes the shown file once the current event is over.
  virtual void PostCloseFile() = 0;
  // The ribbon's Extract button.
  virtual void ClickExtract() = 0;
};

// The host in force (null without a main window); the main window installs
// itself and removes itself when it goes.
ArchiveWindowHost* CurrentArchiveWindowHost();
void SetArchiveWindowHost(ArchiveWindowHost* host);
