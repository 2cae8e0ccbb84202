// The viewer kinds and content groups of the file-type table, and one row of
// it.  The rows themselves are listed in FileTypes.def.
#pragma once

#include <QString>

#include <vector>

enum ViewerKind {
  VIEWER_NONE = 0,
  VIEWER_PDF = 1,
  VIEWER_DOC = 2,
  VIEWER_TEXT = 3,
  VIEWER_SPREADSHEET = 4,
  VIEWER_MEDIA = 6,
  VIEWER_IMAGE = 8,
  VIEWER_7ZIP = 9,
};

enum FileCategory {
  CATEGORY_IMAGE = 1,
  CATEGORY_VIDEO = 2,
  CATEGORY_SPREADSHEET = 3,
  CATEGORY_DOCUMENT = 4,
  CATEGORY_AUDIO = 5,
  CATEGORY_TEXT = 6,
  CATEGORY_FONT = 8,
  CATEGORY_MULTIPURPOSE = 9,  // a generic extension that many programs use
  CATEGORY_ARCHIVE = 10,
  CATEGORY_ENCODED_TEXT = 11,
};

struct FileTypeRecord {
  int kind;           // ViewerKind
  QString extension;  // upper case, with its leading dot
  QString description;
  bool canAssociate;
  int category;       // FileCategory
};

// The rows of FileTypes.def, in table order.
std::vector<FileTypeRecord> StandardFileTypes();

// The extension lookup over a table (Configuration::GetFileTypes over cfg's):
// the extension is upper-cased (a to z), loses one trailing double quote, else
// one trailing apostrophe, and is trimmed of characters up to the blank; the
// first matching row gives the first result, the second result is the first
// later row of another kind (else the last later row), and a text first result
// with a second one swaps places with it.  True when a row matched.
bool LookUpFileTypes(const std::vector<FileTypeRecord>& fileTypes, QString& extension,
                     int& firstKind, int& secondKind, QString& firstDescription,
                     QString& secondDescription, bool& firstMultiPurpose,
                     bool& secondMultiPurpose);
