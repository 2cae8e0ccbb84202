// The main program's entry: the application object, the configuration, the
// hidden first form, and the message loop until that form closes.
#include "app/shell/CommandLine.h"
#include "app/shell/FormMain.h"
#include "app/shell/StartupWarmUp.h"
#include "archive/ui/ArchiveWindows.h"
#include "core/Configuration.h"
#include "formats/image/document/DocumentTempFile.h"
#include "platform/icons/DesktopIcons.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Folders.h"
#include "platform/system/SystemInfo.h"
#include "app/shell/FormAbout.h"
#include "viewers/ViewerComponents.h"
#include "viewers/ViewerModules.h"
#include "viewers/media/MediaViewerLoader.h"

#include <QApplication>
#include <QIconEngine>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void RegisterViewers() {
  using namespace ktv::viewers;
  // Each viewer is a module beside the program, loaded when the first one is made.
  RegisteredViewers().text = ModuleViewerMaker<TextViewer>(QStringLiteral("text"), "ktvCreateTextViewer");
  RegisteredViewers().image = ModuleViewerMaker<ImageViewer>(QStringLiteral("image"), "ktvCreateImageViewer");
  RegisteredViewers().pdf = ModuleViewerMaker<PdfViewer>(QStringLiteral("pdf"), "ktvCreatePdfViewer");
  RegisteredViewers().media = ktv::mediaview::StandardMediaViewerMaker();
  ktv::shell::SetMediaVersionsSource([] {
    const ktv::mediaview::MediaLibraryVersions versions = ktv::mediaview::LoadedMediaLibraryVersions();
    return std::pair{versions.ffmpeg, versions.sdl};
  });
  RegisteredViewers().document =
      ModuleViewerMaker<DocumentViewer>(QStringLiteral("document"), "ktvCreateDocumentViewer");
  RegisteredViewers().spreadsheet =
      ModuleViewerMaker<SpreadsheetViewer>(QStringLiteral("sheet"), "ktvCreateSpreadsheetViewer");
  InstallArchiveWindows();
  ktv::shell::SetCommandExtractHandler(&ExtractFromCommandLine);
}

// The program's icon, read (an SVG, through Qt's SVG icon engine) the
// first time something draws it: a window system that shows window icons
// asks for it as the first window appears, one that shows none never does.
class ProgramIconEngine : public QIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  bool isNull() override { return false; }
  QIconEngine* clone() const override { return new ProgramIconEngine; }

 private:
  const QIcon& Icon() {
    if (!icon_) icon_ = ktv::platform::ProgramIcon();
    return *icon_;
  }
  std::optional<QIcon> icon_;
};

// Started with a PDF, the program has the PDF viewer's page program start
// beside its own start rather than after it.  Only a regular file is read
// (opening a FIFO would wait for its writer).
void StartPdfPageProgramFor(int argc, char** argv) {
  if (argc < 2) return;
  const int fd = ::open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  char head[5] = {};
  const bool pdf = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::read(fd, head, sizeof head) == sizeof head &&
                   std::memcmp(head, "%PDF-", sizeof head) == 0;
  ::close(fd);
  if (!pdf) return;
  if (auto start = ktv::viewers::ViewerModuleFunction<void (*)()>(QStringLiteral("pdf"), "ktvStartPdfPageProgram"))
    start();
}

void ShowError(const QString& message) {
  ktv::platform::CurrentDialogs().MessageBox(nullptr, QStringLiteral("Kestrova Tarnview"), message,
                                             ktv::platform::BoxButtons::Ok,
                                             ktv::platform::BoxIcon::Error);
}

}  // namespace

int main(int argc, char** argv) {
  // The fonts are read beside the rest of the start (the worker ends before
  // the application object does).
  auto warmUp = std::make_unique<ktv::shell::StartupWarmUp>();
  QApplication app(argc, argv);
  warmUp->GuiReady();
  StartPdfPageProgramFor(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("KestrovaTarnview"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrova Tarnview"));
  // The same icons in any session; every window and dialog carries the
  // program's icon.
  ktv::platform::InstallIconTheme();
  QApplication::setWindowIcon(QIcon(new ProgramIconEngine));
  // The document writers keep image data in this user's private temporary folder.
  IESetDocumentTempFolder([] {
    const std::optional<QString> folder = ktv::platform::PrivateTempFolder();
    return folder ? folder->toStdString() : std::string();
  });
  try {
    CreateConfiguration();
    ktv::platform::CreateNamedMutex(QStringLiteral("KestrovaTarnview") + QStringLiteral("Mutex"));
    RegisterViewers();
    ktv::shell::FormCommandLine = new ktv::shell::TFormCommandLine;
    ktv::shell::FormCommandLine->show();
    QMetaObject::invokeMethod(
        ktv::shell::FormCommandLine, [] { ktv::shell::FormCommandLine->InitializeCmdLine(); },
        Qt::QueuedConnection);
    app.exec();
  } catch (const std::exception& error) {
    ShowError(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowError(QString());
  }
  delete ktv::shell::FormMain;
  delete ktv::shell::FormCommandLine;
  // Ends the configuration's start-up thread before the exit handlers
  // destroy what it uses.
  cfg.reset();
  warmUp.reset();
  return 0;
}
