/*
 * Drives the CAM350 import dialog from a text export on disk to a set of files to hand over. The
 * first showing converts the export, fills the list and gives the first layers their roles; after
 * that, clicks in the list go through the role model, which decides what is chosen, and the viewer
 * is rebuilt from it. The list texts and the previews are parallel arrays under one item index,
 * with previews loaded when first needed. The viewer holds plain pointers into those previews, so
 * it has to be emptied before a preview it shows is freed.
 */
#include "import/cam350/ui/FormCAM350u.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormPlacementUi.h"
#include "board/ViewState.h"
#include "formats/StampCircles.h"
#include "platform/MessageBox.h"
#include "viewer/FormPaintViewu.h"
#include "viewer/LayerThumbnail.h"

#include "ui_TFormCAM350.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

// Draws an item as five role check boxes, the layer icon and the name, recording the column edges.
class Cam350ItemDelegate : public QStyledItemDelegate {
public:
    explicit Cam350ItemDelegate(TFormCAM350* form) : QStyledItemDelegate(form), form_(form) {}

    // The lower bound of 22 keeps room for the 13 pixel boxes when the font is small.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(std::max(22, s.height()));
        return s;
    }

    // The edges are stored in the list viewport's coordinates, the same ones a mouse press arrives
    // in, so ColumnAt can compare them directly. A click therefore finds a column once a row has
    // been drawn.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        painter->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        const QFontMetrics fm(option.font);
        const int item = index.row();
        const Cam350RoleModel& roles = form_->roles_;
        const bool drill = roles.IsDrillItem(item);
        const int role = roles.RoleOf(item);
        // The drill file's mark comes from being chosen plus the drill side, not from a role slot.
        // The index is valid because IsDrillItem is false for negative items.
        const bool drillChosen = drill && roles.IsChosen(roles.items[size_t(item)]);
        static const char* const kTexts[Cam350RoleModel::kColumns] = {"Top", "Bottom", "Mech", "ST", "SB"};
        std::vector<int> edges;
        int x = r.left() + 2;
        const int box = 13;
        const int top = r.top() + (r.height() - box) / 2;
        for (int c = 0; c < Cam350RoleModel::kColumns; ++c) {
            edges.push_back(x);
            // Box, gap, text and spacing: with a 20 pixel text the column is 13 + 4 + 20 + 10 = 47
            // wide, so in a row starting at 0 the first column runs from 2 up to 49.
            const int w = box + 4 + fm.horizontalAdvance(kTexts[c]) + 10;
            // The drill file has a side but no other role, so its last three columns stay empty. x
            // still advances over them, which keeps the edges equal to those of the layer rows.
            const bool blank = drill && c >= 2;
            if (!blank) {
                const bool set = drill ? drillChosen && roles.drillSide == c : role == c;
                const QRect b(x, top, box, box);
                painter->drawRect(b.adjusted(0, 0, -1, -1));
                if (set) {
                    painter->drawLine(b.topLeft() + QPoint(3, 6), b.topLeft() + QPoint(5, 9));
                    painter->drawLine(b.topLeft() + QPoint(5, 9), b.topLeft() + QPoint(10, 3));
                }
                painter->drawText(QRect(x + box + 4, r.top() + 2, w, r.height()),
                                  Qt::AlignLeft | Qt::AlignVCenter, kTexts[c]);
            }
            x += w;
        }
        // A sixth edge closes the last column; ColumnAt needs a right bound for it as well.
        edges.push_back(x);
        // The layer icon: a small board for a Gerber layer, a hole for the drill file.
        const QRect icon(x, top, box, box);
        if (drill)
            painter->drawEllipse(icon.adjusted(2, 2, -2, -2));
        else
            painter->fillRect(icon.adjusted(1, 3, -1, -3), QColor(0x30, 0x90, 0x30));
        painter->drawText(QRect(x + box + 6, r.top(), r.right() - x - box - 6, r.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        form_->columnEdges_ = edges;
    }

private:
    TFormCAM350* form_;
};

