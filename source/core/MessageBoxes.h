// The program's task-modal message boxes and the busy cursor.  Texts are
// printf-style UTF-8 formats; wide texts go in as "%ls" with a QString.  The
// boxes go through the platform dialogs, so scripted mode answers them.
#pragma once

#include "core/PrintfFormat.h"

#include <QByteArray>
#include <QString>

namespace ktv::core {

inline constexpr std::size_t kBoxTextBuffer = 8192;
inline constexpr std::size_t kAskYesNoBuffer = 1024;

// The run-together product name that heads the boxes' captions.
inline constexpr char kProductRunTogether[] = "KestrovaTarnview";

void ShowDebugBox(const QByteArray& text);
void ShowWarningBox(const QByteArray& text);
bool ShowAskYesNo(const QString& caption, const QByteArray& text);

}  // namespace ktv::core

// Caption "KestrovaTarnview DEBUG", OK, information icon.
template <typename... Args>
void DebugBox(const char* format, const Args&... args) {
  ktv::core::ShowDebugBox(ktv::core::FormatPrintf(ktv::core::kBoxTextBuffer, format, args...));
}

// Caption "KestrovaTarnview " + text("MSG_WARNING", "Warning"), OK, warning
// icon; the result is always 0.
template <typename... Args>
int WarningBox(const char* format, const Args&... args) {
  ktv::core::ShowWarningBox(ktv::core::FormatPrintf(ktv::core::kBoxTextBuffer, format, args...));
  return 0;
}

// The caller's caption, Yes and No, question icon; true for Yes.
template <typename... Args>
bool AskYesNo(const QString& caption, const char* format, const Args&... args) {
  return ktv::core::ShowAskYesNo(
      caption, ktv::core::FormatPrintf(ktv::core::kAskYesNoBuffer, format, args...));
}

// The hourglass for the whole application, and back; no nesting count.
void SetBusyCursor();
void RestoreCursor();
