/*
 * Lets the operator give roles to the layers and holes of a DXF drawing, shows the result in a
 * preview and writes the import or Gerber files. Ticks in the lists are collected into layer sets
 * (visible, cut, info, mill), which feed the preview, the swatches beside the layer names and the
 * writers. The visible list leads: the other lists and the hole trees are refilled from it before
 * sets are collected. While code changes a list, `filling_` keeps the list handlers quiet. Writing
 * runs on a worker thread, during which the preview shows a frozen picture and leaves the drawing
 * alone.
 */
#include "import/dxf/ui/FormDXFImportu.h"

#include "base/Memory.h"
#include "base/TextTime.h"
#include "base/Units.h"
#include "base/WorkPaths.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormPlacementUi.h"
#include "import/dxf/DxfPaint.h"
#include "import/dxf/ui/FormAddDXFMillProgramu.h"
#include "machine/ui/ConfigProfiles.h"
#include "platform/MessageBox.h"

#include "ui_TFormDXFImport.h"

#include <QApplication>
#include <QColorDialog>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

// The swatches take the first 48 pixels of a row and the check box starts at 52, which leaves a
// gap of 4.
constexpr int kSwatchWidth = 48;
constexpr int kTextOffset = 52;

struct NamedColour {
    const char* name;
    int32_t bgr;
};
constexpr NamedColour kColours[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF}};
constexpr const char* kCustomEntry = "Custom...";

// Red sits in the low byte: 0x000080 (Maroon) gives red 128 with green and blue 0.
QColor FromBgr(int32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
int32_t ToBgr(const QColor& c) {
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QIcon SwatchIcon(int32_t bgr) {
    QPixmap p(16, 12);
    p.fill(FromBgr(bgr));
    return QIcon(p);
}

void FillColourCombo(QComboBox* box) {
    box->clear();
    for (const NamedColour& c : kColours)
        box->addItem(SwatchIcon(c.bgr), c.name, c.bgr);
    // This entry carries no colour data, and that is how the `activated` handler tells it from a
    // real colour.
    box->addItem(kCustomEntry);
}

// Gives 0, which is black, when nothing is selected or the selected entry has no colour data.
int32_t ColourOf(const QComboBox* box) {
    const QVariant v = box->currentData();
    return v.isValid() ? v.toInt() : 0;
}

// The selection images of the hole trees: an empty box, a filled one.
QIcon HoleImage(int image) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(QColor(60, 60, 60));
    g.setBrush(image == 1 ? QColor(40, 140, 40) : QColor(Qt::white));
    g.drawRect(2, 2, 11, 11);
    return QIcon(p);
}

} // namespace

// Draws a layer item with its role swatches in front of the check box and name.
class DxfLayerItemDelegate : public QStyledItemDelegate {
public:
    DxfLayerItemDelegate(TFormDXFImport* form, QListWidget* list)
        : QStyledItemDelegate(list), form_(form), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const std::vector<int32_t> colours = form_->ItemSwatches(list_, index.row());
        const QRect r = option.rect;
        if (!colours.empty()) {
            // Each colour is filled from its own left edge to the end of the strip, and the next
            // one paints over the rest. So the last colour takes what the division leaves: 5
            // colours step by 9 and the fifth is 12 pixels wide, with no gap before the check box.
            const int step = kSwatchWidth / static_cast<int>(colours.size());
            int left = r.left();
            for (const int32_t c : colours) {
                painter->fillRect(QRect(left, r.top() + 2, r.left() + kSwatchWidth - left, r.height() - 4),
                                  FromBgr(c));
                left += step;
            }
        }
        // The base class paints the item in a narrowed rectangle; editorEvent must shift by the
        // same offset, or clicks would miss the check box where it is drawn.
        QStyleOptionViewItem o = option;
        o.rect.setLeft(r.left() + kTextOffset);
        QStyledItemDelegate::paint(painter, o, index);
    }
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        QStyleOptionViewItem o = option;
        o.rect.setLeft(option.rect.left() + kTextOffset);
        return QStyledItemDelegate::editorEvent(event, model, o, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // The base hint knows nothing of the swatches, so their width is added; otherwise long
        // names would be cut off.
        return {s.width() + kTextOffset, std::max(16, s.height())};
    }

private:
    TFormDXFImport* form_;
    QListWidget* list_;
};