TFormCAM350::TFormCAM350(QWidget* owner, std::string exportPath, int defaultDrillSide,
                         const std::string& dataFolder, const std::string& configProfile)
    : QDialog(owner), ui_(std::make_unique<Ui::TFormCAM350>()), exportPath_(std::move(exportPath)),
      dataFolder_(dataFolder.empty() ? GetDataPath() : dataFolder) {
    ui_->setupUi(this);
    ApplyFormAppearance(this);
    // Any value other than 1 counts as the top side, so drillSide starts as 0 or 1 and can be
    // compared with a column number.
    roles_.drillSide = defaultDrillSide == 1 ? 1 : 0;
    setWindowTitle(QString("Import \"%1\" (alfa)").arg(QString::fromStdString(exportPath_)));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    // The callback supplies the preview and its kind when the thumbnail asks for them, loading the
    // layer if need be. It also notes which item was asked for, so ShowSelection can tell whether
    // a repaint is due.
    thumbnail_ = new LayerThumbnail(this, [this](int32_t& kind) {
        thumbnailItem_ = SelectedItem();
        kind = KindOf(thumbnailItem_);
        return LoadedPreview(thumbnailItem_);
    });
    thumbnail_->setMinimumSize(200, 150);
    // replaceWidget hands back the old layout item, which the caller owns, and leaves the replaced
    // widget alive: both are deleted here, and the ui pointer is then set to the thumbnail so that
    // it does not dangle.
    delete ui_->LayoutLeft->replaceWidget(ui_->PaintBoxGerberViewSmall, thumbnail_);
    delete ui_->PaintBoxGerberViewSmall;
    ui_->PaintBoxGerberViewSmall = thumbnail_;

    fileTime_ = new QLabel(this);
    fileSize_ = new QLabel(this);
    fileTime_->setMinimumWidth(130);
    fileSize_->setMinimumWidth(64);
    ui_->StatusBar->addPermanentWidget(fileTime_);
    ui_->StatusBar->addPermanentWidget(fileSize_);
    viewer_ = new TFormPaintView(ui_->PanelGerberView, ui_->StatusBar, 2);
    ui_->LayoutGerberView->addWidget(viewer_);
    viewer_->ShowCursorPosition();

    ui_->ListBoxLayers->setItemDelegate(new Cam350ItemDelegate(this));
    // Mouse events of an item view are delivered to its viewport, so the filter has to sit there
    // and not on the list itself.
    ui_->ListBoxLayers->viewport()->installEventFilter(this);
    connect(ui_->ListBoxLayers, &QListWidget::currentRowChanged, this, [this](int) { ShowSelection(); });
    // The clicked signal is not emitted by setChecked, so SetMirror can set the boxes without
    // calling itself again. The InvertedY box carries mirrorX and the InvertedX box mirrorY, here
    // and in SetMirror alike.
    connect(ui_->TntCheckBoxInvertedY, &QCheckBox::clicked, this, [this] {
        SetMirror(ui_->TntCheckBoxInvertedY->isChecked(), ui_->TntCheckBoxInvertedX->isChecked());
    });
    connect(ui_->TntCheckBoxInvertedX, &QCheckBox::clicked, this, [this] {
        SetMirror(ui_->TntCheckBoxInvertedY->isChecked(), ui_->TntCheckBoxInvertedX->isChecked());
    });
    connect(ui_->TntSpeedButtonExport, &QToolButton::clicked, this, [this] { ImportClicked(); });

    // The configuration profiles of the data folder.
    const QStringList profiles = QDir(QString::fromStdString(dataFolder_))
                                     .entryList({"*.mpf"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& p : profiles)
        ui_->ComboBoxConfigProfiles->addItem(p.left(p.size() - 4));
    const QString current = QString::fromStdString(configProfile.empty() ? "Default.mpf" : configProfile);
    // The four characters of ".mpf" are cut off as in the list, and the match ignores case. A
    // profile that is not found falls back to the first entry; with an empty list nothing is
    // selected and ChosenConfigProfile returns an empty name.
    const int at =
        ui_->ComboBoxConfigProfiles->findText(current.left(current.size() - 4), Qt::MatchFixedString);
    ui_->ComboBoxConfigProfiles->setCurrentIndex(at >= 0 ? at : 0);

    ShowFileInfo();
    RestoreFormPlacement(this, "CAM350Import", false);
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // Multiplied as doubles so the byte count cannot overflow: 4194304 pages of 4096 bytes give
    // 16384 MB. When sysconf fails the result is 0 MB, and the byte figure logged below is then
    // its floor of 200000000.
    const int megabytes = pages > 0 && pageSize > 0 ? int(double(pages) * double(pageSize) / 1048576.0) : 0;
    LogPrintf("Physical memory: %.3f (%i) MB\r\n", std::max(200000000.0, double(megabytes) * 1048576.0),
              megabytes);
    UpdateImportButton();
}

// The members, previews included, are destroyed before the child widgets, so the viewer must let
// go of its layers first. After an accepted import the circle outline cache is left in place.
TFormCAM350::~TFormCAM350() {
    viewer_->ClearLayers();
    if (!result_.accepted)
        ClearCircleOutlineCache();
}

void TFormCAM350::ShowFileInfo() {
    struct stat st {};
    if (::stat(exportPath_.c_str(), &st) != 0) {
        fileTime_->clear();
        fileSize_->clear();
        return;
    }
    std::tm t{};
    const time_t when = st.st_mtime;
    // The time is shown in UTC. tm_mon counts from 0 and tm_year from 1900, hence the additions.
    gmtime_r(&when, &t);
    fileTime_->setText(QString::asprintf("%02i-%02i-%04i %02i:%02i:%02i", t.tm_mday, t.tm_mon + 1,
                                         t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec));
    // Rounded up to whole KB: 1 byte shows as 1 KB, 1024 bytes as 1 KB and 1025 bytes as 2 KB.
    fileSize_->setText(QString("%1 KB").arg((int64_t(st.st_size) + 1023) / 1024));
}

void TFormCAM350::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Activate();
}

