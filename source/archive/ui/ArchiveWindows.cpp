/*
 * Connects the archive window, its dialogs and the configuration object to the program.
 * InstallArchiveWindows comes first: it puts the services, the prompts and the viewer factory in
 * place, and from then on a viewer made by that factory passes its calls to the form it owns. The
 * form and the services reach the main window through one shared host pointer, which stays null
 * until a main window sets it, so its users check it at each call. The command line takes another
 * path, driving the extract dialog and the progress window directly, with no archive window.
 */
#include "archive/ui/ArchiveWindows.h"

#include "archive/KXArchive.h"
#include "archive/ui/ArchiveDialogs.h"
#include "archive/ui/ArchiveWindowHost.h"
#include "archive/ui/FormArchive.h"
#include "archive/ui/FormExtract.h"
#include "core/Configuration.h"
#include "core/DebugLog.h"
#include "core/MessageBoxes.h"
#include "platform/system/Process.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QTreeWidget>
#include <QCoreApplication>
#include <QProgressBar>
#include <QRadioButton>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

// --- the viewer ------------------------------------------------------------------

ArchiveChildView::ArchiveChildView(QWidget* parent) : form_(new TFormArchive(parent)) {}

// The parent widget may have deleted the form already. QPointer then reads null and the delete
// does nothing, so the form is not freed twice.
ArchiveChildView::~ArchiveChildView() { delete form_.data(); }

QWidget* ArchiveChildView::Widget() { return form_; }

TFormArchive* ArchiveChildView::Form() const { return form_; }

void ArchiveChildView::PseudoOnFormShow() {
  if (form_) form_->PseudoOnFormShow();
}

void ArchiveChildView::SetArchiveName(const QString& file) {
  if (form_ && form_->kxarc()) form_->kxarc()->setArchiveName(file);
}

bool ArchiveChildView::ReadAndShowZip(bool collapse, bool firstOpen) {
  return form_ && form_->ReadAndShowZip(collapse, firstOpen);
}

void ArchiveChildView::PrepareForRecycling() {
  if (form_) form_->PrepareForRecycling();
}

void ArchiveChildView::ActionsExtract() {
  if (form_) form_->ActionsExtract();
}

void ArchiveChildView::AddState(QJsonObject& state) const {
  if (!form_) return;
  // The first 1000 nodes in tree order, indented by level; walked without
  // recursion, as a hostile archive's tree can be tens of thousands deep.
  QJsonArray tree;
  // Each entry is a node with its level. The top-level nodes go in last to first, so that the
  // first one is popped first.
  std::vector<std::pair<QTreeWidgetItem*, int>> pending;
  for (int i = form_->ZipTree->topLevelItemCount() - 1; i >= 0; --i)
    pending.emplace_back(form_->ZipTree->topLevelItem(i), 0);
  while (!pending.empty() && tree.size() < 1000) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    tree.append(QString(level, ' ') + node->text(0));
    // Children are stacked above the node's next sibling and in reverse, which gives parent, first
    // child, its children, second child. A node at level 2 gets two leading blanks.
    for (int i = node->childCount() - 1; i >= 0; --i) pending.emplace_back(node->child(i), level + 1);
  }
  state[QStringLiteral("tree")] = tree;
  state[QStringLiteral("treeShown")] = !form_->ZipTree->isHidden();
  const int count = form_->listModel->rowCount();
  state[QStringLiteral("rowCount")] = count;
  QJsonArray rows;
  for (int r = 0; r < std::min(count, 1000); ++r) rows.append(form_->listModel->index(r, 0).data().toString());
  state[QStringLiteral("rows")] = rows;
  state[QStringLiteral("folder")] = form_->currentFolder;
  state[QStringLiteral("filter")] = form_->ComboFilter->currentText();
  if (ArchiveWindowHost* host = CurrentArchiveWindowHost())
    state[QStringLiteral("status")] = host->StatusText();
}

TFormArchive* CurrentArchiveWindow() {
  ArchiveWindowHost* host = CurrentArchiveWindowHost();
  if (!host) return nullptr;
  // The cast gives null both when no archive viewer is shown and when the viewer is of another
  // class.
  auto* view = dynamic_cast<ArchiveChildView*>(host->ArchiveChild());
  return view ? view->Form() : nullptr;
}

// --- the host ------------------------------------------------------------------------

namespace {
ArchiveWindowHost* windowHost = nullptr;
}

ArchiveWindowHost* CurrentArchiveWindowHost() { return windowHost; }

void SetArchiveWindowHost(ArchiveWindowHost* host) { windowHost = host; }

