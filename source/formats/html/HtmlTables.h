// HTML tables in two stages: the corrector rewrites the element sequence so
// that every cell sits in a row and every row in a table (stray content is
// moved into a cell, missing rows and cells are supplied, header and footer
// sections are put in order, empty captions dropped); the table tags then
// build tables, rows and cells through the table import helper.
#pragma once

#include "formats/containers/richtext/ImportHelpers.h"
#include "formats/html/HtmlParser.h"

#include <memory>
#include <vector>

class TdxHtmlImporter;

class TdxHtmlCorrector {
 public:
  TdxHtmlCorrector();
  ~TdxHtmlCorrector();
  // The corrected sequence (references to the input's elements and to new
  // tags); htmlTagPresent tells whether the input opened an html element.
  std::vector<TdxHtmlElementRef> GetCorrectedHtmlElements(const std::vector<TdxHtmlElementRef>& elements,
                                                          bool& htmlTagPresent);

  struct State;

 private:
  void Process(const TdxHtmlElementRef& element);
  void Dispatch(State& state, const TdxHtmlElementRef& element);
  void Synthetic(TdxHtmlTagNameID id, TdxHtmlElementType type);
  State& Push(int kind, std::vector<TdxHtmlElementRef>* output);
  void ReturnToPrevState();
  void StartCell(std::vector<TdxHtmlElementRef>* output);
  void Misplaced(State& state, const TdxHtmlElementRef& element);
  void CloseTable(State& state, const TdxHtmlElementRef& close);
  void EnsureRow(State& state);
  void ProcessEnd();

  std::vector<State*> FStates;
  std::vector<std::unique_ptr<State>> FStatesStorage;
  State* FLastOpenedTableState = nullptr;
};

class TdxHtmlImportedTableInfo : public TdxImportedTableInfo {
 public:
  using TdxImportedTableInfo::TdxImportedTableInfo;
  std::vector<richedit::TableCell*> FTableCaption;
  int32_t FCaptionColSpan = 0;
  void SetCaptionColSpan(int32_t value);
};

class TdxHtmlTablesImportHelper : public TdxTablesImportHelper {
 public:
  TdxHtmlTablesImportHelper(richedit::PieceTable& pieceTable, TdxHtmlImporter& importer)
      : TdxTablesImportHelper(pieceTable), FImporter(importer) {}
  TdxHtmlImportedTableInfo* HtmlTableInfo() const { return static_cast<TdxHtmlImportedTableInfo*>(TableInfo()); }

 protected:
  std::unique_ptr<TdxImportedTableInfo> CreateTableInfo(richedit::Table& table) override {
    return std::make_unique<TdxHtmlImportedTableInfo>(table);
  }
  richedit::TableCell& CreateCoveredCell(richedit::TableRow& row) override;

 private:
  TdxHtmlImporter& FImporter;
};