// The flag is set before the work starts, so a later showing or a direct call returns the first
// outcome without converting again. A failed conversion leaves the list empty and the import
// button disabled.
bool TFormCAM350::Activate() {
    if (activated_)
        return !failed_;
    activated_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    failed_ = !conv_.ParseCamFile(exportPath_);
    if (!failed_) {
        roles_.items = conv_.LayerFileNames();
        // One empty entry per layer, so that item indexes hold for both arrays; LoadedPreview
        // fills an entry on first use.
        previews_.resize(roles_.items.size());
        for (const std::string& name : roles_.items)
            ui_->ListBoxLayers->addItem(QString::fromStdString(name));
        // Item 0 gets column 0 (Top), item 1 Bottom and item 2 Mech. While deferring, the viewer's
        // layers are set but it is neither fitted nor repainted, which leaves one final rebuild
        // instead of three.
        deferring_ = true;
        for (int i = 0; i < 3; ++i)
            ToggleLayerRole(i, i);
        deferring_ = false;
        AddDrillItem();
        SelectItem(0);
        // AddDrillItem has already done the final rebuild, and reset the count, if it added a
        // drill file; this covers the case without one.
        if (deferred_ > 0)
            RebuildViewerLayers();
    } else {
        ui_->StatusBar->showMessage("The export could not be read.");
        ui_->LabelInfo->setText("The CAM350 export could not be read.");
    }
    UpdateImportButton();
    // The wait cursor is taken back before the message box opens, since that waits for the user.
    QApplication::restoreOverrideCursor();
    if (!failed_ && !conv_.Problems().empty())
        ShowConversionProblems();
    return !failed_;
}

// The caller makes sure there is at least one problem, as front() needs one. With 15 problems the
// box lists 12 and ends with "and 3 more".
void TFormCAM350::ShowConversionProblems() {
    const std::vector<std::string>& problems = conv_.Problems();
    ui_->StatusBar->showMessage(QString::fromStdString(problems.front()));
    constexpr size_t kShown = 12;
    std::string text = "Parts of the export were left out or changed:\n";
    for (size_t i = 0; i < problems.size() && i < kShown; ++i)
        text += "\n" + problems[i];
    if (problems.size() > kShown)
        text += FormatText("\n... and %zu more (see the log)", problems.size() - kShown);
    platform::ShowMessageBox(text, "VkPNP -> CAM350 Import", platform::MsgButtons::Ok,
                             platform::MsgIcon::Warning);
}