// --- services -----------------------------------------------------------------------

bool ConfigArchiveServices::PrefsLoaded() const { return cfg && cfg->prefsLoaded; }

void ConfigArchiveServices::LoadPreferences() {
  if (cfg) cfg->LoadPreferences();
}

void ConfigArchiveServices::SavePreferences() {
  if (cfg) cfg->SavePreferences();
}

void ConfigArchiveServices::SetExtractLastFolder(const QString& folder) {
  if (cfg) cfg->SetExtractLastFolder(folder);
}

QString ConfigArchiveServices::GetExtractDir() {
  const QString folder = cfg ? cfg->GetExtractDir() : QString();
  // The result ends in a slash: "C:/out" becomes "C:/out/".
  return folder.endsWith('/') ? folder : folder + '/';
}

bool ConfigArchiveServices::ExtractExploreDestinationFolder() const {
  // Without a configuration object the answer is true.
  return !cfg || cfg->Pref.ExtractExploreDestinationFolder;
}

// The empty member stands in when there is no configuration: the result is a reference and must
// outlive the call.
const std::vector<FileTypeRecord>& ConfigArchiveServices::FileTypes() const { return cfg ? cfg->fileTypes : none_; }

std::array<int, 10> ConfigArchiveServices::ListColumnKinds() const {
  // -1 marks an unused slot, which the list's column builder drops; the default therefore gives
  // six columns, kinds 0 to 5.
  return cfg ? cfg->archiveColumns : std::array<int, 10>{0, 1, 2, 3, 4, 5, -1, -1, -1, -1};
}

bool ConfigArchiveServices::LogEnabled() const {
  const DebugLogSettings* settings = ktv::core::CurrentDebugLogSettings();
  return settings && (settings->LogMask & 1) != 0;
}

// The line goes in as an argument of "%s", so a percent sign in a file name is not read as a
// format directive.
void ConfigArchiveServices::WriteDebugLog(const QString& line) { ::WriteDebugLog(1, "%s", line.toUtf8().constData()); }

bool ConfigArchiveServices::GetFileTypeInfo(const QString& extension, int& iconIndex, QString& typeName) {
  ArchiveWindowHost* host = CurrentArchiveWindowHost();
  // Without a main window both output arguments stay as the caller set them.
  if (!host) return false;
  host->GetFileTypeInfo(extension, iconIndex, typeName);
  return true;
}

// --- "-extract" ------------------------------------------------------------------------

bool WindowCommandExtractUi::IsBusy() {
  return (FormProgress && FormProgress->isShown) || (FormExtract && FormExtract->isActive);
}

bool WindowCommandExtractUi::GetExtractOptions(KXArchive& model) {
  EnsureFormExtract();
  FormExtract->Choose(FormExtract->RadioAllFiles);
  return FormExtract->GetExtractOptions(&model);
}

void WindowCommandExtractUi::SetBusy(bool busy) {
  if (busy)
    SetBusyCursor();
  else
    RestoreCursor();
}

void WindowCommandExtractUi::ShowProgress(KXArchive& model) {
  EnsureFormProgress();
  FormProgress->setWindowTitle(QStringLiteral("Extracting"));
  FormProgress->CurrentProgress->setValue(0);
  FormProgress->TotalProgress->setValue(0);
  // The progress window is kept between runs, so a cancel from the last one must be cleared before
  // the next starts.
  FormProgress->cancelRequested = 0;
  FormProgress->ShowModeless();
  FormProgress->Attach(model);
}

void WindowCommandExtractUi::CloseProgress() {
  if (FormProgress) FormProgress->CloseByCaller();
}

void WindowCommandExtractUi::Explore(const QString& folder) { ktv::platform::ShellOpen(folder); }

// --- installation ------------------------------------------------------------------------

void InstallArchiveWindows() {
  SetArchiveServices(std::make_unique<ConfigArchiveServices>());
  SetArchivePrompts(std::make_unique<WindowArchivePrompts>());
  ktv::viewers::RegisteredViewers().archive = [](QWidget* parent) {
    return std::make_unique<ArchiveChildView>(parent);
  };
  // The dialogs live until the program ends.
  if (QCoreApplication::instance())
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
      // Widgets have to be destroyed while the application object still exists, hence this signal
      // and not static destruction.
      DestroyArchiveDialogs();
      DestroyFormExtract();
    });
}

void ExtractFromCommandLine(const QString& archive, const QString& destination) {
  WindowCommandExtractUi ui;
  CommandExtract(archive, destination, ui);
}
