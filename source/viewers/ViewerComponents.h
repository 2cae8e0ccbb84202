// The viewers the main window drives, one small interface per viewer kind,
// and the place where each viewer registers how it is made.
//
// The main window owns the ribbon, the viewer panel and the order of the
// attempts; a viewer only shows, loads, empties and reports a file.  A kind
// whose maker is not registered has no viewer: preparing it fails, so that
// kind's attempt fails and the next candidate is tried.  What is particular
// to one format (a GIF's looping, a template's load) stays behind the
// viewer's interface; the window never names a format.
//
// Errors: the Load calls may raise (std::exception) or answer false; the
// main window's loaders turn both into a failed attempt without a message.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QJsonObject;
class QWidget;
class TdxRibbon;

namespace ktv::viewers {

// The modes of the text viewer that the notice decision reads.
enum class TextViewMode { None, Text, Binary, Hex, Unicode, RichText, Media, Web, Plugin };

// What every viewer has: its widget (placed in the viewer panel and filling
// it), whether it holds unsaved changes, their save, its print, and what it
// adds to the state file.
class Viewer {
 public:
  virtual ~Viewer() = default;
  virtual QWidget* Widget() = 0;
  virtual bool Modified() const { return false; }
  // Saves the changes, asking where when it must.  False when the user
  // cancelled or the write failed: the changes then stay.
  virtual bool Save(QWidget* owner) { return false; }
  // Prints what the viewer shows, asking for the printer; false when
  // nothing was printed.
  virtual bool Print(QWidget* owner) { return false; }
  // Adds what the viewer shows to its entry of the state file (beside
  // "visible" and "modified", which the window writes).
  virtual void AddState(QJsonObject& state) const {}
  // What the status bar tells of the viewer's state (size and zoom, page,
  // line, cell); empty when there is nothing to tell.
  virtual QString StatusText() const { return QString(); }
};

class TextViewer : public Viewer {
 public:
  // False when the file could not be opened (the viewer has shown its own
  // message then).  An empty name unloads the file.
  virtual bool Open(const QString& file) = 0;
  virtual TextViewMode Mode() const = 0;
  virtual bool IsImage() const = 0;
  // In image mode: the picture did not load (the viewer showed why).
  virtual bool ImageFailed() const { return false; }
  // Replaces one of the viewer's numbered messages.
  virtual void SetMessageText(int id, const QString& text) = 0;
  // Whether the viewer shows its own error boxes (on by default).
  virtual void SetMessagesEnabled(bool enabled) {}
  virtual QString FileName() const = 0;
  // The text home tab's commands.  Searches start at the top, ignore case
  // and select what they find; false when nothing (more) was found.
  virtual void SelectAll() {}
  virtual void SelectNone() {}
  virtual bool FindFirst(const QString& text) { return false; }
  virtual bool FindNext(bool backwards) { return false; }
  // The selected text, as the mode shown decodes it.
  virtual QString SelectedText() const { return QString(); }
  // A picture's scale in percent, and its turn by a quarter.
  virtual int ImageScale() const { return 100; }
  virtual void SetImageScale(int percent) {}
  virtual void RotateImage(bool clockwise) {}
};

class DocumentViewer : public Viewer {
 public:
  enum TemplateFormat { kFormatOpenXml = 4, kFormatDoc = 5 };
  // Raise when the file cannot be read.
  virtual void LoadDocument(const QString& file) = 0;
  virtual void LoadDocumentTemplate(const QString& file, int format) = 0;
  // Replaces the shown document by an empty one.
  virtual void CreateNewDocument() = 0;
  // Adds the viewer's commands to the document tabs; once (a later call
  // changes nothing).
  virtual void AddCommands(TdxRibbon& ribbon) {}
  // The load by the normalised extension (".DOT", ".DOTX" load as
  // templates); raises when the file cannot be read.
  void LoadByExtension(const QString& file, const QString& ext);
};

class SpreadsheetViewer : public Viewer {
 public:
  // Raises when no format reads the file; the previous workbook stays.
  virtual void LoadFromFile(const QString& file) = 0;
  virtual void ClearAll() = 0;
  // Adds the viewer's commands to the spreadsheet tabs; once.
  virtual void AddCommands(TdxRibbon& ribbon) {}
};

class ImageViewer : public Viewer {
 public:
  // By extension, then (with detectByContent) by content; true when read.
  // An animated GIF loops.
  virtual bool LoadFromFile(const QString& file, bool detectByContent) = 0;
  virtual void SetPlaying(bool loop, bool playing) {}
  virtual void SetModified(bool modified) {}
  virtual void ClearAll() = 0;
  virtual void ResetState() {}
  // The view's editing command by its form name ("RedorIvViewCrop_USED"),
  // bound to the image home tab; null when the view has no such command.
  virtual QAction* FindAction(const QString& name) { return nullptr; }
  // The view's zoom in percent; a zoom of 0 or below is ignored.
  virtual double Zoom() const { return 100; }
  virtual void SetZoom(double zoom) {}
};

class PdfViewer : public Viewer {
 public:
  enum class Interaction { Action, DocChanged, FormChanged, Other };
  enum class Tool { Select, Scroll };
  // Shows the document; true when it has at least one page.  Raises
  // std::exception with the message "Invalid password" when the password is
  // missing or wrong, and with another message when the file is unreadable.
  virtual bool Load(const QString& file, const QString& password) = 0;
  bool Load(const QString& file) { return Load(file, QString()); }
  virtual void ClearAll() = 0;
  // Print (the Viewer's): the printer dialog, then the document.