TFormDXFImport::TFormDXFImport(QWidget* owner, DxfImportContext context)
    : QDialog(owner), ui_(std::make_unique<Ui::TFormDXFImport>()), context_(std::move(context)) {
    ui_->setupUi(this);
    ApplyFormAppearance(this);
    for (QComboBox* box :
         {ui_->ColorBoxLayers, ui_->ColorBoxLayersCut, ui_->ColorBoxLayersDrill, ui_->ColorBoxLayersFrezenk,
          ui_->ColorBoxLayersFrezenk2, ui_->ColorBoxLayersInsulation, ui_->ColorBoxLayersInfo})
        FillColourCombo(box);
    SetColourBox(ui_->ColorBoxLayers, DxfRoleColours.layers);
    SetColourBox(ui_->ColorBoxLayersCut, DxfRoleColours.cut);
    SetColourBox(ui_->ColorBoxLayersDrill, DxfRoleColours.drill);
    SetColourBox(ui_->ColorBoxLayersFrezenk, DxfRoleColours.countersink);
    SetColourBox(ui_->ColorBoxLayersFrezenk2, DxfRoleColours.countersinkBottom);
    SetColourBox(ui_->ColorBoxLayersInsulation, DxfRoleColours.mill);
    SetColourBox(ui_->ColorBoxLayersInfo, 0x800080);
    ui_->TntCheckBoxUseOrigin->setVisible(true);
    ui_->TntCheckBoxUseOrigin->setChecked(context_.useOrigin);

    for (QListWidget* list : {ui_->CheckListBoxLayers, ui_->CheckListBoxLayersCut,
                              ui_->CheckListBoxLayersInfo, ui_->CheckListBoxInsulation}) {
        // A view does not take ownership of its delegate, so the list is also given as its parent
        // and deletes it.
        list->setItemDelegate(new DxfLayerItemDelegate(this, list));
        list->setUniformItemSizes(true);
    }
    for (int t = 0; t < 3; ++t) {
        // An item view gets its mouse events through its viewport, so the filter has to sit there
        // and not on the tree itself.
        Tree(t)->viewport()->installEventFilter(this);
        Tree(t)->setIndentation(19);
        Tree(t)->setIconSize(QSize(16, 16));
    }
    ui_->PaintBoxDXF->installEventFilter(this);
    // Qt no longer clears the background, so PaintPreview has to cover the whole box itself.
    ui_->PaintBoxDXF->setAttribute(Qt::WA_OpaquePaintEvent);

    UpdateSizeLabels();
    FillParameterFileCombo(ui_->ComboBoxConfigProfiles, context_.configProfile);
    UpdateExportButtons();
    UpdateProgramButtons();
    ui_->ComboBoxDxfUnits->clear();
    for (const DxfUnitName& u : DxfUnitNames)
        ui_->ComboBoxDxfUnits->addItem(u.name);
    // No unit is chosen until the drawing names one or the operator picks it, and the export
    // buttons stay disabled until then.
    ui_->ComboBoxDxfUnits->setCurrentIndex(-1);
    RestoreFormPlacement(this, "DXF Import", false);

    LoadDrawing(context_.dxfPath);
    DxfLayerSet none;
    // Has to follow LoadDrawing, which empties the programs.
    programs_.AddPredefined();
    FillProgramList(0);
    if (ui_->ListBoxInsulationPrograms->count() > 0)
        ui_->ListBoxInsulationPrograms->setCurrentRow(0);
    // The list's signals are connected further down, so selecting the first row has not run its
    // handler yet.
    ListBoxInsulationProgramsClick();

    // The operator's changes.
    connect(ui_->ComboBoxDxfUnits, &QComboBox::currentIndexChanged, this,
            [this] { ComboBoxDxfUnitsChange(); });
    connect(ui_->TntCheckBoxUseOrigin, &QCheckBox::clicked, this,
            [this](bool on) { context_.useOrigin = on; });
    // One handler serves the operator's ticks; a change made by code under `filling_` is skipped,
    // because the function making it collects the sets itself or leaves that to its caller. The
    // mirroring comes first since CollectRoleSets reads the lists it changes.
    connect(ui_->CheckListBoxLayers, &QListWidget::itemChanged, this, [this] {
        if (filling_)
            return;
        MirrorVisibleLayers();
        CollectRoleSets();
        RepaintAll();
    });
    for (QListWidget* list : {ui_->CheckListBoxLayersCut, ui_->CheckListBoxLayersInfo})
        connect(list, &QListWidget::itemChanged, this, [this] {
            if (filling_)
                return;
            CollectRoleSets();
            RepaintAll();
        });
    connect(ui_->CheckListBoxInsulation, &QListWidget::itemChanged, this, [this] {
        if (!filling_)
            CheckListBoxInsulationClickCheck();
    });
    connect(ui_->ListBoxInsulationPrograms, &QListWidget::itemSelectionChanged, this, [this] {
        if (!filling_)
            ListBoxInsulationProgramsClick();
    });
    // `activated` comes only from the operator's choice, not from setCurrentIndex, so SetColourBox
    // cannot call itself through it.
    for (QComboBox* box :
         {ui_->ColorBoxLayers, ui_->ColorBoxLayersCut, ui_->ColorBoxLayersDrill, ui_->ColorBoxLayersFrezenk,
          ui_->ColorBoxLayersFrezenk2, ui_->ColorBoxLayersInsulation, ui_->ColorBoxLayersInfo})
        connect(box, &QComboBox::activated, this, [this, box] {
            if (box->currentData().isValid() == false) {
                const QColor c =
                    QColorDialog::getColor(Qt::white, this, {}, QColorDialog::DontUseNativeDialog);
                SetColourBox(box, c.isValid() ? ToBgr(c) : 0);
                return;
            }
            SetColourBox(box, ColourOf(box));
        });
    connect(ui_->TntSpeedButtonExport, &QPushButton::clicked, this, [this] { TntSpeedButtonExportClick(); });
    connect(ui_->TntSpeedButtonExport2Gerber, &QPushButton::clicked, this,
            [this] { TntSpeedButtonExport2GerberClick(); });
    connect(ui_->TntSpeedButtonAdd, &QPushButton::clicked, this, [this] { TntSpeedButtonAddClick(); });
    connect(ui_->TntSpeedButtonDel, &QPushButton::clicked, this, [this] { TntSpeedButtonDelClick(); });
}