// The drill file becomes an item after the layers, and only if it loads; otherwise drillItem stays
// -1. Its finished preview must be in place before AddImportLayer runs, because LoadedPreview
// would treat an empty entry as a Gerber layer.
void TFormCAM350::AddDrillItem() {
    if (!conv_.DrillWritten() || conv_.DrillPath().empty())
        return;
    auto preview = std::make_unique<LayerPreview>();
    if (!preview->LoadDrill(conv_.DrillPath(), nullptr, mirrorFlags_))
        return;
    roles_.items.push_back(conv_.DrillFileName());
    roles_.drillItem = int(roles_.items.size()) - 1;
    previews_.push_back(std::move(preview));
    ui_->ListBoxLayers->addItem(QString::fromStdString(conv_.DrillFileName()));
    AddImportLayer(conv_.DrillFileName());
    RebuildViewerLayers();
}

int TFormCAM350::ItemOf(const std::string& name) const {
    const auto it = std::find(roles_.items.begin(), roles_.items.end(), name);
    return it == roles_.items.end() ? -1 : int(it - roles_.items.begin());
}

// Does not load anything: null means out of range or not loaded yet. RebuildViewerLayers relies on
// chosen layers having been loaded beforehand.
LayerPreview* TFormCAM350::Preview(int item) {
    return item >= 0 && size_t(item) < previews_.size() ? previews_[size_t(item)].get() : nullptr;
}

// A preview is created once with the mirror flags of that moment and kept even if loading fails,
// so the file is not read again until the entry is reset.
LayerPreview* TFormCAM350::LoadedPreview(int item) {
    if (item < 0 || size_t(item) >= previews_.size())
        return nullptr;
    if (!previews_[size_t(item)]) {
        previews_[size_t(item)] = std::make_unique<LayerPreview>();
        // A layer without a file stays an unloaded preview ("no gerber data").
        if (conv_.LayerWritten(item))
            previews_[size_t(item)]->LoadGerber(conv_.LayerPath(item), mirrorFlags_);
    }
    return previews_[size_t(item)].get();
}

void TFormCAM350::AddImportLayer(const std::string& name) {
    roles_.Choose(name);
    LoadedPreview(ItemOf(name));
}

// Layers are matched to roles by name. The stencil roles give 3 like a layer without a role, and
// the drill file gives 0 whichever side it is on.
int TFormCAM350::KindOf(int item) const {
    if (item < 0 || size_t(item) >= roles_.items.size())
        return 3;
    const std::string& n = roles_.items[size_t(item)];
    if (n == roles_.roleSlots[0] || roles_.IsDrillItem(item))
        return 0;
    if (n == roles_.roleSlots[1])
        return 1;
    if (n == roles_.roleSlots[2])
        return 2;
    return 3;
}

void TFormCAM350::ToggleLayerRole(int item, int role) {
    const bool changed = roles_.ToggleLayerRole(item, role);
    // Must come before the rebuild, which skips a chosen layer whose preview does not exist yet.
    for (const std::string& name : roles_.chosen)
        LoadedPreview(ItemOf(name));
    if (changed) {
        RebuildViewerLayers();
        thumbnailItem_ = -1;
        thumbnail_->update();
    }
    ui_->ListBoxLayers->viewport()->update();
    UpdateImportButton();
}

