// The styles part (document defaults and the five style kinds, merged by
// name) and the numbering part (abstract lists with their levels, list
// instances with their overrides), and the links the importer makes once
// each part is read: parents, linked and next styles, the model's lists,
// the lists of paragraph and numbering styles.
#include "formats/docx/reader/OpenXmlDestinations.h"

#include "formats/docx/common/WordProcessingMLValues.h"

#include <algorithm>
#include <cstdlib>

using namespace richedit;

namespace {

const TdxWordProcessingMLTables& Tables() { return WordProcessingMLTables(); }

// What one style, or one conditional part of a table style, collects.
struct TdxOpenXmlTableFormattingInfo {
  // Held as property objects while the XML is read. Indexes into the model's caches are only made
  // when the style closes and one of the Fill methods interns them.
  CharacterProperties CharacterFormatting;
  ParagraphProperties ParagraphFormatting;
  richedit::TableProperties TableProperties;
  richedit::TableRowProperties TableRowProperties;
  richedit::TableCellProperties TableCellProperties;
  TabFormattingInfo Tabs;
  // Stays WholeTable for the style itself. Only a tblStylePr sets another value, when it closes,
  // and FillTableStyle uses it to choose the conditional style to fill.
  ConditionalTableStyleFormattingType ConditionType = ConditionalTableStyleFormattingType::WholeTable;
};

// Document defaults ---------------------------------------------------------------

// A destination that owns the tab list its paragraph properties fill (and drop).
struct TdxOwnedTabs {
  TabFormattingInfo FOwnedTabs;
};

// TdxOwnedTabs has to stay the first base. Bases are constructed in the order they are listed, and
// the second one is handed FOwnedTabs in its constructor, so with the order swapped it would be
// given a tab list that is not yet constructed.
class TdxInnerDefaultParagraphPropertiesDestination : private TdxOwnedTabs,
                                                      public TdxParagraphPropertiesBaseDestination {
 public:
  TdxInnerDefaultParagraphPropertiesDestination(TdxOpenXmlImporter& importer, ParagraphProperties& properties)
      : TdxParagraphPropertiesBaseDestination(importer, properties, FOwnedTabs) {}
};

// Runs when rPrDefault opens. The font name and size are put in place before the nested rPr is
// read, so a document that leaves either out there keeps these values, and one that gives them
// overwrites them.
TdxDestinationPtr OpenDefaultRunProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  CharacterProperties& defaults = importer.DocumentModel().DefaultCharacterProperties;
  defaults.SetFontName(u"Times New Roman");
  defaults.SetDoubleFontSize(20);
  struct TdxDefaultRunPropertiesDestination : TdxElementDestination {
    using TdxElementDestination::TdxElementDestination;
    const TdxElementHandlerTable& ElementHandlerTable() const override {
      static const TdxElementHandlerTable table{{u"rPr", [](TdxOpenXmlImporter& i, TdxXmlReader&) -> TdxDestinationPtr {
        struct TdxInnerDefaultRunPropertiesDestination : TdxRunPropertiesDestination {
          using TdxRunPropertiesDestination::TdxRunPropertiesDestination;
          // The defaults read rPr through a table of their own, in place of the one the run
          // properties of styles and levels use.
          const TdxElementHandlerTable& ElementHandlerTable() const override {
            return dxDefaultRunPropertiesElementTable();
          }
        };
        // The destination writes straight into the model's defaults. Nothing is collected first,
        // so no step is needed when the element closes.
        return std::make_shared<TdxInnerDefaultRunPropertiesDestination>(i, i.DocumentModel().DefaultCharacterProperties);
      }}};
      return table;
    }
  };
  return std::make_shared<TdxDefaultRunPropertiesDestination>(importer);
}

// Works like OpenDefaultRunProperties: single line spacing and zero spacing before and after are
// set when pPrDefault opens, and the pPr inside it then changes only what it names. A pPrDefault
// with no pPr still leaves these three values in the model.
TdxDestinationPtr OpenDefaultParagraphProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  ParagraphProperties& defaults = importer.DocumentModel().DefaultParagraphProperties;
  defaults.SetLineSpacingType(LineSpacingType::Single);
  defaults.SetSpacingBefore(0);
  defaults.SetSpacingAfter(0);
  struct TdxDefaultParagraphPropertiesDestination : TdxElementDestination {
    using TdxElementDestination::TdxElementDestination;
    const TdxElementHandlerTable& ElementHandlerTable() const override {
      static const TdxElementHandlerTable table{{u"pPr", [](TdxOpenXmlImporter& i, TdxXmlReader&) -> TdxDestinationPtr {
        return std::make_shared<TdxInnerDefaultParagraphPropertiesDestination>(
            i, i.DocumentModel().DefaultParagraphProperties);
      }}};
      return table;
    }
  };
  return std::make_shared<TdxDefaultParagraphPropertiesDestination>(importer);
}

// Only routes the two default elements. They write to separate property objects of the model, so
// either may come first or be absent.
class TdxDocumentDefaultsDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"pPrDefault", &OpenDefaultParagraphProperties},
                                              {u"rPrDefault", &OpenDefaultRunProperties}};
    return table;
  }
};

// Styles -----------------------------------------------------------------------------

TdxElementHandlerTable& StyleBaseTable();
// Both tables are declared ahead of the classes because their inline ElementHandlerTable methods
// return them, while the definitions further down need the complete TdxStyleDestination to form
// pointers to its fields.
TdxElementHandlerTable& StyleTable();

// What every style kind and conditional part reads: pPr, rPr, tblPr, trPr, tcPr.
class TdxStyleDestinationBase : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  // A conditional part uses this table unchanged, so elements such as name or basedOn inside a
  // tblStylePr have no handler here. TdxStyleDestination overrides the method with the longer
  // table.
  const TdxElementHandlerTable& ElementHandlerTable() const override { return StyleBaseTable(); }
  // Only a paragraph style takes a w:framePr over.
  virtual bool ReadsFrame() const { return false; }

  TdxOpenXmlTableFormattingInfo StyleInfo;
  // The numId as written in the file, not an index into the model's lists. -1 means that none was
  // read. It travels in the style record until LinkParagraphStylesWithNumberingLists looks it up.
  int32_t NumberingId = -1;
  int32_t ListLevelIndex = 0;
};