TFormDXFImport::~TFormDXFImport() = default;

QTreeWidget* TFormDXFImport::Tree(int index) const {
    return index == 0 ? ui_->TreeViewDrill : index == 1 ? ui_->TreeViewFrezenk : ui_->TreeViewFrezenk2;
}

// Selects a colour, adding it when the box lacks it, and rebuilds what depends on it. The box must
// have been filled before, as a new entry goes in front of the last one: with the 16 named colours
// "Custom..." is at 16, the first new colour takes 16 and "Custom..." moves to 17.
void TFormDXFImport::SetColourBox(QComboBox* box, int32_t colour) {
    int at = box->findData(colour);
    if (at < 0) {
        at = box->count() - 1; // before "Custom..."
        // The text shows the stored value, so its digits run blue, green, red.
        box->insertItem(at, SwatchIcon(colour), QString::asprintf("#%06X", colour), colour);
    }
    const QSignalBlocker block(box);
    box->setCurrentIndex(at);
    // In the constructor the boxes are set one after another while no layer is listed. Going on
    // would have StoreRoleColours read boxes that still stand at Black and overwrite role colours
    // the constructor has yet to load from DxfRoleColours.
    if (drawing_ == nullptr && ui_->CheckListBoxLayers->count() == 0)
        return;
    if (box == ui_->ColorBoxLayersInsulation)
        CollectMillLayers();
    CollectRoleSets();
    RepaintAll();
}

// The collecting functions take their colours from DxfRoleColours and not from the boxes, so this
// has to run before the sets are built.
void TFormDXFImport::StoreRoleColours() {
    DxfRoleColours.layers = ColourOf(ui_->ColorBoxLayers);
    DxfRoleColours.cut = ColourOf(ui_->ColorBoxLayersCut);
    DxfRoleColours.info = ColourOf(ui_->ColorBoxLayersInfo);
    DxfRoleColours.drill = ColourOf(ui_->ColorBoxLayersDrill);
    DxfRoleColours.countersink = ColourOf(ui_->ColorBoxLayersFrezenk);
    DxfRoleColours.countersinkBottom = ColourOf(ui_->ColorBoxLayersFrezenk2);
    DxfRoleColours.mill = ColourOf(ui_->ColorBoxLayersInsulation);
}

// Replaces the drawing and all that was derived from the old one. When loading fails `drawing_`
// stays empty, the preview shows the error text and the export buttons are disabled. The programs
// are emptied too, so the caller has to add the predefined ones again.
void TFormDXFImport::LoadDrawing(const std::string& path) {
    drawing_.reset();
    width_ = height_ = 0;
    programs_.Clear();
    {
        const QSignalBlocker block(ui_->ListBoxInsulationPrograms);
        ui_->ListBoxInsulationPrograms->clear();
    }
    DxfLoadResult r = LoadDxfDrawing(path);
    loadError_ = r.error;
    if (!loadError_.empty())
        LogPrintf("DXF Import: %s\n", loadError_.c_str());
    drawing_ = std::move(r.drawing);
    loadNotes_.clear();
    if (drawing_)
        for (const std::string& line : drawing_->SkippedSummary())
            loadNotes_ += (loadNotes_.empty() ? "Left out: " : "; ") + line;
    if (drawing_)
        for (const std::string& line : drawing_->NotesSummary())
            loadNotes_ += (loadNotes_.empty() ? "" : "; ") + line;
    if (!loadNotes_.empty())
        LogPrintf("DXF Import: %s\n", loadNotes_.c_str());
    if (drawing_) {
        PrepareDxfShapes(*drawing_);
        // The size labels below and the writers both work from these extents.
        ComputeDrawingExtents(*drawing_);
        StoreRoleColours();
        // The order matters: the visible list is filled from the drawing, the role lists and hole
        // trees from the visible list, and the sets from the ticks in those lists.
        FillVisibleLayers();
        MirrorVisibleLayers();
        CollectRoleSets();
        CollectMillLayers();
        if (drawing_->HasMeasurement || drawing_->HasInsUnits) {
            if (!drawing_->HasInsUnits) {
                // A drawing that names no insertion unit but says whether it is metric gets one
                // from that: code 4 (millimetres) for metric, 1 (inches) otherwise.
                drawing_->InsUnits = drawing_->Measurement != 0 ? 4 : 1;
                drawing_->HasInsUnits = true;
            }
            // The change handler is held back because UpdateSizeLabels below does its work once
            // for the finished state.
            const QSignalBlocker block(ui_->ComboBoxDxfUnits);
            ui_->ComboBoxDxfUnits->setCurrentIndex(DxfUnitRow(drawing_->InsUnits));
        }
    }
    ui_->TntPageControl1->setCurrentIndex(0);
    UpdateSizeLabels();
    UpdateProgramButtons();
    ui_->PaintBoxDXF->update();
}

