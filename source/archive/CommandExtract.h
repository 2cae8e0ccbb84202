// The "-extract" command: extracts every file of one archive into a named
// folder, the archive's own folder ("./." or ".\."), or a folder the user
// picks ("./?" or ".\?"), without the main window.
#pragma once

#include <QString>

class KXArchive;

// The windows the command shows: the extract dialog, the progress window and
// the file manager.
class CommandExtractUi {
 public:
  virtual ~CommandExtractUi() = default;
  // An extraction window is shown already.
  virtual bool IsBusy() = 0;
  // The extract dialog for the model ("All files in archive" chosen): on
  // confirmation it has stored folder, file specs and options in the model.
  virtual bool GetExtractOptions(KXArchive& model) = 0;
  // The busy cursor while the extraction runs, and the normal one after.
  virtual void SetBusy(bool busy) = 0;
  // Shows the progress window ("Extracting", bars at 0) and connects the
  // model to its bars, status panel and cancel flag.
  virtual void ShowProgress(KXArchive& model) = 0;
  virtual void CloseProgress() = 0;
  // Opens the folder in the file manager (one argument, no shell); after an
  // asked extraction whatever the dialog's own explore box says.
  virtual void Explore(const QString& folder) = 0;
};

// Operands as the command line passes them (an operand without a folder part
// has "./" in front).  0 when the extraction ran or was ignored because an
// extraction window is busy, -1 when the user cancelled the dialog, 1 when
// the archive was not extracted cleanly.
int CommandExtract(const QString& archive, const QString& destination, CommandExtractUi& ui);
