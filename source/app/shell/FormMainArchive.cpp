// The main window as the host of the archive windows (ArchiveWindowHost).
#include "app/shell/FormMain.h"

#include "archive/ui/ArchiveWindowHost.h"
#include "components/ribbon/Ribbon.h"
#include "components/ribbon/StatusBar.h"

namespace ktv::shell {

namespace {

// Passes the calls of the archive windows on to the main window, which keeps the status panel, the
// icons and the type names they share. Closing is posted as a message instead of being run inside
// the caller. HostArchiveWindows registers this adapter; it holds a bare reference to the form, so
// StopHostingArchiveWindows has to withdraw it while the form still exists.
class MainWindowArchiveHost : public ArchiveWindowHost {
 public:
  explicit MainWindowArchiveHost(TFormMain& form) : form_(form) {}

  QWidget* Window() override { return &form_; }
  QString StatusText() const override { return form_.StatusBar ? form_.StatusBar->PanelText(0) : QString(); }
  void SetStatusText(const QString& text) override {
    if (form_.StatusBar) form_.StatusBar->SetPanelText(0, text);
  }
  void GetFileTypeInfo(const QString& extension, int& iconIndex, QString& typeName) override {
    form_.GetFileTypeInfo(extension, iconIndex, typeName);
  }
  QIcon SmallSystemIcon(int index) const override {
    return index >= 0 && index < form_.SmallSystemIcons.size() ? form_.SmallSystemIcons[index] : QIcon();
  }
  ArchiveView* ArchiveChild() const override { return form_.archiveChild(); }
  void PostCloseFile() override { form_.PostMessage(MSG_CLOSE_FILE); }
  void ClickExtract() override {
    if (TdxBarItem* button = form_.Item(QStringLiteral("TabHomeArchive_ButtonExtract"))) button->Click();
  }

 private:
  TFormMain& form_;
};

}  // namespace

void TFormMain::HostArchiveWindows() {
  archiveHost_ = std::make_unique<MainWindowArchiveHost>(*this);
  SetArchiveWindowHost(archiveHost_.get());
}

void TFormMain::StopHostingArchiveWindows() {
  // Clears the registration only while it still names this form's adapter, so a host registered
  // later stays. This comes before the reset, or the registered pointer would dangle.
  if (archiveHost_ && CurrentArchiveWindowHost() == archiveHost_.get()) SetArchiveWindowHost(nullptr);
  archiveHost_.reset();
}

}  // namespace ktv::shell