// Returns 0 when there is no drawing or no layer of that name; the functions that collect sets
// skip such a name.
int32_t TFormDXFImport::FindLayerId(const std::string& name) const {
    if (!drawing_)
        return 0;
    // From the last record, as the drawing gives ids to its entities: a name entered twice names
    // the later record.
    for (auto it = drawing_->Layers.rbegin(); it != drawing_->Layers.rend(); ++it)
        if (it->name == name)
            return it->id;
    return 0;
}

std::vector<std::string> TFormDXFImport::CheckedNames(const QListWidget* list) const {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            out.push_back(list->item(i)->text().toStdString());
    return out;
}

void TFormDXFImport::FillVisibleLayers() {
    // Adding items and setting their check states emits itemChanged, which would otherwise mirror
    // and collect a half-filled list for each layer.
    filling_ = true;
    for (QListWidget* list :
         {ui_->CheckListBoxLayers, ui_->CheckListBoxLayersCut, ui_->CheckListBoxInsulation})
        list->clear();
    for (const DxfLayer& l : drawing_->Layers) {
        // A layer whose count is 0 is not offered in any list.
        if (l.count == 0)
            continue;
        auto* item = new QListWidgetItem(QString::fromStdString(l.name), ui_->CheckListBoxLayers);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // What the drawing does not show is not cut unless asked for.
        item->setCheckState(StrEqualNoCase(l.name, "defpoints") || l.hidden ? Qt::Unchecked : Qt::Checked);
    }
    filling_ = false;
}

// Brings the role lists in line with the visible list. A layer still visible keeps its item and
// its tick; one made invisible loses its item and so its role. When it is made visible again it
// returns at the end of the list, unticked.
void TFormDXFImport::MirrorVisibleLayers() {
    filling_ = true;
    for (int i = 0; i < ui_->CheckListBoxLayers->count(); ++i) {
        const QListWidgetItem* source = ui_->CheckListBoxLayers->item(i);
        const bool checked = source->checkState() == Qt::Checked;
        for (QListWidget* target :
             {ui_->CheckListBoxLayersInfo, ui_->CheckListBoxLayersCut, ui_->CheckListBoxInsulation}) {
            const auto found = target->findItems(source->text(), Qt::MatchExactly);
            if (checked && found.isEmpty()) {
                auto* item = new QListWidgetItem(source->text(), target);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
            } else if (!checked && !found.isEmpty()) {
                // Deleting a QListWidgetItem also takes it out of its list.
                delete found.front();
            }
        }
    }
    filling_ = false;
    // The holes offered come from the visible layers only, so the trees have to be rebuilt after
    // every change of visibility.
    if (drawing_)
        holes_.Fill(*drawing_, CheckedNames(ui_->CheckListBoxLayers));
    RefreshTrees();
}

// Adds the ticked layers of a list to the preview colours and, when `set` is given, makes that set
// anew from them. `visible_` is not cleared here, as several lists add to it in turn.
void TFormDXFImport::CollectListRole(const QListWidget* list, int32_t colour, DxfLayerSet* set) {
    if (set != nullptr)
        set->clear();
    for (const std::string& name : CheckedNames(list))
        if (const int32_t id = FindLayerId(name); id != 0) {
            visible_[id] = colour;
            if (set != nullptr)
                (*set)[id] = colour;
        }
}

void TFormDXFImport::CollectRoleSets() {
    StoreRoleColours();
    visible_.clear();
    // The last list to name a layer decides its colour in the preview: one ticked as visible, cut
    // and info is drawn in the info colour. The plain visible list therefore has to come first. It
    // passes no set because visibility alone is no role for the writers.
    CollectListRole(ui_->CheckListBoxLayers, DxfRoleColours.layers, nullptr);
    CollectListRole(ui_->CheckListBoxLayersCut, DxfRoleColours.cut, &cut_);
    CollectListRole(ui_->CheckListBoxLayersInfo, DxfRoleColours.info, &info_);
    holes_.Collect();
    ui_->CheckListBoxLayers->viewport()->update();
    ui_->CheckListBoxInsulation->viewport()->update();
}

