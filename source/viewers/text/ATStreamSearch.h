// Search for a text in a stream of any size, in blocks of 64 KB, comparing
// characters in the stream's own encoding.
#pragma once

#include "viewers/text/ATxCodepages.h"

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

enum TATStreamSearchOption : uint8_t {
  asoCaseSens = 1 << 0,
  asoWholeWords = 1 << 1,
  asoBackward = 1 << 2,
  asoFromPage = 1 << 3,
  asoFromPos = 1 << 4,
  asoShowAll = 1 << 5,
};
using TATStreamSearchOptions = uint8_t;

// Raised when the stream cannot be read ("Read error at offset %d").
class ESearchReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TATStreamSearch {
 public:
  static constexpr int kBlockSize = 65536;

  TATStreamSearch();
  ~TATStreamSearch();

  // Opens the file read-only as a stream of its own; false when it cannot.
  bool SetFileName(const QString& fileName);
  QString FileName() const { return fileName_; }
  // Searches the caller's stream from now on.
  void SetStream(QIODevice* stream);
  QIODevice* Stream() const { return stream_; }

  // With asoBackward a start of 0 means from the end.
  bool FindFirst(const QString& text, int64_t startPos, TATEncoding encoding,
                 TATStreamSearchOptions options);
  // Repeats the saved search past the last hit; the other direction when
  // findPrevious.
  bool FindNext(bool findPrevious);

  int64_t FoundStart() const { return foundStart_; }
  int64_t FoundLength() const { return foundLength_; }
  QString SavedText() const { return savedText_; }
  TATEncoding SavedEncoding() const { return savedEncoding_; }
  TATStreamSearchOptions SavedOptions() const { return savedOptions_; }
  void SaveOptions();
  void RestoreOptions();

  // Called with the current and the largest position; false stops the search.
  std::function<bool(int64_t current, int64_t maximum)> OnProgress;

  // The core: the offset of the first hit from start in the direction, -1
  // when none; length receives the hit's length in bytes.
  int64_t FindString(const QString& text, TATEncoding encoding, TATStreamSearchOptions options,
                     int64_t start, int64_t* length);

 private:
  struct Matcher;
  void ClearSaved();
  int64_t ReadAt(int64_t offset, int64_t size, std::vector<char>& into);
  // The matcher of the last search, kept while text, encoding and options
  // stay; and its last block, which a search going on forward reuses.
  const Matcher& PreparedMatcher(const QString& text, TATEncoding encoding,
                                 TATStreamSearchOptions options);
  void DropBlock() { blockFrom_ = -1; }

  std::unique_ptr<QIODevice> owned_;
  QIODevice* stream_ = nullptr;
  QString fileName_;
  int64_t foundStart_ = -1, foundLength_ = 0;
  QString savedText_;
  TATEncoding savedEncoding_ = 0;
  TATStreamSearchOptions savedOptions_ = 0;
  int charSize_ = 1;
  std::unique_ptr<Matcher> matcher_;
  QString matcherText_;
  TATEncoding matcherEncoding_ = 0;
  TATStreamSearchOptions matcherOptions_ = 0;
  std::vector<char> block_;
  int64_t blockFrom_ = -1;  // offset of block_, -1 when there is none
  struct Saved {
    int64_t start = -1, length = 0;
    TATEncoding encoding = 0;
    QString text;
    TATStreamSearchOptions options = 0;
  } second_;
};
