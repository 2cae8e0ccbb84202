// The ribbon of the main window: every tab, and the items the window binds.
// The document and spreadsheet tabs start with only the window's own items;
// their viewers add their commands to them.
#include "app/shell/FormMain.h"

#include "app/shell/RibbonIcons.h"
#include "components/ribbon/Ribbon.h"

namespace ktv::shell {

namespace {

using Kind = TdxBarItemKind;

// One row describes one item, and a whole tab is written as a flat, ordered list of rows that
// AddRows replays from top to bottom. The strings are plain pointers, which suits the literals
// used here; AddRows turns them into QString values as it goes, so nothing has to free them.
struct ItemRow {
  const char* group;    // group name within the tab; a new name starts a group
  Kind kind;
  // The object name, by which the item is found again: as a parent in AddRows, through findChild,
  // or through Item when a handler is set. It should be unique within the tab, because findChild
  // returns one match even if several items share the name.
  const char* name;
  // The text handed to the item when it is made. It may be empty, as for the PDF page box, which
  // has no label of its own.
  const char* caption;
  const char* parent;   // the sub-item it belongs to, or null
};

// Adds the rows to the tab in one pass. Order matters twice: rows of one group must stand
// together, and a sub-item must come before the rows that name it as parent. Both top-level items
// and the children of sub-items go through here, at any depth, since a child can itself be the
// parent of a later row.
void AddRows(TdxRibbonTab* tab, const std::vector<ItemRow>& rows) {
  TdxRibbonGroup* group = nullptr;
  QString groupName;
  // Holds this call's items by object name, so that a child row finds its parent without searching
  // the tab. It is local, so the items of an earlier call are not in it.
  QHash<QString, TdxBarItem*> made;  // the parents of later rows
  for (const ItemRow& row : rows) {
    // The name is compared with the previous row's group alone. Rows ordered Tools, Zoom, Tools
    // would therefore ask for the Tools group twice, under the same object name. The null test
    // makes the first row open a group. Child rows pass through here too, so they repeat their
    // parent's group; a different name would open another group even though the child goes under
    // its parent.
    if (!group || groupName != QLatin1String(row.group)) {
      groupName = QLatin1String(row.group);
      // The tab's name is put in front so that equal group names on different tabs stay apart:
      // Tools gives dxRibbonTabHomePDF_Tools on one tab and dxRibbonTabHomeText_Tools on another.
      // The bare group name serves as the caption.
      group = tab->AddGroup(tab->objectName() + QLatin1Char('_') + groupName, groupName);
    }
    TdxBarItem* item = nullptr;
    if (row.parent) {
      // On a miss, value returns a default-constructed entry, which is a null pointer here, and
      // that is what sends the lookup on to the tab.
      TdxBarItem* parent = made.value(QLatin1String(row.parent));
      // findChild searches the tab's descendants at every level, so this step can find a parent
      // that an earlier AddRows call put there. The name must match exactly, including case. A
      // parent named in a row has to exist by this point, either from an earlier row or on the tab
      // already.
      if (!parent) parent = tab->findChild<TdxBarItem*>(QLatin1String(row.parent));
      item = parent->AddSubItem(row.kind, QLatin1String(row.name), QLatin1String(row.caption));
    } else {
      // A row without a parent goes straight into the current group, which the test at the top of
      // the loop has made sure exists.
      item = group->AddItem(row.kind, QLatin1String(row.name), QLatin1String(row.caption));
    }
    // The first item under a name is kept, so if a name came twice, later child rows would still
    // attach to the earlier item. Each item is recorded, whatever its kind, because nothing in a
    // row says whether later rows will refer to it.
    if (!made.contains(item->objectName())) made.insert(item->objectName(), item);
  }
}

// The application group of a file tab: About and Settings (hidden until the
// constructor shows it).
void AddAppGroup(TdxRibbonTab* tab, const char* about, const char* settings) {
  // The group is named with the short suffix _App but captioned Application, so it is not made
  // through AddRows, which uses one string for both. For the document tab the object name is
  // dxRibbonTabFileDoc_App.
  TdxRibbonGroup* group = tab->AddGroup(tab->objectName() + QStringLiteral("_App"), "Application");
  // The item names are passed in full because they cannot be derived from the tab's object name:
  // dxRibbonTabFileGeneral goes with TabFileGeneral_App_ButtonAbout.
  group->AddItem(Kind::LargeButton, QLatin1String(about), QStringLiteral("About"));
  group->AddItem(Kind::LargeButton, QLatin1String(settings), QStringLiteral("Settings"))
      ->SetVisible(false);
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A new entry in a menu goes after its sub-item's row and repeats the group name. The
// sub-item MeasurementUnits has no child rows here; BuildImageHomeTab fills it. An item that is to
// run a view command also needs an entry in ImageEditingBindings, under exactly the same name.
const std::vector<ItemRow>& ImageHomeRows() {
  static const std::vector<ItemRow> rows = {
      {"Select", Kind::SubItem, "TabHomeImage_Select", "Select", nullptr},
      {"Select", Kind::Button, "TabHomeImage_Select_SelectAll", "Select all", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_SelectRectangle", "Rectangular selection", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_SelectCircular", "Circular selection", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_SelectPolygon", "Polygon selection", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_LassoTool", "Lasso", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_SelectByColor", "Select by colour", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_Scroll", "Scroll", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_Deselect", "Deselect", "TabHomeImage_Select"},
      {"Select", Kind::Button, "TabHomeImage_Select_Invert", "Invert selection", "TabHomeImage_Select"},
      {"Select", Kind::LargeButton, "TabHomeImage_Select_Crop", "Crop", nullptr},
      {"Clipboard", Kind::Button, "TabHomeImage_Clipboard_Cut", "Cut", nullptr},
      {"Clipboard", Kind::Button, "TabHomeImage_Clipboard_Copy", "Copy", nullptr},
      {"Clipboard", Kind::LargeButton, "TabHomeImage_Clipboard_Paste", "Paste", nullptr},
      {"Zoom", Kind::Button, "TabHomeImage_Zoom_ZoomToActual", "Actual size", nullptr},
      {"Zoom", Kind::Button, "TabHomeImage_Zoom_ZoomIn", "Zoom in", nullptr},
      {"Zoom", Kind::Button, "TabHomeImage_Zoom_ZoomOut", "Zoom out", nullptr},
      {"Zoom", Kind::LargeButton, "TabHomeImage_Zoom_ZoomToFit", "Fit", nullptr},
      {"Image", Kind::SubItem, "TabHomeImage_Image_Rotate", "Rotate", nullptr},
      {"Image", Kind::Button, "TabHomeImage_Image_Rotate_RotateLeft", "Rotate left", "TabHomeImage_Image_Rotate"},
      {"Image", Kind::Button, "TabHomeImage_Image_Rotate_RotateRight", "Rotate right", "TabHomeImage_Image_Rotate"},
      {"Image", Kind::Button, "TabHomeImage_Image_Rotate_Rotate180", "Rotate 180", "TabHomeImage_Image_Rotate"},
      {"Image", Kind::Button, "TabHomeImage_Image_Rotate_CustomRotate", "Custom rotation", "TabHomeImage_Image_Rotate"},
      {"Image", Kind::Button, "TabHomeImage_Image_Rotate_FlipHorizontal", "Flip horizontal", "TabHomeImage_Image_Rotate"},
      {"Image", Kind::Button, "TabHomeImage_Image_Rotate_FlipVertical", "Flip vertical", "TabHomeImage_Image_Rotate"},
      {"Image", Kind::LargeButton, "TabHomeImage_Image_Resize", "Resize", nullptr},
      {"Image", Kind::SubItem, "TabHomeImage_Image_Colors", "Colours", nullptr},
      {"Image", Kind::Button, "TabHomeImage_Image_Colors_SelectColor", "Select colour", "TabHomeImage_Image_Colors"},
      {"Image", Kind::Button, "TabHomeImage_Image_Colors_ColorPicker", "Colour picker", "TabHomeImage_Image_Colors"},
      {"Image", Kind::Button, "TabHomeImage_Image_Colors_ConvertToGray", "Convert to grey", "TabHomeImage_Image_Colors"},
      {"Image", Kind::Button, "TabHomeImage_Image_Colors_AdjustColors", "Adjust colours", "TabHomeImage_Image_Colors"},
      {"Image", Kind::Button, "TabHomeImage_Image_Colors_AdjustBrightness", "Adjust brightness", "TabHomeImage_Image_Colors"},
      {"Image", Kind::Button, "TabHomeImage_Image_Colors_Negative", "Negative", "TabHomeImage_Image_Colors"},
      {"Tools", Kind::SubItem, "TabHomeImage_Tools_Brush", "Brush", nullptr},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Brush_PaintBrush", "Paint brush", "TabHomeImage_Tools_Brush"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Brush_Spraycan", "Spray can", "TabHomeImage_Tools_Brush"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Brush_FloodFill", "Flood fill", "TabHomeImage_Tools_Brush"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Brush_Eraser", "Eraser", "TabHomeImage_Tools_Brush"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Brush_EraseBackground", "Erase background", "TabHomeImage_Tools_Brush"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Brush_BrushSize", "Brush size", "TabHomeImage_Tools_Brush"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Brush_BrushProperties", "Brush properties", "TabHomeImage_Tools_Brush"},
      {"Tools", Kind::SubItem, "TabHomeImage_Tools_Retouch", "Retouch", nullptr},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_CloneBrush", "Clone brush", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_Smudge", "Smudge", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_Blur", "Blur", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_MotionBlur", "Motion blur", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_Sharpen", "Sharpen", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_AutoSharpen", "Auto Sharpen", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_Smooth", "Smooth", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_Pixelize", "Pixelize", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Retouch_Brightness", "Brightness", "TabHomeImage_Tools_Retouch"},
      {"Tools", Kind::SubItem, "TabHomeImage_Tools_Measure", "Measure", nullptr},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Measure_MeasureLength", "Length", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Measure_MeasureArea", "Area", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Measure_MeasurePath", "Path", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Measure_MeasureAngle", "Angle", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Measure_MeasureCircularArea", "Circular area", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::SubItem, "TabHomeImage_Tools_Measure_MeasurementUnits", "Units", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Measure_ShowRulers", "Show rulers", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Measure_ShowGuidelines", "Show guidelines", "TabHomeImage_Tools_Measure"},
      {"Tools", Kind::LargeButton, "TabHomeImage_Tools_Effects", "Effects", nullptr},
      {"Tools", Kind::SubItem, "TabHomeImage_Tools_Tools", "Tools", nullptr},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Tools_AutoEnhance", "Auto enhance", "TabHomeImage_Tools_Tools"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Tools_AutoSharpen", "Auto sharpen", "TabHomeImage_Tools_Tools"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Tools_Pixelize", "Pixelize", "TabHomeImage_Tools_Tools"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Tools_RemoveRedEyes", "Remove red eyes", "TabHomeImage_Tools_Tools"},
      {"Tools", Kind::Button, "TabHomeImage_Tools_Tools_RemoveGreenScreen", "Remove green screen", "TabHomeImage_Tools_Tools"},
      {"History", Kind::Button, "TabHomeImage_History_Undo", "Undo", nullptr},
      {"History", Kind::Button, "TabHomeImage_History_Redo", "Redo", nullptr},
  };
  return rows;
}

}  // namespace

// The image home tab's items and the view commands that the image loader
// binds to them (no command: a sub-item that only opens its menu, or a zoom
// item bound to the window's own handler).
const std::vector<std::pair<const char*, const char*>>& ImageEditingBindings() {
  // Full item names are the keys because endings repeat: Retouch_Pixelize is paired with the
  // PixelizeTool command and Tools_Pixelize with Pixelize. The names must match those in
  // ImageHomeRows and the four unit items of BuildImageHomeTab, so a rename has to be made in both
  // places. The entries with a null command are the sub-items. Cut, Copy, actual size, zoom in and
  // zoom out have no entry here. Code that walks the pairs must test the command for null before
  // using it as text.
  static const std::vector<std::pair<const char*, const char*>> bindings = {
      {"TabHomeImage_Select", nullptr},
      {"TabHomeImage_Select_SelectAll", "RedorIvViewSelectAll_USED"},
      {"TabHomeImage_Select_SelectRectangle", "RedorIvViewMouseSelect_USED"},
      {"TabHomeImage_Select_SelectCircular", "RedorIvViewMouseSelectCircle_USED"},
      {"TabHomeImage_Select_SelectPolygon", "RedorIvViewMouseSelectPolygon_USED"},
      {"TabHomeImage_Select_LassoTool", "RedorIvViewMouseSelectLasso_USED"},
      {"TabHomeImage_Select_SelectByColor", "RedorIvViewMouseSelectMagicWand_USED"},
      {"TabHomeImage_Select_Scroll", "RedorIvViewMouseScroll_USED"},
      {"TabHomeImage_Select_Deselect", "RedorIvViewDeselect_USED"},
      {"TabHomeImage_Select_Invert", "RedorIvViewInvertSelection_USED"},
      {"TabHomeImage_Select_Crop", "RedorIvViewCrop_USED"},
      {"TabHomeImage_Clipboard_Paste", "RedorIvViewPasteFromClipboard_USED"},
      {"TabHomeImage_Zoom_ZoomToFit", "RedorIvViewFit_USED"},
      {"TabHomeImage_Image_Rotate", nullptr},
      {"TabHomeImage_Image_Rotate_RotateLeft", "RedorIvViewRotateLeft_USED"},
      {"TabHomeImage_Image_Rotate_RotateRight", "RedorIvViewRotateRight_USED"},
      {"TabHomeImage_Image_Rotate_Rotate180", "RedorIvViewRotate180_USED"},
      {"TabHomeImage_Image_Rotate_CustomRotate", "RedorIvViewPromptToRotate_USED"},
      {"TabHomeImage_Image_Rotate_FlipHorizontal", "RedorIvViewFlipHorizontal_USED"},
      {"TabHomeImage_Image_Rotate_FlipVertical", "RedorIvViewFlipVertical_USED"},
      {"TabHomeImage_Image_Resize", "RedorIvViewPromptToResize_USED"},
      {"TabHomeImage_Image_Colors", nullptr},
      {"TabHomeImage_Image_Colors_SelectColor", "RedorIvViewPromptForColor_USED"},
      {"TabHomeImage_Image_Colors_ColorPicker", "RedorIvViewMouseColorPicker_USED"},
      {"TabHomeImage_Image_Colors_ConvertToGray", "RedorIvViewConvertToGray_USED"},
      {"TabHomeImage_Image_Colors_AdjustColors", "RedorIvViewDoAdjustPreviews_USED"},
      {"TabHomeImage_Image_Colors_AdjustBrightness", "RedorIvViewMouseAdjustBlackWhite_USED"},
      {"TabHomeImage_Image_Colors_Negative", "RedorIvViewNegative_USED"},
      {"TabHomeImage_Tools_Brush", nullptr},
      {"TabHomeImage_Tools_Brush_PaintBrush", "RedorIvViewBrushTool_USED"},
      {"TabHomeImage_Tools_Brush_Spraycan", "RedorIvViewSprayTool_USED"},
      {"TabHomeImage_Tools_Brush_FloodFill", "RedorIvViewColorFillTool_USED"},
      {"TabHomeImage_Tools_Brush_Eraser", "RedorIvViewEraserTool_USED"},
      {"TabHomeImage_Tools_Brush_EraseBackground", "RedorIvViewBackgroundEraserTool_USED"},
      {"TabHomeImage_Tools_Brush_BrushSize", "RedorIvViewBrushSize_USED"},
      {"TabHomeImage_Tools_Brush_BrushProperties", "RedorIvViewBrushShowProperties_USED"},
      {"TabHomeImage_Tools_Retouch", nullptr},
      {"TabHomeImage_Tools_Retouch_CloneBrush", "RedorIvViewCloneTool_USED"},
      {"TabHomeImage_Tools_Retouch_Smudge", "RedorIvViewSmudgeTool_USED"},
      {"TabHomeImage_Tools_Retouch_Blur", "RedorIvViewBlurTool1_USED"},
      {"TabHomeImage_Tools_Retouch_MotionBlur", "RedorIvViewMotionBlurTool_USED"},
      {"TabHomeImage_Tools_Retouch_Sharpen", "RedorIvViewSharpen_USED"},
      {"TabHomeImage_Tools_Retouch_AutoSharpen", "RedorIvViewRetouchTool_USED"},
      {"TabHomeImage_Tools_Retouch_Smooth", "RedorIvViewSmoothTool_USED"},
      {"TabHomeImage_Tools_Retouch_Pixelize", "RedorIvViewPixelizeTool_USED"},
      {"TabHomeImage_Tools_Retouch_Brightness", "RedorIvViewBrightnessTool_USED"},
      {"TabHomeImage_Tools_Measure", nullptr},
      {"TabHomeImage_Tools_Measure_MeasureLength", "RedorIvViewMouseMeasureLength_USED"},
      {"TabHomeImage_Tools_Measure_MeasureArea", "RedorIvViewMouseMeasureRect_USED"},
      {"TabHomeImage_Tools_Measure_MeasurePath", "RedorIvViewMouseMeasurePath_USED"},
      {"TabHomeImage_Tools_Measure_MeasureAngle", "RedorIvViewMouseMeasureAngle_USED"},
      {"TabHomeImage_Tools_Measure_MeasureCircularArea", "RedorIvViewMouseMeasureEllipse_USED"},
      {"TabHomeImage_Tools_Measure_MeasurementUnits", nullptr},
      {"TabHomeImage_Tools_Measure_MeasurementUnits_Pixels", "RedorIvViewRulerUnitPixels_USED"},
      {"TabHomeImage_Tools_Measure_MeasurementUnits_Milimeters", "RedorIvViewRulerUnitMillimeters_USED"},
      {"TabHomeImage_Tools_Measure_MeasurementUnits_Centimeters", "RedorIvViewRulerUnitCentimeters_USED"},
      {"TabHomeImage_Tools_Measure_MeasurementUnits_Inches", "RedorIvViewRulerUnitInches_USED"},
      {"TabHomeImage_Tools_Measure_ShowRulers", "RedorIvViewShowRulers_USED"},
      {"TabHomeImage_Tools_Measure_ShowGuidelines", "RedorIvViewShowGuidelines_USED"},
      {"TabHomeImage_Tools_Effects", "RedorIvViewDoEffectPreviews_USED"},
      {"TabHomeImage_Tools_Tools", nullptr},
      {"TabHomeImage_Tools_Tools_AutoEnhance", "RedorIvViewAutoRedorIvhance_USED"},
      {"TabHomeImage_Tools_Tools_AutoSharpen", "RedorIvViewAutoSharp_USED"},
      {"TabHomeImage_Tools_Tools_Pixelize", "RedorIvViewPixelize_USED"},
      {"TabHomeImage_Tools_Tools_RemoveRedEyes", "RedorIvViewRemoveRedEyes_USED"},
      {"TabHomeImage_Tools_Tools_RemoveGreenScreen", "RedorIvViewRemoveChromaKey_USED"},
      {"TabHomeImage_History_Undo", "RedorIvViewUndo_USED"},
      {"TabHomeImage_History_Redo", "RedorIvViewRedo_USED"},
  };
  return bindings;
}

// Called from within BuildRibbon, which places this tab after the general File tab and before the
// PDF one. The rows must be added before the units lookup, since they create the sub-item that is
// then filled.
void TFormMain::BuildImageHomeTab() {
  TdxRibbonTab* tab = dxRibbon1->AddTab(QStringLiteral("dxRibbonTabHomeImage"), QStringLiteral("Home"));
  AddRows(tab, ImageHomeRows());
  // The result is used directly in the loop below, so this literal and the name in ImageHomeRows
  // have to change together.
  auto* units = tab->findChild<TdxBarItem*>(QStringLiteral("TabHomeImage_Tools_Measure_MeasurementUnits"));
  // Name and caption are kept apart because they differ in spelling: the name Milimeters yields
  // TabHomeImage_Tools_Measure_MeasurementUnits_Milimeters, the key used in ImageEditingBindings,
  // while the menu shows Millimetres. Correcting the name in one place would break the match. The
  // element type is deduced from the entry that spells out std::pair, and the plain braces convert
  // to it, so one entry must keep it.
  for (const auto& [name, caption] :
       {std::pair{"Pixels", "Pixels"}, {"Milimeters", "Millimetres"}, {"Centimeters", "Centimetres"},
        {"Inches", "Inches"}})
    units->AddSubItem(Kind::Button,
                      QStringLiteral("TabHomeImage_Tools_Measure_MeasurementUnits_") + QLatin1String(name),
                      QLatin1String(caption));
}

// Works in two stages: first all the tabs are created, then items are added and handlers set. Tab
// and Item look things up by name, so each such call must come after the step that creates its
// target. Handlers are set here for Save as, the two Common Close buttons and Extract.
void TFormMain::BuildRibbon() {
  // Pairs with EndUpdate at the end of the method. An early return added in between would leave
  // the update open.
  dxRibbon1->BeginUpdate();
  // Set before the first tab is added, so the names are in place for every item made below.
  dxRibbon1->SetIconNames(RibbonIconNames());
  for (const char* name : {"File", "Home", "Insert", "PageLayout", "Formulas", "Data", "Review", "View"}) {
    // PageLayout is the one name here that differs from its caption; the others serve as both.
    const QString caption = QString::fromLatin1(name) == QLatin1String("PageLayout")
                                ? QStringLiteral("Page Layout")
                                : QString::fromLatin1(name);
    // The name fills the %1, so PageLayout becomes dxRibbonTabPageLayoutSpreadsheet with the
    // caption Page Layout. The later lookup of dxRibbonTabFileSpreadsheet depends on this pattern.
    dxRibbon1->AddTab(QStringLiteral("dxRibbonTab%1Spreadsheet").arg(QLatin1String(name)), caption);
  }
  for (const char* name : {"File", "Home", "Insert", "PageLayout", "References", "MailMerge", "Review",
                           "View", "HeaderFooterDesign", "TableLayout", "TableDesign", "Format"}) {
    // Lists just the names whose caption differs. Being static, the table is built on the first
    // pass and reused on the later ones.
    static const QHash<QString, QString> captions = {
        {"PageLayout", "Page Layout"},   {"MailMerge", "Mail Merge"},
        {"HeaderFooterDesign", "Header & Footer"}, {"TableLayout", "Table Layout"},
        {"TableDesign", "Table Design"}};
    const QString key = QString::fromLatin1(name);
    // The second argument of value is the fallback, so a name missing from the table is its own
    // caption: References stays References, while MailMerge becomes Mail Merge under the object
    // name dxRibbonTabMailMergeDoc.
    dxRibbon1->AddTab(QStringLiteral("dxRibbonTab%1Doc").arg(key), captions.value(key, key));
  }
  // This pointer and those of the PDF, text and archive tabs are kept for the AddRows calls below,
  // which spares a lookup by name.
  TdxRibbonTab* fileGeneral = dxRibbon1->AddTab(QStringLiteral("dxRibbonTabFileGeneral"), QStringLiteral("File"));
  BuildImageHomeTab();
  TdxRibbonTab* homePdf = dxRibbon1->AddTab(QStringLiteral("dxRibbonTabHomePDF"), QStringLiteral("Home"));
  TdxRibbonTab* homeText = dxRibbon1->AddTab(QStringLiteral("dxRibbonTabHomeText"), QStringLiteral("Home"));
  TdxRibbonTab* homeArchive = dxRibbon1->AddTab(QStringLiteral("dxRibbonTabHomeArchive"), QStringLiteral("Home"));

  AddRows(fileGeneral, {
      {"File", Kind::LargeButton, "TabFileGeneral_ButtonNew", "New", nullptr},
      {"File", Kind::LargeButton, "TabFileGeneral_ButtonOpen", "Open", nullptr},
      {"File", Kind::LargeButton, "TabFileGeneral_ButtonSave", "Save", nullptr},
      {"File", Kind::LargeButton, "TabFileGeneral_ButtonPrint", "Print", nullptr},
      {"File", Kind::LargeButton, "TabFileGeneral_ButtonPrintPreview", "Print preview", nullptr},
      {"File", Kind::LargeButton, "TabFileGeneral_ButtonPageSetup", "Page setup", nullptr},
      {"File", Kind::LargeButton, "TabFileGeneral_ButtonClose", "Close", nullptr},
  });
  // These three are created and then hidden, so they can still be found by name. Open, Save, Print
  // and Close keep their visibility. The loop has to follow AddRows, which makes the items it
  // looks up.
  for (const char* never : {"TabFileGeneral_ButtonNew", "TabFileGeneral_ButtonPrintPreview",
                            "TabFileGeneral_ButtonPageSetup"})
    Item(never)->SetVisible(false);
  AddAppGroup(fileGeneral, "TabFileGeneral_App_ButtonAbout", "TabFileGeneral_App_ButtonSettings");

  // The loop above kept no pointers, so the tab is fetched by the name it built from File and the
  // Doc suffix.
  TdxRibbonTab* fileDoc = Tab("dxRibbonTabFileDoc");
  // Two group names give two groups, File and Common, and the application group is added after
  // them.
  AddRows(fileDoc, {
      {"File", Kind::LargeButton, "TabFileDoc_ButtonOpen", "Open", nullptr},
      {"Common", Kind::LargeButton, "TabFileDoc_Common_Close", "Close", nullptr},
  });
  AddAppGroup(fileDoc, "TabFileDoc_App_ButtonAbout", "TabFileDoc_App_ButtonSettings");

  TdxRibbonTab* fileSheet = Tab("dxRibbonTabFileSpreadsheet");
  // The Save as item does not carry the tab's usual prefix, so it must be looked up by this exact
  // name when its handler is set.
  AddRows(fileSheet, {
      {"File", Kind::LargeButton, "TabFileSpreadSheet_ButtonOpen", "Open", nullptr},
      {"File", Kind::LargeButton, "dxBarLargeButtonSaveAsSpreadSheet", "Save as", nullptr},
      {"Common", Kind::LargeButton, "TabFileSpreadSheet_Common_Close", "Close", nullptr},
  });
  // These names spell Spreadsheet with a small s, while Open and Close on the same tab use
  // SpreadSheet. Object names are case-sensitive in Qt, so copy the spelling from the row or call
  // that creates the item.
  AddAppGroup(fileSheet, "TabFileSpreadsheet_App_ButtonAbout", "TabFileSpreadsheet_App_ButtonSettings");
  // The handler captures the window's bare pointer, so the window must outlive any call of it. The
  // same holds for the Close and Extract handlers below.
  SetControlActions(Item("dxBarLargeButtonSaveAsSpreadSheet"), nullptr, true,
                    [this] { SaveCurrentFile(); });
  // Both Close buttons share one handler. The loop variable is not captured, so the handler acts
  // on the current file whichever button ran it.
  for (const char* close : {"TabFileDoc_Common_Close", "TabFileSpreadSheet_Common_Close"})
    SetControlActions(Item(close), nullptr, true, [this] { CloseCurrentFile(false); });

  // The first column decides the group, not the item's name: TabHomePDF_Tools_ButtonFirst lands in
  // Page despite the word Tools in it. The page box and its total stand between Previous and Next
  // because rows are added in order. The total starts as "of 0", the text it carries until
  // something replaces it.
  AddRows(homePdf, {
      {"Tools", Kind::LargeButton, "TabHomePDF_Tools_ButtonSelect", "Select", nullptr},
      {"Tools", Kind::LargeButton, "TabHomePDF_Tools_ButtonScroll", "Scroll", nullptr},
      {"Tools", Kind::LargeButton, "TabHomePDF_Tools_ButtonCopy", "Copy", nullptr},
      {"Page", Kind::Button, "TabHomePDF_Tools_ButtonFirst", "First", nullptr},
      {"Page", Kind::Button, "TabHomePDF_Tools_ButtonPrev", "Previous", nullptr},
      {"Page", Kind::Edit, "TabHomePDF_Page_CurrentPage", "", nullptr},
      {"Page", Kind::Static, "TabHomePDF_Page_NumPages", "of 0", nullptr},
      {"Page", Kind::Button, "TabHomePDF_Tools_ButtonNext", "Next", nullptr},
      {"Page", Kind::Button, "TabHomePDF_Tools_ButtonLast", "Last", nullptr},
      {"Search", Kind::Edit, "TabHomePDF_Search_EditText", "Find", nullptr},
      {"Search", Kind::Button, "TabHomePDF_Search_ButtonPrev", "Find previous", nullptr},
      {"Search", Kind::Button, "TabHomePDF_Search_ButtonNext", "Find next", nullptr},
      {"Zoom", Kind::LargeButton, "TabHomePDF_Zoom_ButtonFitWidth", "Fit width", nullptr},
      {"Zoom", Kind::Button, "TabHomePDF_Zoom_ButtonZoomIn", "Zoom in", nullptr},
      {"Zoom", Kind::Button, "TabHomePDF_Zoom_ButtonZoomOut", "Zoom out", nullptr},
      {"Rotate", Kind::Button, "TabHomePDF_Rotate_ButtonRotateLeft", "Rotate left", nullptr},
      {"Rotate", Kind::Button, "TabHomePDF_Rotate_ButtonRotateRight", "Rotate right", nullptr},
  });
  Item("TabHomePDF_Page_CurrentPage")->SetWidth(30);
  // Four characters are enough for page numbers up to 9999.
  Item("TabHomePDF_Page_CurrentPage")->SetMaxLength(4);

  AddRows(homeText, {
      {"Tools", Kind::LargeButton, "TabHomeText_Tools_ButtonCopy", "Copy", nullptr},
      {"Tools", Kind::LargeButton, "TabHomeText_Tools_ButtonSelectAll", "Select all", nullptr},
      {"Tools", Kind::LargeButton, "TabHomeText_Tools_ButtonSelectNone", "Deselect", nullptr},
      {"Search", Kind::Edit, "TabHomeText_Search_EditText", "Find", nullptr},
      {"Search", Kind::Button, "TabHomeText_Search_ButtonFindNext", "Find next", nullptr},
      {"Search", Kind::Button, "TabHomeText_Search_ButtonFindPrev", "Find previous", nullptr},
  });

  AddRows(homeArchive, {
      {"Archive", Kind::LargeButton, "TabHomeArchive_ButtonExtract", "Extract", nullptr},
  });
  // The item must exist before its handler is set, so this follows the AddRows call that creates
  // the button.
  SetControlActions(Item("TabHomeArchive_ButtonExtract"), nullptr, true,
                    [this] { TabHomeArchive_ButtonExtractClick(); });
  // Closes the update opened at the top, once the tabs, items and handlers set here are all in
  // place.
  dxRibbon1->EndUpdate();
}

}  // namespace ktv::shell