// Reads a pPr directly into the style around it. Numbering is not part of the paragraph properties
// here, so the two setters divert it to fields of the style.
class TdxStyleParagraphPropertiesDestination : public TdxParagraphPropertiesBaseDestination {
 public:
  // shared_from_this requires that the style is already owned by a shared pointer, which holds for
  // destinations made with make_shared.
  TdxStyleParagraphPropertiesDestination(TdxOpenXmlImporter& importer, TdxStyleDestinationBase& style)
      : TdxParagraphPropertiesBaseDestination(importer, style.StyleInfo.ParagraphFormatting, style.StyleInfo.Tabs),
        FStyle(std::static_pointer_cast<TdxStyleDestinationBase>(style.shared_from_this())) {}
  void SetNumberingId(int32_t id) override { FStyle->NumberingId = id; }
  void SetListLevelIndex(int32_t level) override { FStyle->ListLevelIndex = level; }
  bool ReadsFrame() const override { return FStyle->ReadsFrame(); }

 private:
  // Keeps the style alive as long as this reader exists, because the base class works on the
  // ParagraphFormatting and Tabs that live inside that style.
  std::shared_ptr<TdxStyleDestinationBase> FStyle;
};

// Returns null when the destination on top is not a style or a conditional part, so the caller
// gets no reader for the element.
TdxDestinationPtr OpenStyleParagraphProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* style = dxPeekDestination<TdxStyleDestinationBase>(importer);
  if (!style) return nullptr;
  // The properties start afresh on each pPr, so if a style holds two of them the paragraph
  // properties of the second replace those of the first and are not merged with them.
  style->StyleInfo.ParagraphFormatting = ParagraphProperties();
  return std::make_shared<TdxStyleParagraphPropertiesDestination>(importer, *style);
}

TdxDestinationPtr OpenStyleRunProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* style = dxPeekDestination<TdxStyleDestinationBase>(importer);
  if (!style) return nullptr;
  // Cleared before the reader is made, because the reader fills this same object in place. A
  // second rPr therefore starts from empty properties.
  style->StyleInfo.CharacterFormatting = CharacterProperties();
  return std::make_shared<TdxRunPropertiesDestination>(importer, style->StyleInfo.CharacterFormatting);
}

// One handler for tblPr, trPr and tcPr. Member picks the field of StyleInfo to fill and Create
// makes the matching reader. Both are template arguments, so each instantiation is a plain
// function whose address fits in a handler table.
template <class Properties, Properties TdxOpenXmlTableFormattingInfo::*Member,
          TdxDestinationPtr (*Create)(TdxOpenXmlImporter&, Properties&)>
TdxDestinationPtr OpenStyleTableProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* style = dxPeekDestination<TdxStyleDestinationBase>(importer);
  if (!style) return nullptr;
  Properties& properties = style->StyleInfo.*Member;
  properties = Properties();
  return Create(importer, properties);
}

// Attributes are taken when the element opens, child elements then fill the fields, and the model
// is changed only when the element closes. At that point the style is added or merged and a record
// is kept that ties its identifier to its index in the model. Parent, link and next stay
// identifiers, since the styles they name may come later in the file.
class TdxStyleDestination : public TdxStyleDestinationBase {
 public:
  using TdxStyleDestinationBase::TdxStyleDestinationBase;
  const TdxElementHandlerTable& ElementHandlerTable() const override { return StyleTable(); }
  // A style with no type counts as a paragraph style, the same rule ProcessElementClose applies.
  // The type is read on opening, so it is known by the time a child pPr asks.
  bool ReadsFrame() const override { return FStyleType.empty() || FStyleType == u"paragraph"; }

  void ProcessElementOpen(TdxXmlReader& reader) override {
    FId = TdxOpenXmlImporter::ReadAttribute(reader, u"styleId");
    FStyleType = TdxOpenXmlImporter::ReadAttribute(reader, u"type");
    FIsDefaultStyle = FImporter.GetWpSTOnOffValue(reader, u"default", false);
  }

  void ProcessElementClose(TdxXmlReader&) override {
    // A style without an identifier is dropped before anything reaches the model. It also means no
    // record has an empty identifier, so a style that names no parent, link or next style cannot
    // match one by accident in FindById.
    if (FId.empty()) return;
    // A style without a name is kept apart under its identifier.
    if (StyleName.empty()) StyleName = FId;
    // The Add call is evaluated as an argument, so the style is in the model and its index is
    // known before the record is stored. A type that matches none of the branches adds neither a
    // style nor a record.
    if (FStyleType.empty() || FStyleType == u"paragraph") Import(FImporter.FParagraphStyleInfos, AddParagraphStyle());
    else if (FStyleType == u"character") Import(FImporter.FCharacterStyleInfos, AddCharacterStyle());
    else if (FStyleType == u"table") Import(FImporter.FTableStyleInfos, AddTableStyle());
    else if (FStyleType == u"tableCell") Import(FImporter.FTableCellStyleInfos, AddTableCellStyle());
    else if (FStyleType == u"numbering") Import(FImporter.FNumberingStyleInfos, AddNumberingStyle());
  }

  // Called by each tblStylePr as it closes. The parts wait in this list because the table style
  // they belong to is not created or found until the outer element closes.
  void AddConditionalTableFormatting(TdxOpenXmlTableFormattingInfo info) {
    FConditionalTableFormattingInfoList.push_back(std::move(info));
  }

  std::u16string StyleName, ParentId, LinkedStyleId, NextStyleId;
  bool Hidden = false, SemiHidden = false, QFormat = false;

 private:
  // The braces fill the record by position. Four of the values are strings of one type, so
  // swapping two of them would compile and silently mix up the links. The numbering values are
  // stored for every kind, but used only for paragraph and numbering styles.
  void Import(TdxOpenXmlStyleInfoCollection& infos, int32_t index) {
    infos.Add({FId, ParentId, LinkedStyleId, NextStyleId, index, NumberingId, ListLevelIndex});
  }

  // The model's default style of the kind (the first style marked default),
  // else the style of the same name (filled again), else a new one.
  template <class Style>
  int32_t AddStyle(StyleCollection<Style>& styles, bool& defaultProcessed, void (TdxStyleDestination::*fill)(Style&)) {
    // Only the first default of a kind takes slot 0, which must already exist in the model. If a
    // file marks both \"A\" and \"B\" as default, A fills slot 0 and B goes on to the search by
    // name like an ordinary style.
    if (FIsDefaultStyle && !defaultProcessed) {
      defaultProcessed = true;
      (this->*fill)(styles[0]);
      return 0;
    }
    // Two identifiers can end up on one index. If \"s1\" and \"s2\" both carry the name \"Quote\",
    // the second fills the style the first created, and both records hold its index. LinkParents
    // has to allow for this.
    const int32_t found = styles.GetStyleIndexByName(StyleName);
    if (found >= 0) {
      (this->*fill)(styles[found]);
      return found;
    }
    Style style;
    (this->*fill)(style);
    return styles.Add(std::move(style));
  }