// Empties the viewer and adds the chosen layers again from the role slots, then fits or repaints
// the view depending on whether the number of layers changed.
void TFormCAM350::RebuildViewerLayers() {
    const int before = viewer_->LayerCount();
    viewer_->ClearLayers();
    const auto add = [&](const std::string& name, int kind) {
        const int item = ItemOf(name);
        LayerPreview* p = Preview(item);
        if (!name.empty() && p != nullptr && roles_.IsChosen(name))
            viewer_->AddLayer(p, kind);
    };
    add(roles_.roleSlots[1], 1);
    add(roles_.roleSlots[0], 0);
    add(roles_.roleSlots[2], 2);
    // The viewer's kinds are not the slot numbers: slot 6, stencil bottom, is kind 5 and slot 5,
    // stencil top, is kind 4.
    add(roles_.roleSlots[6], 5);
    add(roles_.roleSlots[5], 4);
    add(conv_.DrillFileName(), roles_.drillSide);
    if (deferring_) {
        // The count before the first deferred rebuild decides whether the view is fitted later.
        if (deferred_++ == 0)
            countBeforeDeferral_ = before;
        return;
    }
    // On the first showing the count goes from 0 to, say, 4, so the view is fitted; exchanging one
    // layer for another keeps the count and just repaints. A mirror change has emptied the viewer
    // beforehand, so the count starts from 0 and the view is fitted again.
    const int was = deferred_ > 0 ? countBeforeDeferral_ : before;
    deferred_ = 0;
    if (viewer_->LayerCount() == was)
        viewer_->RepaintView();
    else
        viewer_->ZoomToFit();
    ui_->LabelBordSize->setText(BoardSizeText());
}

QString TFormCAM350::BoardSizeText() const {
    std::vector<const LayerPreview*> shown;
    for (const std::string& name : roles_.chosen) {
        const int item = ItemOf(name);
        if (item >= 0 && size_t(item) < previews_.size() && previews_[size_t(item)])
            shown.push_back(previews_[size_t(item)].get());
    }
    const PreviewExtent e = UnionExtent(shown);
    if (!e.Valid())
        return {};
    // The extents are in hundredths of an inch: 1250 by 800 reads as 12.500" x 8.000". The text
    // ends in " !" when a side is practically zero or not smaller than the desk.
    const double w = (e.maxX - e.minX) / 100, h = (e.maxY - e.minY) / 100;
    const bool fits =
        w > 0.00001 && h > 0.00001 && w < LiveViewState.DeskWidth && h < LiveViewState.DeskHeight;
    QString text = QString::asprintf("size: %.3f\" x %.3f\"", std::fabs(w), std::fabs(h));
    return fits ? text : text + " !";
}

int TFormCAM350::SelectedItem() const {
    return ui_->ListBoxLayers->currentRow();
}

void TFormCAM350::SelectItem(int item) {
    ui_->ListBoxLayers->setCurrentRow(item);
    // Called directly because currentRowChanged is not emitted when the row is already the current
    // one.
    ShowSelection();
}

void TFormCAM350::ShowSelection() {
    const int item = SelectedItem();
    if (item < 0 || size_t(item) >= roles_.items.size()) {
        ui_->LabelInfo->clear();
        ui_->LabelInfo2->clear();
        ui_->TntLabelFileName->clear();
        return;
    }
    LayerPreview* p = LoadedPreview(item);
    if (p != nullptr && p->loaded) {
        const PreviewExtent& e = p->extent;
        ui_->LabelInfo->setText(QString::asprintf("%.3f\" x %.3f\"", (e.maxX - e.minX) / p->previewDpi,
                                                  (e.maxY - e.minY) / p->previewDpi));
        std::string stats;
        p->GetStatistics(stats);
        ui_->LabelInfo2->setText(QString::fromStdString(stats));
    } else {
        ui_->LabelInfo->setText("no gerber data");
        ui_->LabelInfo2->clear();
    }
    ui_->TntLabelFileName->setText("Layer: " + QString::fromStdString(roles_.items[size_t(item)]));
    if (item != thumbnailItem_)
        thumbnail_->update();
}

