// KTV_TEST_COMMANDS: ribbon items and the viewers' named controls, used one
// after the other as a user would, for black-box tests of the program.
//
//   NAME        clicks the ribbon item or the button NAME (an edit item:
//               presses Enter in it)
//   NAME=TEXT   types TEXT into the edit item or line edit NAME and presses Enter
//   NAME=N      selects line N (from 0) of the list or combo box NAME
//   NAME=PATH   plays a pointer path over a view that takes one (the image
//               view "RedorIvView1": "x:y;x:y;...", its PlayPointerPath)
//   Key=KEYS    presses KEYS ("Ctrl+O", "PgDown", "+") where the focus is
//               (else in the shown viewer), as the keyboard would: the
//               focused control first when it takes the key as its own,
//               then the window's shortcuts, then the control
//
// An item counts only where a user could use it: the item, the sub-items
// that hold it and its tab shown, and the item and those sub-items enabled.
// Anything else prints "KTV-COMMAND NAME unavailable" on stderr.
#include "app/shell/FormMain.h"

#include "components/ribbon/Ribbon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTabBar>

#include <cstdio>
#include <optional>

namespace ktv::shell {

namespace {

bool Reachable(const TdxBarItem* item) {
  for (const QObject* at = item; at; at = at->parent()) {
    if (const auto* barItem = qobject_cast<const TdxBarItem*>(at)) {
      if (!barItem->Visible() || !barItem->Enabled()) return false;
    } else if (const auto* tab = qobject_cast<const TdxRibbonTab*>(at)) {
      return tab->Visible();
    }
  }
  return false;
}

bool UseRibbonItem(TdxBarItem* item, const std::optional<QString>& value) {
  if (!Reachable(item)) return false;
  if (item->Kind() == TdxBarItemKind::Edit) {
    if (value) item->SetText(*value);
    int key = Qt::Key_Return;
    item->KeyDown(key);
    return true;
  }
  if (value || item->Kind() == TdxBarItemKind::Static) return false;
  item->Click();
  return true;
}

std::optional<int> LineNumber(const std::optional<QString>& value) {
  bool number = false;
  const int line = value ? value->toInt(&number) : -1;
  if (!number || line < 0) return std::nullopt;
  return line;
}

void PressEnter(QWidget* control) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(control, &press);
  QCoreApplication::sendEvent(control, &release);
}

bool UseControl(QWidget* window, const QString& name, const std::optional<QString>& value) {
  QWidget* control = window->findChild<QWidget*>(name);
  if (!control || !control->isVisibleTo(window) || !control->isEnabled()) return false;
  if (auto* list = qobject_cast<QAbstractItemView*>(control)) {
    const std::optional<int> line = LineNumber(value);
    if (!line || !list->model() || *line >= list->model()->rowCount(list->rootIndex())) return false;
    list->selectionModel()->setCurrentIndex(list->model()->index(*line, 0, list->rootIndex()),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
  }
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    const std::optional<int> line = LineNumber(value);
    if (!line || *line >= combo->count()) return false;
    combo->setCurrentIndex(*line);
    return true;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    if (value) edit->setText(*value);
    PressEnter(edit);
    return true;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    if (value) return false;
    button->click();
    return true;
  }
  if (value && control->metaObject()->indexOfMethod("PlayPointerPath(QString)") >= 0) {
    bool played = false;
    QMetaObject::invokeMethod(control, "PlayPointerPath", Qt::DirectConnection, Q_RETURN_ARG(bool, played),
                              Q_ARG(QString, *value));
    return played;
  }
  return false;
}

bool PressKeys(QWidget* window, QWidget* target, const QString& keys) {
  const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
  if (sequence.count() != 1 || !target) return false;
  const QKeyCombination combination = sequence[0];
  const Qt::Key key = combination.key();
  const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
  QString text;
  if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier)) && key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
    text = QChar(char16_t(key)).toLower();
  QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, text);
  QCoreApplication::sendEvent(target, &override);
  if (!override.isAccepted()) {
    for (QShortcut* shortcut : window->findChildren<QShortcut*>())
      if (shortcut->isEnabled() && shortcut->key() == sequence) {
        emit shortcut->activated();
        return true;
      }
  }
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
  return true;
}

}  // namespace

void TFormMain::RunTestCommand(const QString& command) {
  const qsizetype equals = command.indexOf(QLatin1Char('='));
  const QString name = equals < 0 ? command : command.left(equals);
  std::optional<QString> value;
  if (equals >= 0) value = command.mid(equals + 1);
  if (name == QLatin1String("Key") && value) {
    QWidget* target = QApplication::focusWidget();
    Viewer* viewer = ViewerOf(CurrentViewer);
    QWidget* view = viewer && viewer->Widget() && viewer->Widget()->isVisible() ? viewer->Widget() : nullptr;
    // A hidden control (the last viewer's) keeps the focus until another takes
    // it, and a focus still on the ribbon's tabs goes to the file, as the first
    // click into the view would give it.
    if (!target || target->window() != this || !target->isVisible() ||
        (view && qobject_cast<QTabBar*>(target) && !view->isAncestorOf(target))) {
      target = view ? view : this;
      // The first control of the viewer that takes the focus (a grid in its frame).
      if (target->focusPolicy() == Qt::NoFocus)
        for (QWidget* child : target->findChildren<QWidget*>())
          if (child->isVisible() && (child->focusPolicy() & Qt::ClickFocus)) {
            target = child;
            break;
          }
    }
    if (!PressKeys(this, target, *value)) {
      std::fprintf(stderr, "KTV-COMMAND %s unavailable\n", command.toUtf8().constData());
      std::fflush(stderr);
    }
    return;
  }
  TdxBarItem* item = Item(name);
  const bool used = item ? UseRibbonItem(item, value) : UseControl(this, name, value);
  if (!used) {
    std::fprintf(stderr, "KTV-COMMAND %s unavailable\n", name.toUtf8().constData());
    std::fflush(stderr);
  }
}

void TFormMain::RunTestCommands(const QStringList& commands, std::function<void()> done) {
  if (commands.isEmpty()) {
    if (done) done();
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, commands, done] {
        RunTestCommand(commands.first());
        // What the command posted runs before the state is written.
        QMetaObject::invokeMethod(
            this,
            [this, commands, done] {
              WriteState(QStringLiteral("command"));
              RunTestCommands(commands.mid(1), done);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace ktv::shell