  int32_t AddParagraphStyle() {
    return AddStyle(Model().ParagraphStyles, FImporter.DefaultParagraphStyleProcessed,
                    &TdxStyleDestination::FillParagraphStyle);
  }
  int32_t AddCharacterStyle() {
    return AddStyle(Model().CharacterStyles, FImporter.DefaultCharacterStyleProcessed,
                    &TdxStyleDestination::FillCharacterStyle);
  }
  int32_t AddTableStyle() {
    return AddStyle(Model().TableStyles, FImporter.DefaultTableStyleProcessed, &TdxStyleDestination::FillTableStyle);
  }
  int32_t AddTableCellStyle() {
    return AddStyle(Model().TableCellStyles, FImporter.DefaultTableCellStyleProcessed,
                    &TdxStyleDestination::FillTableCellStyle);
  }
  // Has no default slot and no fill step: a style of the same name is returned unchanged, and a
  // new one gets only its name. The list it stands for is attached by
  // LinkParagraphStylesWithNumberingLists.
  int32_t AddNumberingStyle() {
    auto& styles = Model().NumberingListStyles;
    const int32_t found = styles.GetStyleIndexByName(StyleName);
    if (found >= 0) return found;
    NumberingListStyle style;
    style.StyleName = StyleName;
    return styles.Add(std::move(style));
  }

  // Sets what the paragraph, character, table and table cell kinds share. The parent is left out,
  // as it can be resolved only once the whole part is read.
  void FillBase(StyleBase& style) const {
    style.StyleName = StyleName;
    style.SemiHidden = SemiHidden;
    style.Hidden = Hidden;
    style.Primary = QFormat;
  }

  void FillParagraphStyle(ParagraphStyle& style) {
    DocumentModel& model = Model();
    FillBase(style);
    // Intern gives back an index into a cache of the model, so the style itself holds small
    // numbers instead of property objects.
    style.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(StyleInfo.CharacterFormatting);
    style.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(StyleInfo.ParagraphFormatting);
    // The frame does not come from StyleInfo but from the importer's current position.
    FrameProperties& frame = FImporter.Position().FParagraphFrameFormatting;
    if (frame.use != 0) {
      style.FrameIndex = model.FramePropertiesCache.Intern(frame);
      // Emptied once taken over, as the position outlives this style. Otherwise the next paragraph
      // style without a frame would find use still set and receive this one's frame.
      frame = FrameProperties();
    }
    style.TabsIndex = model.TabsCache.Intern(StyleInfo.Tabs);
    // -2 goes to the style at once because it is no numId to look up. The later linking step tests
    // for NumberingId >= 0 and so leaves this value in place.
    if (NumberingId == -2) style.NumberingListIndex = -2;
  }

  void FillCharacterStyle(CharacterStyle& style) {
    FillBase(style);
    style.CharacterPropertiesIndex = Model().CharacterPropertiesCache.Intern(StyleInfo.CharacterFormatting);
  }

  // Serves both the table style itself and its conditional parts. The flag lets a caller leave the
  // table properties already in the style alone while everything else is replaced.
  void FillConditionalStyle(TableConditionalStyle& style, const TdxOpenXmlTableFormattingInfo& info,
                            bool copyTableProperties) {
    DocumentModel& model = Model();
    if (copyTableProperties) style.TablePropertiesIndex = model.TablePropertiesCache.Intern(info.TableProperties);
    style.RowPropertiesIndex = model.TableRowPropertiesCache.Intern(info.TableRowProperties);
    style.CellPropertiesIndex = model.TableCellPropertiesCache.Intern(info.TableCellProperties);
    style.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(info.CharacterFormatting);
    style.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(info.ParagraphFormatting);
    style.TabsIndex = model.TabsCache.Intern(info.Tabs);
  }

  void FillTableStyle(TableStyle& style) {
    FillBase(style);
    // "Normal Table" keeps the model's own table properties unless the file sets its cell margins.
    const bool copyTable = StyleName != u"Normal Table" || StyleInfo.TableProperties.UseCellMargins();
    FillConditionalStyle(style, StyleInfo, copyTable);
    // Conditional parts pass true, so the exception for \"Normal Table\" covers only the style's
    // own table properties. The parts are applied in file order.
    for (const TdxOpenXmlTableFormattingInfo& info : FConditionalTableFormattingInfoList)
      FillConditionalStyle(style.GetStyleSafe(info.ConditionType), info, true);
  }

  // Interns only cell, character and paragraph properties. Table properties, row properties and
  // tabs that were read for such a style are not carried over.
  void FillTableCellStyle(TableCellStyle& style) {
    DocumentModel& model = Model();
    FillBase(style);
    style.CellPropertiesIndex = model.TableCellPropertiesCache.Intern(StyleInfo.TableCellProperties);
    style.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(StyleInfo.CharacterFormatting);
    style.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(StyleInfo.ParagraphFormatting);
  }

  DocumentModel& Model() const { return FImporter.DocumentModel(); }

  // The identifier links styles within the file, while StyleName is what the model searches by.
  // The two are kept apart because several identifiers may share one name.
  std::u16string FId, FStyleType;
  bool FIsDefaultStyle = false;
  std::vector<TdxOpenXmlTableFormattingInfo> FConditionalTableFormattingInfoList;
};

// A tblStylePr: one conditional part of the table style around it.
class TdxStyleConditionalTableFormatting : public TdxStyleDestinationBase {
 public:
  // The outer style is held by shared pointer, since this part hands its result to it on closing.
  TdxStyleConditionalTableFormatting(TdxOpenXmlImporter& importer, TdxStyleDestination& style)
      : TdxStyleDestinationBase(importer),
        FStyleDestination(std::static_pointer_cast<TdxStyleDestination>(style.shared_from_this())) {}
  void ProcessElementOpen(TdxXmlReader& reader) override {
    // A missing type gives WholeTable.
    FConditionType = FImporter.GetWpEnumValue(reader, u"type", ConditionalTableStyleFormattingType::WholeTable,
                                              Tables().ConditionalTableStyleTypes);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    StyleInfo.ConditionType = FConditionType;
    // The collected formatting is moved out, so StyleInfo must not be used after this. The
    // condition type has to be set first, as it travels inside the same object.
    FStyleDestination->AddConditionalTableFormatting(std::move(StyleInfo));
  }

