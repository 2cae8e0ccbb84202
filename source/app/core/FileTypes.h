// The viewer kinds and content groups of the file-type table, and one row of
// it.  The rows themselves are listed in FileTypes.def.
#pragma once

#include <QString>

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