// Both maps get the same layers: `millColours_` goes to the preview, while `selection_` is what
// StoreCurrentProgram is given for the current program.
void TFormDXFImport::CollectMillLayers() {
    millColours_.clear();
    selection_.clear();
    for (const std::string& name : CheckedNames(ui_->CheckListBoxInsulation))
        if (const int32_t id = FindLayerId(name); id != 0) {
            millColours_[id] = DxfRoleColours.mill;
            selection_[id] = DxfRoleColours.mill;
        }
}

// Lists the colours for one row, asked for by the delegate at each paint, so a repaint is enough
// to show a changed role. A layer gets a swatch for each set and each program that holds it; a
// layer in cut and in two programs shows three.
std::vector<int32_t> TFormDXFImport::ItemSwatches(const QListWidget* list, int row) const {
    std::vector<int32_t> out;
    if (row < 0 || row >= list->count())
        return out;
    const int32_t id = FindLayerId(list->item(row)->text().toStdString());
    auto add = [&out, id](const DxfLayerSet& set) {
        if (const auto it = set.find(id); it != set.end())
            out.push_back(it->second);
    };
    if (list == ui_->CheckListBoxLayers) {
        add(visible_);
    } else {
        add(cut_);
        add(info_);
    }
    for (const DxfHoleSet* set : {&holes_.drillSet, &holes_.countersinkSet})
        for (const auto& [key, mark] : *set)
            if (HoleKeyLayer(key) == id) {
                out.push_back(mark.colour);
                // One swatch per hole set is enough, however many holes of the layer are marked.
                break;
            }
    for (const auto& [key, p] : programs_.All())
        if (p.layers)
            if (const auto it = p.layers->find(id); it != p.layers->end())
                out.push_back(it->second);
    return out;
}

// Rebuilds the three trees from their models, with roots and children in model order.
// HoleTreeClick relies on that order, since it passes row numbers to the model. Item pointers
// taken before this call are invalid after it.
void TFormDXFImport::RefreshTrees() {
    const DxfHoleTree* models[] = {&holes_.drill, &holes_.top, &holes_.bottom};
    for (int t = 0; t < 3; ++t) {
        QTreeWidget* tree = Tree(t);
        tree->setUpdatesEnabled(false);
        tree->clear();
        for (const DxfHoleNode& root : *models[t]) {
            auto* r = new QTreeWidgetItem(tree, {QString::fromStdString(root.text)});
            r->setIcon(0, HoleImage(root.image));
            for (const DxfHoleNode& child : root.children) {
                auto* c = new QTreeWidgetItem(r, {QString::fromStdString(child.text)});
                c->setIcon(0, HoleImage(child.image));
            }
        }
        tree->expandAll();
        tree->setUpdatesEnabled(true);
    }
}

bool TFormDXFImport::HoleTreeClick(int tree, const QPoint& pos) {
    QTreeWidget* view = Tree(tree);
    const QTreeWidgetItem* item = view->itemAt(pos);
    if (item == nullptr)
        return false;
    // Only a click on the node's image toggles it; a click on its text does nothing.
    const QRect row = view->visualItemRect(item);
    // With the 16 pixel icons set in the constructor the image answers from the left edge of the
    // item to 20 pixels beyond it.
    if (pos.x() < row.left() || pos.x() > row.left() + view->iconSize().width() + 4)
        return false;
    const QTreeWidgetItem* parent = item->parent();
    const int root = parent != nullptr ? view->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(parent))
                                       : view->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    // A child of -1 stands for the root node itself.
    const int child = parent != nullptr ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(item)) : -1;
    if (!holes_.Toggle(tree, root, child))
        return false;
    RefreshTrees();
    RepaintAll();
    return true;
}

// Lists the programs in map order, which DeleteProgramByName relies on to find a row. A `key` of 0
// selects nothing. The selection handler does not run here, so the caller has to bring the layer
// ticks and buttons up to date.
void TFormDXFImport::FillProgramList(uint64_t key) {
    filling_ = true;
    ui_->ListBoxInsulationPrograms->clear();
    for (const auto& [k, p] : programs_.All())
        ui_->ListBoxInsulationPrograms->addItem(QString::fromStdString(p.name));
    if (key != 0 && programs_.Has(key)) {
        const QString name = QString::fromStdString(programs_.All().at(key).name);
        const auto found = ui_->ListBoxInsulationPrograms->findItems(name, Qt::MatchExactly);
        if (!found.isEmpty())
            ui_->ListBoxInsulationPrograms->setCurrentItem(found.front());
    }
    filling_ = false;
}