 private:
  std::shared_ptr<TdxStyleDestination> FStyleDestination;
  ConditionalTableStyleFormattingType FConditionType = ConditionalTableStyleFormattingType::WholeTable;
};

TdxDestinationPtr OpenConditionalTableFormatting(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* style = dxPeekDestination<TdxStyleDestination>(importer);
  return style ? std::make_shared<TdxStyleConditionalTableFormatting>(importer, *style) : nullptr;
}

// Stores the val attribute in the string field named by the template argument. One function thus
// serves basedOn, name, link and next. The work is done on opening, and the empty destination only
// takes the element's place.
template <std::u16string TdxStyleDestination::*Field>
TdxDestinationPtr ReadStyleText(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* style = dxPeekDestination<TdxStyleDestination>(importer);
  if (!style) return nullptr;
  style->*Field = TdxOpenXmlImporter::ReadAttribute(reader, u"val");
  return std::make_shared<TdxEmptyDestination>(importer);
}

template <bool TdxStyleDestination::*Field>
TdxDestinationPtr ReadStyleFlag(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* style = dxPeekDestination<TdxStyleDestination>(importer);
  if (!style) return nullptr;
  // The element alone is enough to switch the flag on: <w:hidden/> with no val gives true, and
  // only an explicit off value gives false.
  style->*Field = importer.GetWpSTOnOffValue(reader, u"val", true);
  return std::make_shared<TdxEmptyDestination>(importer);
}

// Built on the first call and shared afterwards. The reference is not const, so a change made
// through it would affect every style and conditional part. StyleTable works on a copy for that
// reason.
TdxElementHandlerTable& StyleBaseTable() {
  static TdxElementHandlerTable table{
      {u"pPr", &OpenStyleParagraphProperties},
      {u"rPr", &OpenStyleRunProperties},
      {u"tblPr", &OpenStyleTableProperties<TableProperties, &TdxOpenXmlTableFormattingInfo::TableProperties,
                                           &dxCreateTablePropertiesDestination>},
      {u"trPr", &OpenStyleTableProperties<TableRowProperties, &TdxOpenXmlTableFormattingInfo::TableRowProperties,
                                          &dxCreateTableRowPropertiesDestination>},
      {u"tcPr", &OpenStyleTableProperties<TableCellProperties, &TdxOpenXmlTableFormattingInfo::TableCellProperties,
                                          &dxCreateTableCellPropertiesDestination>}};
  return table;
}

TdxElementHandlerTable& StyleTable() {
  static TdxElementHandlerTable table = [] {
    // The extra entries go into a copy. Added to the base table itself they would also be offered
    // to a tblStylePr, which has no name, parent or nested conditional parts.
    TdxElementHandlerTable t = StyleBaseTable();
    t.Add(u"basedOn", &ReadStyleText<&TdxStyleDestination::ParentId>);
    t.Add(u"hidden", &ReadStyleFlag<&TdxStyleDestination::Hidden>);
    t.Add(u"qFormat", &ReadStyleFlag<&TdxStyleDestination::QFormat>);
    t.Add(u"semiHidden", &ReadStyleFlag<&TdxStyleDestination::SemiHidden>);
    t.Add(u"name", &ReadStyleText<&TdxStyleDestination::StyleName>);
    t.Add(u"link", &ReadStyleText<&TdxStyleDestination::LinkedStyleId>);
    t.Add(u"next", &ReadStyleText<&TdxStyleDestination::NextStyleId>);
    t.Add(u"tblStylePr", &OpenConditionalTableFormatting);
    return t;
  }();
  return table;
}

class TdxStylesDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"docDefaults", &dxCreateDestination<TdxDocumentDefaultsDestination>},
                                              {u"style", &dxCreateDestination<TdxStyleDestination>}};
    return table;
  }
};

// Numbering -----------------------------------------------------------------------------

bool IsLevelIndex(int32_t index) { return index >= 0 && index < kListLevelCount; }

// "%1." to "%0:s.": a percent sign and one digit d name level d - 1 (0 stays 0).
std::u16string ConvertFormatString(std::u16string_view text) {
  std::u16string out;
  // \"%1.%2\" becomes \"%0:s.%1:s\". All other characters are copied, including a percent sign at
  // the end of the text or before something that is not a digit.
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') {
      const int digit = text[i + 1] - u'0';
      // The file counts levels from 1 and the model from 0, so \"%3\" gives 2. Only one digit is
      // taken: \"%12\" becomes \"%0:s2\", with the 2 left as plain text.
      out += char16_t(u'0' + (digit > 0 ? digit - 1 : 0));
      out += u":s";
      // Steps over the digit, which has already been written in its new form and would otherwise
      // be copied again.
      ++i;
    }
  }
  return out;
}

// A level being read: its properties, and the formatting it interns when it closes.
class TdxNumberingLevelBaseDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  // The two kinds of level learn their index differently: a level of an abstract list reads its
  // own ilvl, while an override takes it from the lvlOverride around it. ReadRestart needs the
  // number while the level is still being read.
  virtual int32_t GetLevelIndex() const = 0;
  ListLevelProperties& Properties() { return FLevel.ListLevelProperties; }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    Properties().SetTemplateCode(FImporter.GetWpSTHexIntegerValue(reader, u"tplc", 0));
  }
  // The level and its formatting are gathered separately. FLevel stores only cache indexes, and
  // these exist only after TakeLevel has interned the three objects below.
  ListLevel FLevel;
  CharacterProperties FCharacter;
  ParagraphProperties FParagraph;
  TabFormattingInfo FTabs;

 protected:
  // The level with its formatting in the model's caches.
  ListLevel TakeLevel() {
    DocumentModel& model = FImporter.DocumentModel();
    FLevel.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(FCharacter);
    FLevel.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(FParagraph);
    // An empty tab list is not interned, so TabsIndex keeps the value a new level starts with.
    if (!FTabs.Empty()) FLevel.TabsIndex = model.TabsCache.Intern(FTabs);
    return FLevel;
  }
};

// Adapts a small read function to the handler signature. It finds the level being read, lets Read
// store the value at once and returns a destination with nothing left to do. Looking for the base
// class makes the same handlers serve abstract levels and overrides.
template <void (*Read)(TdxOpenXmlImporter&, TdxXmlReader&, TdxNumberingLevelBaseDestination&)>
TdxDestinationPtr LevelProperty(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* level = dxPeekDestination<TdxNumberingLevelBaseDestination>(importer);
  if (!level) return nullptr;
  Read(importer, reader, *level);
  return std::make_shared<TdxEmptyDestination>(importer);
}