  // Pages count from 0; PageIndex is -1 without pages.  SetPageIndex raises
  // for an index the document does not have.
  virtual int PageIndex() const { return -1; }
  virtual int PageCount() const { return 0; }
  virtual void SetPageIndex(int index) {}
  // Zoom in percent of 96 pixels per inch; 0 or below is ignored.
  virtual double Zoom() const { return 100; }
  virtual void SetZoom(double zoom) {}
  virtual void FitToWidth() {}
  // Of the page shown, clockwise quarter turns 0 to 3.
  virtual int Rotation() const { return 0; }
  virtual void SetRotation(int quarterTurns) {}
  virtual void SetTool(Tool tool) {}
  // Over all pages from the page shown, ignoring case; the previous or next
  // match of the last search.  False when nothing was found.
  virtual bool Find(const QString& text) { return false; }
  virtual bool FindNext(bool backwards) { return false; }
  virtual bool CanCopy() const { return false; }
  virtual void CopyToClipboard() {}

  // The view's events, on the UI thread.  The zoom handlers may change the
  // zoom a user asked for.
  std::function<void(Interaction)> OnUserInteraction;
  std::function<void(const QString& address)> OnClickLink;
  std::function<void()> OnViewChange;
  std::function<void()> OnImageLoaded;
  std::function<void(double& zoom)> OnZoomIn;
  std::function<void(double& zoom)> OnZoomOut;
  std::function<void(QChar& key)> OnKeyPress;
};

// Times are microseconds.  The events arrive on the UI thread.
class MediaPlayer : public Viewer {
 public:
  enum PlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
  // Whether the decoding libraries are ready; readying them (from the
  // folder, where the player loads them from one).
  virtual bool LibrariesLoaded() const { return true; }
  virtual bool LoadLibraries(const QString& folder) { return true; }
  // Opens and starts the file; false when it cannot be played.
  virtual bool Play(const QString& file) = 0;
  // Stops and waits for the stop.
  virtual void Stop() = 0;
  virtual void Pause() {}
  virtual void Resume() {}
  virtual void Seek(int64_t position) {}
  virtual bool Playing() const { return false; }
  virtual int64_t Position() const { return 0; }
  virtual void SetVolume(int volume) {}  // 0 to 128
  virtual void SetMute(bool mute) {}
  // A per-frame hook switched on around fullscreen; players may ignore it.
  virtual void SetVideoHook(bool on) {}
  // Of the file playing: 0 without video.
  virtual int VideoStreamCount() const { return 0; }
  // The background and the wave colours of a file without video, or the
  // black background of a video.
  virtual void SetAudioColours(bool audioOnly) {}

  // Duration, frame width and height; the handler answers the screen size.
  std::function<void(int64_t duration, int width, int height, int& screenWidth, int& screenHeight)>
      OnFileOpen;
  std::function<void(int64_t position)> OnPosition;
  std::function<void(PlayState state)> OnPlayState;
};

// The archive child window; a new one is made for every archive shown.
class ArchiveView : public Viewer {
 public:
  virtual void PseudoOnFormShow() {}
  virtual void SetArchiveName(const QString& file) = 0;
  // False when the archive file does not exist or cannot be listed.
  virtual bool ReadAndShowZip(bool collapse, bool firstOpen) = 0;
  virtual void PrepareForRecycling() {}
  virtual void ActionsExtract() {}
};

template <typename T>
using ViewerMaker = std::function<std::unique_ptr<T>(QWidget* parent)>;

// Makers, each given the viewer panel as the parent of the widget.  Every
// kind but the archive is made once, on first use, and kept.
struct ViewerMakers {
  ViewerMaker<TextViewer> text;
  ViewerMaker<DocumentViewer> document;
  ViewerMaker<SpreadsheetViewer> spreadsheet;
  ViewerMaker<ImageViewer> image;
  ViewerMaker<PdfViewer> pdf;
  ViewerMaker<MediaPlayer> media;
  ViewerMaker<ArchiveView> archive;
};

// The makers in force.  A viewer registers itself before the main window is
// made (in main, or a test before it makes its window).
ViewerMakers& RegisteredViewers();

}  // namespace ktv::viewers