void TFormDXFImport::UpdateProgramButtons() {
    ui_->TntSpeedButtonAdd->setEnabled(true);
    ui_->TntSpeedButtonDel->setEnabled(programs_.Has(programs_.CurrentKey()));
    // Layers can be ticked only while a program is selected, as the ticks belong to that program.
    ui_->CheckListBoxInsulation->setEnabled(ui_->ListBoxInsulationPrograms->currentRow() >= 0 &&
                                            !ui_->ListBoxInsulationPrograms->selectedItems().isEmpty());
}

// Makes the selected program current and shows its layers as ticks. An empty selection, or a name
// no program has, leaves the ticks and the current program alone.
void TFormDXFImport::ListBoxInsulationProgramsClick() {
    engraving_ = false;
    const auto selected = ui_->ListBoxInsulationPrograms->selectedItems();
    if (selected.isEmpty())
        return;
    const DxfMillProgram* p = programs_.FindByName(selected.front()->text().toStdString());
    if (p == nullptr)
        return;
    // Until the loop is done `currentDepth` and `currentSide` still name the program being left.
    // Without the flag the tick handler would pass half-changed ticks to StoreCurrentProgram under
    // that program.
    filling_ = true;
    for (int i = 0; i < ui_->CheckListBoxInsulation->count(); ++i) {
        QListWidgetItem* item = ui_->CheckListBoxInsulation->item(i);
        const int32_t id = FindLayerId(item->text().toStdString());
        const bool on = p->layers && id != 0 && p->layers->count(id) != 0;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    programs_.currentDepth = p->depth;
    programs_.currentSide = p->side;
    engraving_ = p->Engraving();
    UpdateProgramButtons();
    CollectMillLayers();
    programs_.StoreCurrentProgram(false, selection_);
    RepaintAll();
}

void TFormDXFImport::CheckListBoxInsulationClickCheck() {
    CollectMillLayers();
    programs_.StoreCurrentProgram(false, selection_);
    UpdateProgramButtons();
    RepaintAll();
}

void TFormDXFImport::TntSpeedButtonAddClick() {
    // The dialog opens with the current pair; when a program already has it, Add stays disabled
    // until the depth or side is changed.
    double depth = programs_.currentDepth;
    int side = programs_.currentSide;
    if (!ShowAddMillProgramDialog(this, depth, side, &programs_, context_.millimetres))
        return;
    programs_.currentDepth = depth;
    programs_.currentSide = side;
    // A new program starts with no layers, not with those ticked for the one selected before.
    selection_.clear();
    if (!programs_.StoreCurrentProgram(true, selection_))
        return;
    // CurrentKey now follows from the depth and side just chosen, so the refilled list selects the
    // new program.
    FillProgramList(programs_.CurrentKey());
    filling_ = true;
    for (int i = 0; i < ui_->CheckListBoxInsulation->count(); ++i)
        ui_->CheckListBoxInsulation->item(i)->setCheckState(Qt::Unchecked);
    filling_ = false;
    CollectMillLayers();
    UpdateProgramButtons();
    RepaintAll();
}

bool TFormDXFImport::DeleteProgramByName(const std::string& name) {
    // Key 0 means that no program has this name.
    const uint64_t key = programs_.KeyOfName(name);
    if (key == 0)
        return false;
    // The row is counted before the deletion, while the list and the map still agree.
    int row = 0;
    for (const auto& [k, p] : programs_.All()) {
        if (k == key)
            break;
        ++row;
    }
    programs_.DeleteProgramByKey(key);
    filling_ = true;
    // takeItem hands the item over to the caller, who has to delete it.
    delete ui_->ListBoxInsulationPrograms->takeItem(row);
    const int count = ui_->ListBoxInsulationPrograms->count();
    if (count > 0)
        ui_->ListBoxInsulationPrograms->setCurrentRow(std::min(row, count - 1));
    // The selection moved while the handler was held back; the direct call below then loads the
    // newly selected program once. The selected row is the one that moved up, or the new last one:
    // deleting row 2 of three selects row 1.
    filling_ = false;
    if (count > 0) {
        ListBoxInsulationProgramsClick();
    } else {
        filling_ = true;
        for (int i = 0; i < ui_->CheckListBoxInsulation->count(); ++i)
            ui_->CheckListBoxInsulation->item(i)->setCheckState(Qt::Unchecked);
        filling_ = false;
        selection_.clear();
        engraving_ = false;
    }
    UpdateProgramButtons();
    return true;
}

void TFormDXFImport::TntSpeedButtonDelClick() {
    const auto selected = ui_->ListBoxInsulationPrograms->selectedItems();
    if (selected.isEmpty())
        return;
    DeleteProgramByName(selected.front()->text().toStdString());
    CollectMillLayers();
    programs_.StoreCurrentProgram(false, selection_);
    RepaintAll();
}

// Gives -1 while no unit is chosen.
int TFormDXFImport::GetSelectedUnitCode() const {
    const int row = ui_->ComboBoxDxfUnits->currentIndex();
    return row >= 0 && row < static_cast<int>(DxfUnitNames.size()) ? DxfUnitNames[row].code : -1;
}

void TFormDXFImport::ComboBoxDxfUnitsChange() {
    const int code = GetSelectedUnitCode();
    if (drawing_ && code >= 0) {
        // The unit is kept in the drawing itself, which is what RunDxfImport is handed.
        drawing_->InsUnits = code;
        drawing_->HasInsUnits = true;
    }
    UpdateSizeLabels();
    UpdateExportButtons();
}

void TFormDXFImport::UpdateSizeLabels() {
    // A size of -1 means not known: there is no drawing or no unit yet.
    width_ = height_ = -1;
    QString text;
    const int code = GetSelectedUnitCode();
    if (drawing_ && code >= 0) {
        const double factor = GetDxfUnitToInch(code);
        // Extents whose maximum lies below the minimum count as 0. The factor turns drawing units
        // into inches, so 254 units in millimetres become 10.
        width_ = std::max(0.0, drawing_->MaxX - drawing_->MinX) * factor;
        height_ = std::max(0.0, drawing_->MaxY - drawing_->MinY) * factor;
        text = QString::fromStdString(FormatDxfSize(width_, height_, context_.millimetres));
    }
    ui_->TntLabelSize->setText(text);
    ui_->TntLabelSizeError->setText(
        QString::fromStdString(FormatDxfSize(context_.desk.usableWidth + context_.desk.extendedDesk,
                                             context_.desk.usableHeight, context_.millimetres)));
    UpdateExportButtons();
}

void TFormDXFImport::UpdateExportButtons() {
    acceptable_ = DxfDrawingFits(width_, height_, context_.desk);
    // The fit alone is not enough, because the size means nothing until a drawing is loaded and
    // its unit chosen.
    const bool enable = acceptable_ && drawing_ != nullptr && GetSelectedUnitCode() >= 0;
    ui_->TntSpeedButtonExport->setEnabled(enable);
    ui_->TntSpeedButtonExport2Gerber->setEnabled(enable);
    ui_->TntLabelSizeError->setStyleSheet(acceptable_ ? "color: black;" : "color: red;");
}

QString TFormDXFImport::SizeText() const {
    return ui_->TntLabelSize->text();
}
QString TFormDXFImport::MaxSizeText() const {
    return ui_->TntLabelSizeError->text();
}
bool TFormDXFImport::UseOrigin() const {
    return ui_->TntCheckBoxUseOrigin->isChecked();
}

void TFormDXFImport::RepaintAll() {
    ui_->PaintBoxDXF->update();
    ui_->CheckListBoxLayers->viewport()->update();
    ui_->CheckListBoxLayersCut->viewport()->update();
    ui_->CheckListBoxLayersInfo->viewport()->update();
    ui_->CheckListBoxInsulation->viewport()->update();
}

void TFormDXFImport::PaintPreview() {
    QPainter p(ui_->PaintBoxDXF);
    // The worker thread is using the drawing now, and painting it could change it under the
    // writers, whose shared results hold only for the drawing as it stands. So the picture taken
    // before the run is shown.
    if (writing_) {
        p.drawPixmap(0, 0, frozen_);
        return;
    }
    const QRect r = ui_->PaintBoxDXF->rect();
    p.fillRect(r, FromBgr(context_.desktopColour));
    if (drawing_) {
        // `info_` is passed besides `visible_`, which already holds the info layers with their
        // colour.
        PaintDxfDrawing(*drawing_, &p, r.width(), r.height(), visible_, holes_.drillSet,
                        holes_.countersinkSet, millColours_, engraving_, &info_);
        if (!loadNotes_.empty()) {
            p.setPen(QColor(255, 210, 0));
            p.drawText(r.adjusted(8, 8, -8, -4), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
                       QString::fromStdString(loadNotes_));
        }
    } else if (!loadError_.empty()) {
        p.setPen(Qt::white);
        p.drawText(r.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                   QString::fromStdString(loadError_));
    }
}

bool TFormDXFImport::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->PaintBoxDXF && event->type() == QEvent::Paint) {
        PaintPreview();
        // The paint event ends here; the box has nothing of its own to draw.
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress)
        for (int t = 0; t < 3; ++t)
            if (watched == Tree(t)->viewport()) {
                HoleTreeClick(t, static_cast<QMouseEvent*>(event)->position().toPoint());
                // The press is consumed whether or not it hit an image, so the tree itself never
                // sees it.
                return true;
            }
    return QDialog::eventFilter(watched, event);
}