void ReadLegalNumbering(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  l.Properties().SetConvertPreviousLevelNumberingToDecimal(i.GetWpSTOnOffValue(r, u"val", true));
}
void ReadTextAlignment(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  l.Properties().SetAlignment(i.GetWpEnumValue(r, u"val", ListNumberAlignment::Left, Tables().ListNumberAlignments));
}
void ReadRestart(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  // Limited to 1 to 9, and 1 when val is missing, so the subtraction below works on a small number
  // whatever the file holds.
  const int32_t level = std::clamp(i.GetWpSTIntegerValue(r, u"val", 1), 1, 9);
  // Turns the file's absolute level, counted from 1, into a distance from the current level,
  // counted from 0. For level index 3 and val 2 the result is 3 - 2 + 1 = 2, and for level index 1
  // and val 1 it is 1.
  l.Properties().SetRelativeRestartLevel(l.GetLevelIndex() - level + 1);
}
void ReadStart(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  // A missing val starts the level at 0, and a negative one is raised to 0.
  l.Properties().SetStart(std::max(0, i.GetWpSTIntegerValue(r, u"val", 0)));
}
void ReadSuffix(TdxOpenXmlImporter&, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  // The tab is set beforehand, so a suff element without val ends up with it.
  char16_t separator = u'\t';
  if (const auto value = TdxOpenXmlImporter::ReadWpAttribute(r, u"val")) Tables().ListLevelSuffixes.TryGetKey(*value, separator);
  l.Properties().SetSeparator(separator);
}
void ReadNumberingFormat(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  NumberingFormat format = i.GetWpEnumValue(r, u"val", NumberingFormat::Decimal, Tables().NumberingFormats);
  const DocumentCapabilities& capabilities = i.DocumentModel().DocumentCapabilities;
  // When the document allows only one of the two list types, the level is turned into that type.
  // The two tests exclude each other, so a format is changed at most once. If both types are
  // allowed, or neither, it stays as read. Formats other than Bullet and Decimal also pass
  // unchanged.
  if (capabilities.SimpleListAllowed && !capabilities.BulletedListAllowed && format == NumberingFormat::Bullet)
    format = NumberingFormat::Decimal;
  if (capabilities.BulletedListAllowed && !capabilities.SimpleListAllowed && format == NumberingFormat::Decimal)
    format = NumberingFormat::Bullet;
  l.Properties().SetFormat(format);
}
void ReadFormatString(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  std::u16string text = TdxOpenXmlImporter::ReadAttribute(r, u"val");
  const DocumentCapabilities& capabilities = i.DocumentModel().DocumentCapabilities;
  // Conversion changes a text exactly when it holds a placeholder, so an unchanged result means
  // the text shows no number. Where bullets are not allowed, such a text is replaced by \"%1.\",
  // which is stored as \"%0:s.\".
  if (!capabilities.BulletedListAllowed && ConvertFormatString(text) == text) text = u"%1.";
  // With bullets only, the file's text is given up for a middle dot, and the font is set along
  // with it on the level's character properties.
  if (capabilities.BulletedListAllowed && !capabilities.SimpleListAllowed) {
    text = std::u16string(u"\u00B7");
    l.FCharacter.SetFontName(u"Symbol");
  }
  l.Properties().SetDisplayFormatString(ConvertFormatString(text));
}
void ReadLegacy(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  l.Properties().SetLegacy(true);
  // The file gives both distances in twips, and the model has its own units, so they are converted
  // here. A missing attribute counts as 0.
  l.Properties().SetLegacySpace(UnitConverter::TwipsToModelUnits(i.GetWpSTIntegerValue(r, u"legacySpace", 0)));
  l.Properties().SetLegacyIndent(UnitConverter::TwipsToModelUnits(i.GetWpSTIntegerValue(r, u"legacyIndent", 0)));
}
void ReadLevelParagraphStyle(TdxOpenXmlImporter& i, TdxXmlReader& r, TdxNumberingLevelBaseDestination& l) {
  // Works on the records collected from the styles part, so that part has to be read before the
  // numbering part. With an unknown identifier the level keeps the ParagraphStyleIndex it had.
  const int32_t index = i.LookupParagraphStyleIndex(TdxOpenXmlImporter::ReadAttribute(r, u"val"));
  if (index >= 0) l.FLevel.ParagraphStyleIndex = index;
}

class TdxListLevelParagraphPropertiesDestination : public TdxParagraphPropertiesBaseDestination {
 public:
  TdxListLevelParagraphPropertiesDestination(TdxOpenXmlImporter& importer, TdxNumberingLevelBaseDestination& level)
      : TdxParagraphPropertiesBaseDestination(importer, level.FParagraph, level.FTabs),
        FLevel(level.shared_from_this()) {}

 private:
  // Never read, but needed: it keeps the level alive while the base class fills the FParagraph and
  // FTabs inside it.
  TdxDestinationPtr FLevel;
};

TdxDestinationPtr OpenLevelParagraphProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* level = dxPeekDestination<TdxNumberingLevelBaseDestination>(importer);
  return level ? std::make_shared<TdxListLevelParagraphPropertiesDestination>(importer, *level) : nullptr;
}

// Writes into FCharacter, the same object in which ReadFormatString may have set the bullet font.
TdxDestinationPtr OpenLevelRunProperties(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* level = dxPeekDestination<TdxNumberingLevelBaseDestination>(importer);
  return level ? std::make_shared<TdxRunPropertiesDestination>(importer, level->FCharacter) : nullptr;
}

// The elements both kinds of level understand. An override uses this table as it is, while
// LevelTable extends a copy of it.
TdxElementHandlerTable& LevelOverrideLevelTable() {
  static TdxElementHandlerTable table{{u"isLgl", &LevelProperty<ReadLegalNumbering>},
                                      {u"lvlJc", &LevelProperty<ReadTextAlignment>},
                                      {u"lvlRestart", &LevelProperty<ReadRestart>},
                                      {u"lvlText", &LevelProperty<ReadFormatString>},
                                      {u"start", &LevelProperty<ReadStart>},
                                      {u"suff", &LevelProperty<ReadSuffix>},
                                      {u"numFmt", &LevelProperty<ReadNumberingFormat>},
                                      {u"pPr", &OpenLevelParagraphProperties},
                                      {u"rPr", &OpenLevelRunProperties},
                                      {u"legacy", &LevelProperty<ReadLegacy>}};
  return table;
}