void TFormCAM350::SetMirror(bool mirrorX, bool mirrorY) {
    ui_->TntCheckBoxInvertedY->setChecked(mirrorX);
    ui_->TntCheckBoxInvertedX->setChecked(mirrorY);
    // mirrorX is bit 1 and mirrorY bit 0, so both together give 3. The flags must be set before
    // the reloads below, which read them.
    mirrorFlags_ = (mirrorX ? 2 : 0) | (mirrorY ? 1 : 0);
    bool any = false;
    // Slot 4 is left out because it stands for the drill file, which is reloaded by its item index
    // below. Empty slots are skipped by the callee.
    for (size_t s : {0u, 1u, 2u, 3u, 5u, 6u})
        ReloadLayerPreview(roles_.roleSlots[s], any);
    // The drill file: reloaded whether or not it is chosen.
    if (roles_.drillItem >= 0) {
        auto preview = std::make_unique<LayerPreview>();
        // The new preview is loaded before the old one is touched, so a failed load keeps the old
        // one. On success the viewer is emptied first, because the assignment frees the preview it
        // may be showing.
        if (preview->LoadDrill(conv_.DrillPath(), nullptr, mirrorFlags_)) {
            viewer_->ClearLayers();
            previews_[size_t(roles_.drillItem)] = std::move(preview);
            any = true;
        }
    }
    if (any)
        RebuildViewerLayers();
    thumbnail_->update();
    UpdateImportButton();
}

// Sets any to true on a reload and otherwise leaves it alone, so one flag can gather the outcome
// of several calls.
void TFormCAM350::ReloadLayerPreview(const std::string& name, bool& any) {
    const int item = ItemOf(name);
    if (name.empty() || item < 0 || roles_.IsDrillItem(item))
        return;
    viewer_->ClearLayers(); // the viewer never keeps a freed preview
    previews_[size_t(item)].reset();
    LoadedPreview(item);
    any = true;
}

// A chosen drill file is enough on its own, without any layer role.
void TFormCAM350::UpdateImportButton() {
    ui_->TntSpeedButtonExport->setEnabled(
        !failed_ && activated_ &&
        (roles_.AnyLayerRole() ||
         (roles_.drillItem >= 0 && roles_.IsChosen(roles_.items[size_t(roles_.drillItem)]))));
}

// A refused hand-over leaves the dialog open for another try. accept() ends in done(), which saves
// the window placement.
bool TFormCAM350::ImportClicked() {
    result_ = roles_.Import(conv_.OutputFolder(), conv_.DrillPath(), conv_.DrillWritten(), mirrorFlags_);
    if (!result_.accepted)
        return false;
    accept();
    return true;
}

std::string TFormCAM350::ChosenConfigProfile() const {
    const QString name = ui_->ComboBoxConfigProfiles->currentText();
    if (name.isEmpty())
        return {};
    const std::string file = name.toStdString() + ".mpf";
    struct stat st {};
    // The file is looked up again at this point, as it may have gone since the list was filled.
    return ::stat((dataFolder_ + "/" + file).c_str(), &st) == 0 ? file : std::string();
}

// Each column includes its left edge and excludes its right one: with edges 2 and 49, x = 48 is
// column 0 and x = 49 is column 1. Before anything is drawn there are no edges and the result is
// -1.
int TFormCAM350::ColumnAt(int x) const {
    for (size_t c = 0; c + 1 < columnEdges_.size() && c < size_t(Cam350RoleModel::kColumns); ++c)
        if (x >= columnEdges_[c] && x < columnEdges_[c + 1])
            return int(c);
    return -1;
}

bool TFormCAM350::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->ListBoxLayers->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* m = static_cast<QMouseEvent*>(event);
        const int item = ui_->ListBoxLayers->indexAt(m->position().toPoint()).row();
        if (item >= 0) {
            ui_->ListBoxLayers->setCurrentRow(item);
            const int column = ColumnAt(m->position().toPoint().x());
            if (column >= 0)
                ToggleLayerRole(item, column);
            // The press ends here and the list does not see it, which is why the row is selected
            // by hand above. A press on the icon or name only selects; one below the last item
            // goes on to the list.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Accepting and rejecting both pass through here, so the placement is saved either way, under the
// name the constructor restores it from.
void TFormCAM350::done(int result) {
    SaveFormPlacement(this, "CAM350Import");
    QDialog::done(result);
}
