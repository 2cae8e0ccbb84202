// The about box, FormAbout (the product, its version and the libraries this
// build uses, with the versions they report and their licences), and the
// information dialog, FormInfo, shown before a workbook is saved.  Both are
// made on first use and kept until the program ends.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace ktv::shell {

inline constexpr char kProductVersion[] = "23.2";

struct LibraryCredit {
  QString name;
  QString version;  // as the library reports it; empty when it cannot be found
  QString licence;
  QString address;  // the project's page
};

// The libraries of this build, in the order the about box lists them.
std::vector<LibraryCredit> UsedLibraries();

// Where the versions of FFmpeg and SDL2 come from: the player's module,
// which the program loads only when it is needed (the program sets it).
using MediaVersionsSource = std::function<std::pair<QString, QString>()>;
void SetMediaVersionsSource(MediaVersionsSource source);

class TFormAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAbout(QWidget* owner = nullptr);
  void FormShow();

  QLabel* LabelAppName = nullptr;
  QLabel* LabelVersion = nullptr;
  QListWidget* HTMListBox1 = nullptr;
  QPushButton* ButtonOK = nullptr;
};

class TFormInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TFormInfo(QWidget* owner = nullptr);
  // Shows the fixed message with "@@P1@@" and "@@P2@@" replaced, modally.
  void ShowInfo(const QString& p1, const QString& p2);

  QLabel* LabelInfo = nullptr;
  QCheckBox* CheckDoNotDisplay = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;
};

extern TFormAbout* FormAbout;
extern TFormInfo* FormInfo;
// Make the dialog unless it exists, then show it modally.
void ShowFormAbout(QWidget* owner);
// True when the user ticked "do not display" (FormInfo's check box).
bool ShowSpreadsheetSaveInfo(QWidget* owner);

}  // namespace ktv::shell