TdxElementHandlerTable& LevelTable() {
  static TdxElementHandlerTable table = [] {
    TdxElementHandlerTable t = LevelOverrideLevelTable();
    // Only a level of an abstract list may name a paragraph style. In an override the element has
    // no handler.
    t.Add(u"pStyle", &LevelProperty<ReadLevelParagraphStyle>);
    return t;
  }();
  return table;
}

class TdxAbstractNumberingListDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  // Defined further down, because the table refers to handlers that themselves need this class to
  // be complete.
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  void ProcessElementOpen(TdxXmlReader& reader) override { FId = TdxOpenXmlImporter::ReadAttribute(reader, u"abstractNumId"); }
  void ProcessElementClose(TdxXmlReader&) override {
    if (FId.empty()) return;
    auto& lists = FImporter.DocumentModel().AbstractNumberingLists;
    // The size before push_back is the index the list is about to get, so the record must be made
    // first. After the push it would point one past the list. A list without an identifier is
    // skipped above, since no num could refer to it.
    FImporter.FAbstractListInfos.push_back({FId, int32_t(lists.size())});
    lists.push_back(std::move(List));
  }
  // Filled directly by the child levels and list properties, then moved into the model on closing.
  AbstractNumberingList List;

 private:
  std::u16string FId;
};

class TdxNumberingLevelDestination : public TdxNumberingLevelBaseDestination {
 public:
  TdxNumberingLevelDestination(TdxOpenXmlImporter& importer, TdxAbstractNumberingListDestination& list)
      : TdxNumberingLevelBaseDestination(importer),
        FList(std::static_pointer_cast<TdxAbstractNumberingListDestination>(list.shared_from_this())) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override { return LevelTable(); }
  int32_t GetLevelIndex() const override { return FLevelIndex; }
  void ProcessElementOpen(TdxXmlReader& reader) override {
    FLevelIndex = FImporter.GetWpSTIntegerValue(reader, u"ilvl", 0);
    // The base call reads tplc. Leaving it out would lose the template code without any error.
    TdxNumberingLevelBaseDestination::ProcessElementOpen(reader);
  }
  void ProcessElementClose(TdxXmlReader&) override {
    AbstractNumberingList& list = FList->List;
    // A level is stored only if its index fits the array and the list does not refer to a
    // numbering style. Once numStyleLink has been read, the levels that follow it are ignored,
    // since that style supplies them. A repeated ilvl replaces the earlier level.
    if (IsLevelIndex(FLevelIndex) && list.NumberingStyleReferenceIndex < 0) list.Levels[size_t(FLevelIndex)] = TakeLevel();
  }

 private:
  std::shared_ptr<TdxAbstractNumberingListDestination> FList;
  int32_t FLevelIndex = 0;
};

// The counterpart of LevelProperty for elements that belong to the abstract list as a whole.
template <void (*Read)(TdxOpenXmlImporter&, TdxXmlReader&, AbstractNumberingList&)>
TdxDestinationPtr ListProperty(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* list = dxPeekDestination<TdxAbstractNumberingListDestination>(importer);
  if (!list) return nullptr;
  Read(importer, reader, list->List);
  return std::make_shared<TdxEmptyDestination>(importer);
}

void ReadUniqueId(TdxOpenXmlImporter& i, TdxXmlReader& r, AbstractNumberingList& list) {
  // Without val the list keeps the Id it already has, instead of getting 0.
  if (!TdxOpenXmlImporter::ReadWpAttribute(r, u"val")) return;
  const int64_t value = i.GetWpSTHexIntegerValue(r, u"val", 0);
  // Calculated in 64 bits so that the absolute value cannot overflow, then capped to fit the
  // 32-bit Id. For example, a value of 4294967295 is stored as 2147483647.
  list.Id = int32_t(std::min<int64_t>(std::abs(value), INT32_MAX));
}
// The list type follows from the levels in this model (AbstractNumberingList::Type).
void ReadMultiLevelType(TdxOpenXmlImporter&, TdxXmlReader&, AbstractNumberingList&) {}
void ReadNumberingStyleLink(TdxOpenXmlImporter& i, TdxXmlReader& r, AbstractNumberingList& list) {
  // Needs the numbering styles to be recorded already. If the identifier is unknown, the reference
  // stays unset and the list goes on reading its own levels.
  if (const TdxOpenXmlStyleInfo* style = i.FNumberingStyleInfos.FindById(TdxOpenXmlImporter::ReadAttribute(r, u"val")))
    list.NumberingStyleReferenceIndex = style->StyleIndex;
}

TdxDestinationPtr OpenLevel(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* list = dxPeekDestination<TdxAbstractNumberingListDestination>(importer);
  return list ? std::make_shared<TdxNumberingLevelDestination>(importer, *list) : nullptr;
}

// name and multiLevelType are recognised but leave the list unchanged.
const TdxElementHandlerTable& TdxAbstractNumberingListDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"lvl", &OpenLevel},
                                            {u"multiLevelType", &ListProperty<ReadMultiLevelType>},
                                            {u"name", &dxCreateEmptyDestination},
                                            {u"nsid", &ListProperty<ReadUniqueId>},
                                            {u"numStyleLink", &ListProperty<ReadNumberingStyleLink>}};
  return table;
}

// Collects one num without touching the model. Its abstract list is kept by identifier and
// resolved in CreateNumberingLists, so it makes no difference whether the abstractNum comes before
// or after it.
class TdxNumberingListDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  void ProcessElementOpen(TdxXmlReader& reader) override { ListInfo.Id = FImporter.GetWpSTIntegerValue(reader, u"numId"); }
  void ProcessElementClose(TdxXmlReader&) override {
    // A record needs both its own number and a reference to an abstract list. If either is
    // missing, the num is dropped, and styles that name it will not find it.
    if (!ListInfo.AbstractNumberingListId.empty() && ListInfo.Id != TdxOpenXmlImporter::kUnsetInteger)
      FImporter.FListInfos.push_back(std::move(ListInfo));
  }
  TdxOpenXmlNumberingListInfo ListInfo;
};

class TdxListLevelOverrideDestination : public TdxElementDestination {
 public:
  TdxListLevelOverrideDestination(TdxOpenXmlImporter& importer, TdxNumberingListDestination& list)
      : TdxElementDestination(importer),
        FList(std::static_pointer_cast<TdxNumberingListDestination>(list.shared_from_this())) {}
  const TdxElementHandlerTable& ElementHandlerTable() const override;
  void ProcessElementOpen(TdxXmlReader& reader) override {
    LevelOverride.LevelIndex = FImporter.GetWpSTIntegerValue(reader, u"ilvl");
  }
  void ProcessElementClose(TdxXmlReader&) override {
    // An lvlOverride that contained neither lvl nor startOverride has nothing to apply and is
    // dropped, as is one whose level index is missing or out of range.
    if (IsLevelIndex(LevelOverride.LevelIndex) && OverrideRead)
      FList->ListInfo.LevelOverrides.push_back(std::move(LevelOverride));
  }
  TdxOpenXmlListLevelOverride LevelOverride;
  // Set by both child handlers as they open. It is needed because a start value of 0 could not be
  // told from no override by looking at the value alone.
  bool OverrideRead = false;