bool TFormDXFImport::MakeOutputFolder(std::string& folder) {
    if (MakeUniqueWorkFolder(folder))
        return true;
    QApplication::beep();
    LogPrintf("DXF Import: no output folder could be made\n");
    return false;
}

// The role sets are copied, but `programs` points to the form's own map, which therefore must not
// change until the run has ended.
DxfImportSets TFormDXFImport::Sets() const {
    DxfImportSets s;
    s.cut = cut_;
    s.info = info_;
    s.drill = holes_.drillSet;
    s.countersink = holes_.countersinkSet;
    s.programs = &programs_.All();
    s.options.useOrigin = UseOrigin();
    return s;
}

// Writes on a worker thread while a local event loop keeps the window alive, then closes the form
// if anything was written. Returns false, with the form still open, when the run was cancelled or
// wrote nothing. `drawing_` must not be null.
bool TFormDXFImport::WriteAndClose(const std::string& folder, bool exportGerbers) {
    // Grabbing paints the box through PaintPreview, so it has to happen before `writing_` is set,
    // or it would copy the previous frozen picture. It also has to precede the worker, as it reads
    // the drawing.
    frozen_ = ui_->PaintBoxDXF->grab();
    writing_ = true;
    cancelGiven_ = false;
    std::atomic<int> percent{0};
    std::atomic<bool> finished{false};
    const DxfImportSets sets = Sets();
    DxfImportResult result;
    // The worker uses locals of this function by reference, so no path may leave before the join.
    // `stepHook_` is called on the worker thread, and the callback's false asks the run to stop.
    std::thread worker([&] {
        result = RunDxfImport(*drawing_, context_.dxfPath, folder, sets, exportGerbers, [&](int p) {
            percent = p;
            if (stepHook_)
                stepHook_(p);
            return !cancelGiven_.load();
        });
        // Set last, when `result` is complete.
        finished = true;
    });
    {
        // The window's input waits for the run; Cancel (or Escape) stops it.
        QProgressDialog progress(exportGerbers ? "Writing the Gerber files ..."
                                               : "Writing the files of the import ...",
                                 "Cancel", 0, 100, this);
        progress.setObjectName("DxfImportProgress");
        progress.setWindowTitle("VkPNP -> DXF Import");
        progress.setWindowModality(Qt::WindowModal);
        // Otherwise the progress dialog would reset and hide itself on reaching 100 while the
        // worker may still be busy.
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        progress.setMinimumDuration(progressDelayMs_);
        // Cancel only raises a flag; the loop goes on waiting until the worker has seen it and
        // returned.
        connect(&progress, &QProgressDialog::canceled, this, [this] { cancelGiven_ = true; });
        QEventLoop wait;
        QTimer tick;
        // Widgets may be touched only on this thread, so the worker just stores its percentage and
        // the timer fetches it every 30 ms.
        connect(&tick, &QTimer::timeout, &wait, [&] {
            if (finished.load())
                wait.quit();
            else
                progress.setValue(percent.load());
        });
        tick.start(30);
        if (!finished.load())
            wait.exec();
    }
    // Only after the join may `result` be read and the drawing painted again.
    worker.join();
    writing_ = false;
    result_ = std::move(result);
    ui_->PaintBoxDXF->update();
    if (result_.cancelled) {
        // The folder made for the run goes too (it is left when it holds anything).
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
        LogPrintf("DXF Import: stopped, no file was kept\n");
        return false;
    }
    if (!result_.problems.empty() || !result_.notes.empty()) {
        std::string text;
        for (const std::string& problem : result_.problems)
            text += (text.empty() ? "" : "\n") + problem;
        for (const std::string& note : result_.notes) {
            text += (text.empty() ? "" : "\n") + note;
            LogPrintf("DXF Import: %s\n", note.c_str());
        }
        platform::ShowMessageBox(text, "VkPNP -> DXF Import", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Warning);
    }
    // With nothing written the form stays open, so that the operator can change the choices and
    // try again.
    if (result_.written == 0)
        return false;
    SelectParameterFileFromControl(ui_->ComboBoxConfigProfiles, context_.configProfile);
    // Exactly one of the two flags is set, telling which of the two runs closed the form.
    imported_ = !exportGerbers;
    exported_ = exportGerbers;
    accept();
    return true;
}

bool TFormDXFImport::TntSpeedButtonExportClick() {
    // The sets are collected afresh, so that what is written matches the ticks as they stand.
    CollectRoleSets();
    std::string folder;
    return drawing_ && MakeOutputFolder(folder) && WriteAndClose(folder, false);
}

bool TFormDXFImport::TntSpeedButtonExport2GerberClick() {
    // Export Gerbers makes its folder first, as Import does only once a drawing is there.
    std::string folder;
    if (!MakeOutputFolder(folder))
        return false;
    CollectRoleSets();
    return drawing_ && WriteAndClose(folder, true);
}

// Accepting, cancelling and closing the window all end here, so the origin choice and the window's
// placement are kept in each case.
void TFormDXFImport::done(int result) {
    context_.useOrigin = UseOrigin();
    SaveFormPlacement(this, "DXF Import");
    QDialog::done(result);
}
