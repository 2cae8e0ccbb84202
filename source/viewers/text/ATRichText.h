// The rich-text mode's RTF road: the RTF reader fills a document model, and
// the model's main text becomes a QTextDocument for the rich-edit box.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTextDocument;

namespace richedit {
class DocumentModel;
}

namespace atviewer {

// The paragraphs and runs of the model's main text: alignment, indents and
// spacing; fonts, bold, italic, underline, strike and colours.  Table cells
// come out as plain paragraphs; field codes, hidden text and pictures are left out.
void FillTextDocument(const richedit::DocumentModel& model, QTextDocument& document);

// Reads RTF bytes into a new document; null with the reader's message in
// error when the reader rejects them.
std::unique_ptr<QTextDocument> ReadRtfDocument(const QByteArray& bytes, QString* error = nullptr);

}  // namespace atviewer