 private:
  std::shared_ptr<TdxNumberingListDestination> FList;
};

// The lvl of a lvlOverride: a level of its own for the list instance.
class TdxListLevelOverrideLevelDestination : public TdxNumberingLevelBaseDestination {
 public:
  TdxListLevelOverrideLevelDestination(TdxOpenXmlImporter& importer, TdxListLevelOverrideDestination& levelOverride)
      : TdxNumberingLevelBaseDestination(importer),
        FOverride(std::static_pointer_cast<TdxListLevelOverrideDestination>(levelOverride.shared_from_this())) {
    // Covers a startOverride that came before the lvl: with a startOverride of 5, the new level
    // begins with start 5. For the opposite order, SetNewStart passes the value on to the level
    // already stored.
    if (FOverride->LevelOverride.OverrideStart) Properties().SetStart(FOverride->LevelOverride.NewStart);
  }
  const TdxElementHandlerTable& ElementHandlerTable() const override { return LevelOverrideLevelTable(); }
  int32_t GetLevelIndex() const override { return FOverride->LevelOverride.LevelIndex; }
  // Stored without checking the index, because the lvlOverride around it does so when it closes.
  void ProcessElementClose(TdxXmlReader&) override { FOverride->LevelOverride.Level = TakeLevel(); }

 private:
  std::shared_ptr<TdxListLevelOverrideDestination> FOverride;
};

TdxDestinationPtr OpenOverrideStart(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* owner = dxPeekDestination<TdxListLevelOverrideDestination>(importer);
  if (!owner) return nullptr;
  owner->OverrideRead = true;
  owner->LevelOverride.SetNewStart(importer.GetWpSTIntegerValue(reader, u"val", 0));
  return std::make_shared<TdxEmptyDestination>(importer);
}

TdxDestinationPtr OpenOverrideLevel(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxListLevelOverrideDestination>(importer);
  if (!owner) return nullptr;
  owner->OverrideRead = true;
  return std::make_shared<TdxListLevelOverrideLevelDestination>(importer, *owner);
}

// The two children may come in either order or alone. Each marks the override as read.
const TdxElementHandlerTable& TdxListLevelOverrideDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"lvl", &OpenOverrideLevel}, {u"startOverride", &OpenOverrideStart}};
  return table;
}

TdxDestinationPtr ReadAbstractNumberingReference(TdxOpenXmlImporter& importer, TdxXmlReader& reader) {
  auto* owner = dxPeekDestination<TdxNumberingListDestination>(importer);
  if (!owner) return nullptr;
  // Kept as text and compared with the abstractNumId attribute as text. It is never converted to a
  // number.
  owner->ListInfo.AbstractNumberingListId = TdxOpenXmlImporter::ReadAttribute(reader, u"val");
  return std::make_shared<TdxEmptyDestination>(importer);
}

TdxDestinationPtr OpenLevelOverride(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  auto* owner = dxPeekDestination<TdxNumberingListDestination>(importer);
  return owner ? std::make_shared<TdxListLevelOverrideDestination>(importer, *owner) : nullptr;
}

const TdxElementHandlerTable& TdxNumberingListDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable table{{u"abstractNumId", &ReadAbstractNumberingReference},
                                            {u"lvlOverride", &OpenLevelOverride}};
  return table;
}

// Sends each child to a destination of its own. Abstract lists go into the model as they close,
// while instances wait in FListInfos until CreateNumberingLists runs.
class TdxNumberingsDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override {
    static const TdxElementHandlerTable table{{u"abstractNum", &dxCreateDestination<TdxAbstractNumberingListDestination>},
                                              {u"num", &dxCreateDestination<TdxNumberingListDestination>}};
    return table;
  }
};

}  // namespace

TdxDestinationPtr dxCreateStylesDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxStylesDestination>(importer);
}

TdxDestinationPtr dxCreateNumberingsDestination(TdxOpenXmlImporter& importer) {
  return std::make_shared<TdxNumberingsDestination>(importer);
}

// Calls each function once so that its static table is built now and not at first use by a reader.
// The extended tables call the base ones themselves, so the order of the calls is free.
void dxOpenXmlBuildStyleTables() {
  StyleBaseTable();
  StyleTable();
  LevelOverrideLevelTable();
  LevelTable();
}

// Records and links ------------------------------------------------------------------

const TdxOpenXmlStyleInfo* TdxOpenXmlStyleInfoCollection::FindById(std::u16string_view id) const {
  // Searches in file order, so of two styles with the same identifier the first one wins. The
  // returned pointer refers into FItems.
  for (const TdxOpenXmlStyleInfo& info : FItems)
    if (info.StyleId == id) return &info;
  return nullptr;
}

void TdxOpenXmlListLevelOverride::SetNewStart(int32_t value) {
  NewStart = value;
  OverrideStart = true;
  // If the level was read before the startOverride, its own start has to be changed as well, so
  // that both hold the same number.
  if (Level) Level->ListLevelProperties.SetStart(value);
}

// Writes only what this override contains. With a start but no level, the slot's Level and
// IsOverride stay as they were. If two overrides name one level, the later replaces just the parts
// it brings along.
void TdxOpenXmlListLevelOverride::GetOverrideListLevelCore(NumberingListLevel& slot) const {
  if (Level) {
    slot.IsOverride = true;
    slot.Level = *Level;
  }
  if (OverrideStart) {
    slot.OverrideStart = true;
    slot.NewStart = NewStart;
  }
}

namespace {

// Turns a file identifier into a model index. -1 means no record has that identifier, so callers
// must test the result before using it as an index.
int32_t LookupStyleIndex(const TdxOpenXmlStyleInfoCollection& infos, std::u16string_view id) {
  const TdxOpenXmlStyleInfo* info = infos.FindById(id);
  return info ? info->StyleIndex : -1;
}

template <class Style>
void LinkParents(const TdxOpenXmlStyleInfoCollection& infos, StyleCollection<Style>& styles) {
  // The parent is looked up among records of the same kind. An unknown one leaves Parent alone.
  // The index comparison keeps a style from becoming its own parent, which can come up when two
  // identifiers were merged by name: if \"s1\" is based on \"s2\" and both have index 4, no link
  // is made.
  for (const TdxOpenXmlStyleInfo& info : infos.Items())
    if (const TdxOpenXmlStyleInfo* parent = infos.FindById(info.ParentStyleId);
        parent && parent->StyleIndex != info.StyleIndex)
      styles[info.StyleIndex].Parent = parent->StyleIndex;
}

}  // namespace

int32_t TdxOpenXmlImporter::LookupParagraphStyleIndex(std::u16string_view styleId) const {
  return LookupStyleIndex(FParagraphStyleInfos, styleId);
}
int32_t TdxOpenXmlImporter::LookupCharacterStyleIndex(std::u16string_view styleId) const {
  return LookupStyleIndex(FCharacterStyleInfos, styleId);
}
int32_t TdxOpenXmlImporter::LookupTableStyleIndex(std::u16string_view styleId) const {
  return LookupStyleIndex(FTableStyleInfos, styleId);
}
int32_t TdxOpenXmlImporter::LookupTableCellStyleIndex(std::u16string_view styleId) const {
  return LookupStyleIndex(FTableCellStyleInfos, styleId);
}

// Expects the numId from the file. If two instances share one, the first is returned.
const TdxOpenXmlNumberingListInfo* TdxOpenXmlImporter::FindNumberingListInfo(int32_t numberingId) const {
  for (const TdxOpenXmlNumberingListInfo& info : FListInfos)
    if (info.Id == numberingId) return &info;
  return nullptr;
}

// Gives a usable index only after CreateNumberingLists has run, since that is where ListIndex is
// filled in. An unknown numId gives -1.
int32_t TdxOpenXmlImporter::LookupNumberingListIndex(int32_t numberingId) const {
  const TdxOpenXmlNumberingListInfo* info = FindNumberingListInfo(numberingId);
  return info ? info->ListIndex : -1;
}

// Must run after the whole styles part is read, because a style may name a parent, link or next
// style that follows it. Identifiers become model indexes here, and any that cannot be found are
// passed over.
void TdxOpenXmlImporter::LinkStyles() {
  richedit::DocumentModel& model = DocumentModel();
  LinkParents(FCharacterStyleInfos, model.CharacterStyles);
  LinkParents(FParagraphStyleInfos, model.ParagraphStyles);
  LinkParents(FTableStyleInfos, model.TableStyles);
  LinkParents(FTableCellStyleInfos, model.TableCellStyles);
  // Links are followed from the character style only. A paragraph style that names a character
  // style gets no link from this loop unless the character style names it in return.
  for (const TdxOpenXmlStyleInfo& info : FCharacterStyleInfos.Items())
    if (const TdxOpenXmlStyleInfo* paragraph = FParagraphStyleInfos.FindById(info.LinkedStyleId))
      model.LinkStyles(paragraph->StyleIndex, info.StyleIndex);
  for (const TdxOpenXmlStyleInfo& info : FParagraphStyleInfos.Items())
    if (const TdxOpenXmlStyleInfo* next = FParagraphStyleInfos.FindById(info.NextStyleId))
      model.ParagraphStyles[info.StyleIndex].NextParagraphStyle = next->StyleIndex;
}

// Builds the model's list instances once the numbering part is complete. It must come before
// LinkParagraphStylesWithNumberingLists, which uses the ListIndex values set here.
void TdxOpenXmlImporter::CreateNumberingLists() {
  richedit::DocumentModel& model = DocumentModel();
  for (TdxOpenXmlNumberingListInfo& info : FListInfos) {
    const auto abstract = std::find_if(FAbstractListInfos.begin(), FAbstractListInfos.end(), [&](const auto& a) {
      return a.AbstractNumberingListId == info.AbstractNumberingListId;
    });
    // An instance whose abstract list does not exist is left out. Its record stays in FListInfos
    // but gets no index.
    if (abstract == FAbstractListInfos.end()) continue;
    richedit::NumberingList list;
    list.AbstractNumberingListIndex = abstract->AbstractNumberingIndex;
    list.Id = info.Id;
    // The overrides are applied in file order to the instance's own levels. The abstract list is
    // not changed, as other instances may share it.
    for (const TdxOpenXmlListLevelOverride& levelOverride : info.LevelOverrides)
      if (levelOverride.LevelIndex >= 0 && levelOverride.LevelIndex < kListLevelCount)
        levelOverride.GetOverrideListLevelCore(list.Levels[size_t(levelOverride.LevelIndex)]);
    // Taken before the push, when the size equals the index the new list will have.
    info.ListIndex = int32_t(model.NumberingLists.size());
    model.NumberingLists.push_back(std::move(list));
  }
}

// Runs last, because it needs both the style records and the lists made by CreateNumberingLists.
// Until then a style knows its list only by the file's numId.
void TdxOpenXmlImporter::LinkParagraphStylesWithNumberingLists() {
  richedit::DocumentModel& model = DocumentModel();
  for (const TdxOpenXmlStyleInfo& info : FParagraphStyleInfos.Items()) {
    if (info.StyleIndex < 0) continue;
    ParagraphStyle& style = model.ParagraphStyles[info.StyleIndex];
    // Negative numbers skip the lookup: -1 leaves the style's list as it is, and -2 was already
    // stored by FillParagraphStyle. In both cases the level index below is still set.
    if (info.NumberingId >= 0) {
      const TdxOpenXmlNumberingListInfo* list = FindNumberingListInfo(info.NumberingId);
      // With an unknown numId neither the list nor the level of the style is changed.
      if (!list) continue;
      style.NumberingListIndex = list->ListIndex;
    }
    style.ListLevelIndex = info.ListLevelIndex;
  }
  for (const TdxOpenXmlStyleInfo& info : FNumberingStyleInfos.Items()) {
    const TdxOpenXmlNumberingListInfo* list = FindNumberingListInfo(info.NumberingId);
    // Also leaves out an instance that has no index, as a negative value turned into size_t below
    // would point far outside the vector.
    if (!list || list->ListIndex < 0) continue;
    model.NumberingListStyles[info.StyleIndex].NumberingListIndex = list->ListIndex;
    const int32_t abstract = model.NumberingLists[size_t(list->ListIndex)].AbstractNumberingListIndex;
    // The link is made in both directions: the numbering style points to its list instance, and
    // the abstract list behind that instance points back to the style. If several numbering styles
    // lead to one abstract list, the last one processed is kept.
    model.AbstractNumberingLists.at(size_t(abstract)).StyleLinkIndex = info.StyleIndex;
  }
}
