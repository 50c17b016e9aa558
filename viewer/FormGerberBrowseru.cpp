/*
 * Runs the import dialog: the folder list feeds files to the loaders, loaded previews occupy
 * numbered slots, and the roles given to the slots decide what is drawn and handed over. The slot
 * number is the shared key: previews_ owns the data, while roles_, layerList_ and selectedSlot_
 * refer to it by index and the viewer is given raw pointers. A preview therefore has to leave the
 * viewer before it is freed, and a change of slots or roles is followed by a refresh of the layer
 * list, the viewer, the board size and the thumbnail. Import fills result_ from the roles and then
 * accepts the dialog. A global screen rotation is set to zero meanwhile and put back at the end.
 */
#include "viewer/FormGerberBrowseru.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "base/ShellLaunch.h"
#include "base/ui/FileTypeIcons.h"
#include "base/ui/FormPlacementUi.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"
#include "formats/GerberRaster.h"
#include "viewer/FormGerberImportProfile.h"
#include "viewer/FormPaintViewu.h"
#include "viewer/GerberHandOver.h"
#include "viewer/GerberToDrill.h"
#include "viewer/LayerThumbnail.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// What Import waits for, on the button and where the board size shows.
const char* const kImportNeedsRoles =
    "Import needs a Top or Bottom layer: press Apply for the import profile, or give a file its "
    "role (right-click > Layer)";

// The first matching test names the slot, so the order of the tests decides the text should a slot
// match several.
QString RoleText(const GerberRoleModel& r, int slot) {
    if (r.top == slot)
        return "Top";
    if (r.bottom == slot)
        return "Bottom";
    // Mechanical layers are numbered from 1 once there are two of them: index 0 reads "Mech" when
    // alone and "Mech1" beside a second.
    if (const int m = r.MechanicalIndex(slot); m >= 0)
        return r.mechanical.size() >= 2 ? QString("Mech%1").arg(m + 1) : QString("Mech");
    if (r.stencilTop == slot)
        return "Stencil Top";
    if (r.stencilBottom == slot)
        return "Stencil Bottom";
    if (r.IsDrill(slot))
        return r.drillSide == 0 ? "Drill Top" : "Drill Bottom";
    if (r.placement == slot)
        return "P&P";
    if (const int k = r.LayerRoleOf(slot); k >= 0)
        return LayerRoleName(k);
    return "-";
}

// The root already ends in a slash, so it is handled apart; otherwise "/" and "a.gbr" would give
// "//a.gbr", which no longer equals the path built elsewhere.
std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

} // namespace

// Widgets come first, then the connections, and the first folder listing last, because ListFolder
// reaches into nearly all of them: the viewer, the layer list, the labels, the thumbnail and the
// buttons must exist by then.
TFormGerberBrowser::TFormGerberBrowser(QWidget* owner, GerberBrowserContext context)
    : QDialog(owner), context_(std::move(context)) {
    setObjectName("TFormGerberBrowser");
    setWindowTitle("Gerber & Drill Import");
    setMinimumSize(780, 480);
    QSize size(1186, 802);
    // Keeps 16 pixels of width and 48 of height free on the screen: an available area of 1024 x
    // 768 gives a dialog of 1008 x 720. The minimum size set above still holds on smaller screens.
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    resize(size);
    // The rotation is a global shared with the rest of the program. It is saved before it is
    // zeroed, and RestoreOutsideState writes it back.
    savedRotation_ = ScreenRotationMode;
    ScreenRotationMode = 0;
    roles_.drillSide = context_.drillSide;
    // Lets the role model ask what a slot holds without owning previews. An empty slot answers
    // None, and what is neither drill nor placement counts as Gerber.
    roles_.kindOf = [this](int32_t s) {
        const LayerPreview* p = Preview(s);
        return p == nullptr     ? PreviewKind::None
               : p->isDrill     ? PreviewKind::Drill
               : p->isPlacement ? PreviewKind::Placement
                                : PreviewKind::Gerber;
    };

    // File side.
    auto* filesPanel = new QWidget(this);
    filesPanel->setObjectName("PanelFiles");
    // RestoreSizes uses the same 420 as the lower limit for a stored width; change both together.
    filesPanel->setMinimumWidth(420);
    auto* fv = new QVBoxLayout(filesPanel);
    auto* pathRow = new QHBoxLayout;
    auto* select = new QToolButton(filesPanel);
    select->setObjectName("TntSpeedButtonSelectFolder");
    select->setText("Select");
    select->setToolTip("Select folder");
    comboPath_ = new QComboBox(filesPanel);
    comboPath_->setObjectName("ComboBoxPath");
    comboPath_->setEditable(true);
    comboPath_->setMaxVisibleItems(32);
    comboPath_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row's width does not follow the path's length: the buttons below and beside stay put.
    comboPath_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    comboPath_->setMinimumContentsLength(20);
    backButton_ = new QToolButton(filesPanel);
    backButton_->setObjectName("TntSpeedButtonFolderBack");
    backButton_->setText("Back");
    auto* refresh = new QToolButton(filesPanel);
    refresh->setObjectName("TntSpeedButtonRefresh");
    refresh->setText("Refresh");
    refresh->setToolTip("Refresh");
    pathRow->addWidget(select);
    pathRow->addWidget(comboPath_, 1);
    pathRow->addWidget(backButton_);
    pathRow->addWidget(refresh);
    fv->addLayout(pathRow);
    files_ = new QTreeWidget(filesPanel);
    files_->setObjectName("ListBoxFiles");
    files_->setRootIsDecorated(false);
    files_->setUniformRowHeights(true);
    files_->setHeaderLabels({"Name", "Date/Time", "Size", "Ext"});
    files_->header()->setSectionsClickable(true);
    files_->header()->setSortIndicatorShown(true);
    files_->setColumnWidth(0, 250);
    files_->setColumnWidth(1, 142);
    files_->setColumnWidth(2, 80);
    files_->setContextMenuPolicy(Qt::CustomContextMenu);
    fv->addWidget(files_, 1);
    auto* profileRow = new QWidget(filesPanel);
    profileRow->setObjectName("PanelImportProfile");
    auto* pr = new QHBoxLayout(profileRow);
    pr->setContentsMargins(0, 0, 0, 0);
    pr->addWidget(new QLabel("Import profile:", profileRow));
    profiles_ = new QComboBox(profileRow);
    profiles_->setObjectName("ComboBoxGerberImportProfiles");
    profiles_->setMaxVisibleItems(16);
    profiles_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyButton_ = new QToolButton(profileRow);
    applyButton_->setObjectName("TntSpeedButtonApplyProfile");
    applyButton_->setText("Apply");
    auto* setup = new QToolButton(profileRow);
    setup->setObjectName("TntSpeedButtonSaveGerberImportProfile");
    setup->setText("Setup");
    setup->setToolTip("Setup");
    pr->addWidget(profiles_, 1);
    pr->addWidget(applyButton_);
    pr->addWidget(setup);
    fv->addWidget(profileRow);

    // View side: layer list, thumbnail and Import above the viewer.
    auto* viewSide = new QSplitter(Qt::Vertical, this);
    auto* top = new QWidget(viewSide);
    top->setObjectName("PanelTop");
    auto* tg = new QGridLayout(top);
    names_ = new QListWidget(top);
    names_->setObjectName("ListBoxNames");
    // Role and file name are padded into columns, which line up only in a fixed-pitch font.
    names_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    names_->setContextMenuPolicy(Qt::CustomContextMenu);
    tg->addWidget(names_, 0, 0, 4, 1);
    // The thumbnail fetches its preview through this callback, so after a change of selection or
    // role the dialog just calls update(). The kind numbers are those RebuildViewerLayers uses for
    // the same roles, with 0 for a slot that has none of them.
    thumbnail_ = new LayerThumbnail(top, [this](int32_t& kind) {
        const int slot = SelectedSlot();
        const GerberRoleModel& r = roles_;
        kind = r.top == slot                  ? 0
               : r.bottom == slot             ? 1
               : r.MechanicalIndex(slot) >= 0 ? 2
               : r.stencilTop == slot         ? 4
               : r.stencilBottom == slot      ? 5
                                              : 0;
        return Preview(slot);
    });
    thumbnail_->setMinimumSize(160, 120);
    tg->addWidget(thumbnail_, 0, 1, 2, 1);
    auto* side = new QVBoxLayout;
    side_ = side;
    fileNameLabel_ = new QLabel(top);
    fileNameLabel_->setObjectName("TntLabelFileName");
    info_ = new QLabel(top);
    info_->setObjectName("LabelInfo");
    info2_ = new QLabel(top);
    info2_->setObjectName("LabelInfo2");
    mirrorX_ = new QCheckBox("Mirror X", top);
    // The object names stand crossed to the captions: a lookup by "TntCheckBoxInvertedY" finds the
    // box labelled Mirror X.
    mirrorX_->setObjectName("TntCheckBoxInvertedY");
    mirrorY_ = new QCheckBox("Mirror Y", top);
    mirrorY_->setObjectName("TntCheckBoxInvertedX");
    // The units of a placement list that names none; asked only while such a list is selected.
    auto* unitsRow = new QHBoxLayout;
    unitsLabel_ = new QLabel("List units:", top);
    placementUnits_ = new QComboBox(top);
    placementUnits_->setObjectName("ComboBoxPNP_DefUnits");
    placementUnits_->addItems({"inch", "mil", "mm"});
    // The value is used as a combo index, 0 inch, 1 mil, 2 mm, so it is brought into that range
    // first. The index is set before currentIndexChanged is connected, so no reload starts here.
    context_.placementUnits = std::clamp(context_.placementUnits, 0, 2);
    placementUnits_->setCurrentIndex(context_.placementUnits);
    unitsLabel_->setBuddy(placementUnits_);
    unitsRow->addWidget(unitsLabel_);
    unitsRow->addWidget(placementUnits_);
    unitsRow->addStretch(1);
    importButton_ = new QPushButton("Import", top);
    importButton_->setObjectName("TntSpeedButtonExport");
    // Qt shows a disabled button's tip too: it says what Import waits for.
    importButton_->setToolTip(kImportNeedsRoles);
    boardSize_ = new QLabel(top);
    boardSize_->setObjectName("LabelBordSize");
    // What is wrong with the file shown, in words, under its picture: never cut short.
    problem_ = new QLabel(top);
    problem_->setObjectName("LabelFileProblem");
    problem_->setWordWrap(true);
    problem_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored horizontally: a long reason wraps in the picture's column instead of widening it.
    problem_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    problem_->setStyleSheet("color: #C00000;");
    problem_->hide();
    tg->addWidget(problem_, 2, 1, 2, 1);
    boardSize_->setWordWrap(true);
    // The hint wraps in the width the other controls give the column; it does not widen it.
    boardSize_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (QWidget* w : std::initializer_list<QWidget*>{fileNameLabel_, info_, info2_})
        side->addWidget(w);
    // Both mirrors on one row: the column stays short enough for a small screen.
    auto* mirrorRow = new QHBoxLayout;
    mirrorRow->addWidget(mirrorX_);
    mirrorRow->addWidget(mirrorY_);
    mirrorRow->addStretch(1);
    side->addLayout(mirrorRow);
    side->addLayout(unitsRow);
    for (QWidget* w : std::initializer_list<QWidget*>{boardSize_, importButton_})
        side->addWidget(w);
    side->addStretch(1);
    tg->addLayout(side, 0, 2, 4, 1);
    tg->setColumnStretch(0, 2);
    tg->setColumnStretch(1, 2);
    auto* viewPanel = new QWidget(viewSide);
    viewPanel->setObjectName("PanelView");
    auto* vv = new QVBoxLayout(viewPanel);
    vv->setContentsMargins(0, 0, 0, 0);
    // Created before the viewer, which receives it in its constructor and shares it with the
    // dialog's own messages.
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName("StatusBar");
    viewer_ = new TFormPaintView(viewPanel, statusBar_, 3);
    viewer_->SetMillimetres(context_.millimetres);
    vv->addWidget(viewer_);
    // Extra height goes to the viewer; the panel above it grows through FitTopPanel or the user's
    // drag.
    viewSide->setStretchFactor(1, 1);
    viewSide->setSizes({200, 500});

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(filesPanel);
    split->addWidget(viewSide);
    split->setSizes({520, 660});
    filesSplit_ = split;
    viewSplit_ = viewSide;
    files_->horizontalScrollBar()->setObjectName("ScrollBarFilesHorz");
    files_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The filter sees key presses before the tree does, so the dialog's own type-ahead runs in
    // place of the tree's keyboard search.
    files_->installEventFilter(this);
    typeAheadTimer_ = new QTimer(this);
    typeAheadTimer_->setSingleShot(true);
    // Each key restarts this single-shot timer, so the search runs once, 150 ms after the last
    // letter, with everything typed up to then.
    typeAheadTimer_->setInterval(150);
    connect(typeAheadTimer_, &QTimer::timeout, this, [this] { RunTypeAhead(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 0);
    outer->addWidget(split, 1);
    outer->addWidget(statusBar_);

    connect(select, &QToolButton::clicked, this, [this] {
        QFileDialog dialog(this, "Select Folder ... ", QString::fromStdString(folder_));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        ShowFileColumnsWhole(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            ListFolder(dialog.selectedFiles().first().toStdString());
    });
    connect(backButton_, &QToolButton::clicked, this, [this] {
        const std::string parent = ParentFolder(folder_);
        if (!parent.empty())
            ListFolder(parent);
    });
    // Refresh lists the same folder but passes keepRoles, so the roles already given survive as
    // long as their files still exist.
    connect(refresh, &QToolButton::clicked, this, [this] {
        ListFolder(folder_, true);
        viewer_->SetActiveLayer(-1);
    });
    // Return in an editable combo box can raise this signal and activated as well. After a
    // successful change the second call finds the text equal to folder_ and does nothing.
    connect(comboPath_->lineEdit(), &QLineEdit::returnPressed, this, &TFormGerberBrowser::EnterTypedFolder);
    connect(comboPath_, &QComboBox::activated, this, [this] { EnterTypedFolder(); });
    // A click on the current sort column flips the direction; a click on another column keeps the
    // direction and changes the column.
    connect(files_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        SortFileList(column, column == sortColumn_ ? !sortAscending_ : sortAscending_);
    });
    // A single click loads files but leaves folders alone; activation, below, also enters folders.
    connect(files_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OpenEntry(files_->indexOfTopLevelItem(item), false); });
    connect(files_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { OpenEntry(files_->indexOfTopLevelItem(item), true); });
    connect(files_, &QTreeWidget::customContextMenuRequested, this, &TFormGerberBrowser::ShowFileMenu);
    connect(names_, &QListWidget::customContextMenuRequested, this, &TFormGerberBrowser::ShowFileMenu);
    // Rows of names_ run parallel to layerList_, so the row is translated to a slot here. A row of
    // -1, as when the list has no current item, is ignored.
    connect(names_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(layerList_.size()))
            SelectSlot(layerList_[row]);
    });
    connect(mirrorX_, &QCheckBox::toggled, this, [this] { ReloadPreviews(); });
    connect(mirrorY_, &QCheckBox::toggled, this, [this] { ReloadPreviews(); });
    connect(placementUnits_, &QComboBox::currentIndexChanged, this, [this](int i) { SetPlacementUnits(i); });
    connect(profiles_, &QComboBox::currentIndexChanged, this,
            [this](int i) { applyButton_->setEnabled(i >= 0); });
    connect(applyButton_, &QToolButton::clicked, this,
            [this] { ApplyProfile(profiles_->currentText().toStdString()); });
    // Offers the names of the files that hold roles now as the starting patterns for a profile, so
    // a setup made by hand can be turned into one.
    connect(setup, &QToolButton::clicked, this, [this] {
        ImportProfilePatterns patterns;
        patterns.Clear();
        auto name = [this](int slot) {
            const LayerPreview* p = Preview(slot);
            return p ? fs::path(p->fileName).filename().string() : std::string();
        };
        patterns.slot[0] = name(roles_.top);
        patterns.slot[1] = name(roles_.bottom);
        // There is one pattern per group: the first mechanical layer stands for its group, and the
        // loop over the drills leaves the last one's name.
        if (!roles_.mechanical.empty())
            patterns.slot[2] = name(roles_.mechanical.front());
        patterns.slot[3] = name(roles_.stencilTop);
        patterns.slot[4] = name(roles_.stencilBottom);
        for (int s : roles_.drills)
            patterns.slot[kProfileDrillSlot] = name(s);
        for (int k = 0; k < kLayerRoles; ++k)
            patterns.slot[kRoleLayer + k] = name(roles_.layer[k]);
        patterns.slot[kProfilePnpSlot] = name(roles_.placement);
        RemoveCommonPrefix(patterns);
        ImportNumberFormat format;
        ShowImportProfileEditor(this, context_.dataFolder, &patterns, &format);
        // The editor may have changed the set of profiles, so the combo is read again and returns
        // to the profile applied last.
        FillProfileCombo(appliedProfile_);
    });
    connect(importButton_, &QPushButton::clicked, this, &TFormGerberBrowser::Import);
    // Runs for accept and reject alike, while the splitters still have their sizes. The destructor
    // restores the rotation once more, for a dialog destroyed without finishing.
    connect(this, &QDialog::finished, this, [this] {
        SaveSizes();
        RestoreOutsideState();
    });

    // Filling the combo does not change the folder: activated is raised by the user's choice, not
    // by addItem.
    recent_ = LoadRecentFolders(Join(context_.dataFolder, "VkPNP.GP"));
    for (const std::string& r : recent_)
        comboPath_->addItem(QString::fromStdString(r));
    FillProfileCombo(context_.profileName);
    // The folder has to be listed before the preset roles are assigned, because a plain ListFolder
    // clears the previews and roles. The zoom is left to showEvent, when the viewer has its real
    // size.
    ListFolder(context_.startFolder.empty() ? std::string("/") : context_.startFolder);
    if (!context_.presetRoles.empty())
        fitOnShow_ = AssignRoles(context_.presetRoles) > 0;
    UpdateBoardSize();
    RestoreSizes();
}

namespace {
// Splitter positions and column widths go into the first section, the window's own placement into
// the second. RestoreSizes and SaveSizes must agree on sections and key names.
constexpr const char* kSizesSection = "GerberView";
constexpr const char* kPlacementSection = "GerberViewImport";
} // namespace

// Each value falls back to what the constructor laid out, so a first start without stored sizes
// keeps the built-in layout.
void TFormGerberBrowser::RestoreSizes() {
    RestoreFormPlacement(this, kPlacementSection, false);
    const std::string ini = GetMainIniPath();
    const QList<int> split = filesSplit_->sizes();
    const int filesWidth = std::max(420, ReadIniInt(ini, kSizesSection, "PFilesWidth", split.value(0)));
    // The sum of both panes stays the same: sizes of 520 and 660 with a stored width of 700 become
    // 700 and 480. The other pane gets at least 1.
    filesSplit_->setSizes({filesWidth, std::max(1, split.value(0) + split.value(1) - filesWidth)});
    const QList<int> view = viewSplit_->sizes();
    const int topHeight = std::max(160, ReadIniInt(ini, kSizesSection, "PFilesHeight", view.value(0)));
    viewSplit_->setSizes({topHeight, std::max(1, view.value(0) + view.value(1) - topHeight)});
    for (int i = 0; i < 4; ++i) {
        const int w =
            ReadIniInt(ini, kSizesSection, "col[" + std::to_string(i) + "]", files_->columnWidth(i));
        // A stored width outside 9 to 1999 is ignored, so a column cannot come back too narrow to
        // grab or absurdly wide.
        if (w > 8 && w < 2000)
            files_->setColumnWidth(i, w);
    }
}

void TFormGerberBrowser::SaveSizes() {
    SaveFormPlacement(this, kPlacementSection);
    const std::string ini = GetMainIniPath();
    WriteIniInt(ini, kSizesSection, "PFilesWidth", filesSplit_->sizes().value(0));
    WriteIniInt(ini, kSizesSection, "PFilesHeight", viewSplit_->sizes().value(0));
    for (int i = 0; i < 4; ++i)
        WriteIniInt(ini, kSizesSection, "col[" + std::to_string(i) + "]", files_->columnWidth(i));
}

void TFormGerberBrowser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Laid out at its shown size: the column beside the picture has its width now.
    QTimer::singleShot(0, this, &TFormGerberBrowser::FitTopPanel);
    // The flag is cleared at once, so showing the dialog again later does not throw away the
    // user's zoom.
    if (fitOnShow_) {
        fitOnShow_ = false;
        QTimer::singleShot(0, viewer_, &TFormPaintView::ZoomToFit);
    }
}

// Takes Return, Enter and keys whose text starts with a printable character. Arrow keys carry no
// text and Escape is a control character, so both go on to the normal handling.
bool TFormGerberBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == files_ && event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter ||
            (!k->text().isEmpty() && k->text().at(0).unicode() >= 32)) {
            FileListKey(k->key(), k->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormGerberBrowser::FileListKey(int key, const QString& text) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        OpenEntry(files_->indexOfTopLevelItem(files_->currentItem()), true);
        return;
    }
    const std::string typed = text.toStdString();
    // At most 30 bytes of UTF-8 are gathered. Text that would pass the limit is dropped whole, but
    // the timer still restarts.
    if (typeAhead_.size() + typed.size() <= 30)
        typeAhead_ += typed;
    typeAheadTimer_->start();
}

// Also works when called directly: the pending timer is stopped so the same letters are not
// searched twice. The letters are cleared whether or not anything matched, so the next key starts
// a new search.
int TFormGerberBrowser::RunTypeAhead() {
    typeAheadTimer_->stop();
    const int found =
        TypeAheadMatch(entries_, files_->indexOfTopLevelItem(files_->currentItem()), typeAhead_);
    typeAhead_.clear();
    if (found >= 0 && found < files_->topLevelItemCount()) {
        // Setting the current item raises no click signal, so the entry is opened explicitly. With
        // foldersAllowed false a matching folder is just selected, not entered.
        files_->setCurrentItem(files_->topLevelItem(found));
        OpenEntry(found, false);
    }
    return found;
}

// Members are destroyed before QWidget deletes its children, so the previews would be gone while
// the viewer still existed. Its layers are cleared here, while the pointers are valid.
TFormGerberBrowser::~TFormGerberBrowser() {
    FreeIconCache();
    viewer_->ClearLayers();
    RestoreOutsideState();
}

// Writes back the same saved value each time, so the calls from finished and from the destructor
// do not disturb each other.
void TFormGerberBrowser::RestoreOutsideState() {
    ScreenRotationMode = savedRotation_;
}

void TFormGerberBrowser::FillProfileCombo(const std::string& select) {
    profiles_->clear();
    // Names of 128 bytes or more are left out because ApplyProfile cuts a name to 127 bytes and
    // would then look for a different file.
    for (const std::string& n : ListImportProfiles(context_.dataFolder))
        if (n.size() < 128)
            profiles_->addItem(QString::fromStdString(n));
    // MatchFixedString ignores letter case. The choice falls from the wanted name to "Default",
    // then to the first profile, and with an empty list the index stays -1 and Apply is disabled.
    int i = profiles_->findText(QString::fromStdString(select), Qt::MatchFixedString);
    if (i < 0)
        i = profiles_->findText("Default", Qt::MatchFixedString);
    if (i < 0 && profiles_->count() > 0)
        i = 0;
    profiles_->setCurrentIndex(i);
    applyButton_->setEnabled(i >= 0);
}

void TFormGerberBrowser::EnterTypedFolder() {
    const std::string typed = comboPath_->currentText().toStdString().substr(0, 259);
    // While a listing runs, or when the text already names the current folder, nothing is
    // reloaded, so the previews and roles stay.
    if (listing_ || typed == folder_)
        return;
    const std::string folder = EnterableFolder(typed);
    if (!folder.empty())
        ListFolder(folder);
}

// Returns the number of entries including "..", or 0 when a listing is already running. The
// listing_ flag and the disabled window keep a second call from replacing entries_ halfway through
// the first.
int TFormGerberBrowser::ListFolder(const std::string& folderIn, bool keepRoles) {
    if (listing_)
        return 0;
    listing_ = true;
    typeAhead_.clear();
    setEnabled(false);
    std::string folder = folderIn.substr(0, 260);
    // With trailing slashes gone, folder_ can be compared with typed text and with ParentFolder's
    // result, and Join does not double the slash. The root keeps its single one.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder_ = folder;
    comboPath_->setEditText(QString::fromStdString(folder_));
    entries_ = ListDirectory(folder_);
    // Sorting comes before the fill, because the rows of the tree must stand in the order of
    // entries_.
    SortEntries(entries_, sortColumn_, sortAscending_);
    FillFileList();
    // A new folder starts with no previews and no roles; a refresh drops just the slots without a
    // role or whose file has gone.
    if (keepRoles)
        KeepRolesOfPresentFiles();
    else
        ResetLayerSelection();
    const std::string parent = ParentFolder(folder_);
    backButton_->setEnabled(!parent.empty());
    backButton_->setToolTip(parent.empty() ? QString("Back") : QString::fromStdString(parent));
    setEnabled(true);
    listing_ = false;
    return static_cast<int>(entries_.size());
}

void TFormGerberBrowser::SortFileList(int column, bool ascending) {
    // The stored column is limited here as well as in SortEntries, so the header's arrow shows the
    // column really sorted by.
    sortColumn_ = column >= kSortName && column <= kSortExt ? column : kSortName;
    sortAscending_ = ascending;
    SortEntries(entries_, sortColumn_, sortAscending_);
    FillFileList();
}

// Row i of the tree is entries_[i]; OpenEntry, the type-ahead and the context menu rely on it.
// Anything that changes entries_ has to call this again, and the current row then returns to the
// top.
void TFormGerberBrowser::FillFileList() {
    files_->clear();
    QFileIconProvider icons;
    QList<QTreeWidgetItem*> items;
    for (const DirEntry& e : entries_) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromStdString(e.name));
        // Without an icon for the file's type the pointer is null and the generic file icon is
        // used.
        const QIcon* typeIcon = e.isDir ? nullptr : GetFileTypeIcon(JoinPath(folder_, e.name), 0, nullptr);
        item->setIcon(0, typeIcon
                             ? *typeIcon
                             : icons.icon(e.isDir ? QFileIconProvider::Folder : QFileIconProvider::File));
        if (e.mtime != 0 && e.name != "..")
            item->setText(1, QString::fromStdString(FormatFileTime(e.mtime, false)));
        if (!e.isDir) {
            item->setText(2, QString::fromStdString(FileSizeKbText(e.size)));
            item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            // Shown without the dot and in capitals, so "board.gtl" reads "GTL"; a name without a
            // dot leaves the column blank.
            const size_t dot = e.name.rfind('.');
            if (dot != std::string::npos)
                item->setText(3, QString::fromStdString(e.name.substr(dot + 1)).toUpper());
        }
        items.push_back(item);
    }
    files_->addTopLevelItems(items);
    // This just draws the arrow. The tree's own sorting is not switched on, as it would break the
    // match between rows and entries_.
    files_->header()->setSortIndicator(sortColumn_,
                                       sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (!items.isEmpty())
        files_->setCurrentItem(items.front());
}

// The viewer lets go of its raw pointers first; only then are the previews freed. The rest brings
// the widgets in line with the empty state.
void TFormGerberBrowser::ResetLayerSelection() {
    viewer_->ClearLayers();
    for (auto& p : previews_)
        p.reset();
    roles_.Reset();
    layerList_.clear();
    selectedSlot_ = -1;
    FillLayerList();
    RebuildViewerLayers();
    ShowLayerInfo(-1);
    UpdateBoardSize();
    thumbnail_->update();
}

void TFormGerberBrowser::KeepRolesOfPresentFiles() {
    for (int s = 0; s < kSlots; ++s) {
        // A slot survives if it is empty already, or if it has a role and its file still exists.
        // Surviving previews are not read from disk again.
        if (!previews_[s] || (roles_.HasRole(s) && FileExists(previews_[s]->fileName)))
            continue;
        // The roles and the drill list are cleaned before the preview goes, so no role is left
        // pointing at an empty slot.
        roles_.ClearRoles(s);
        std::erase(roles_.drills, s);
        viewer_->RemoveLayer(previews_[s].get());
        previews_[s].reset();
    }
    if (!Preview(selectedSlot_))
        selectedSlot_ = -1;
    // Pruning has to come before the fill, because FillLayerList dereferences the preview of each
    // listed slot without a check.
    PruneLayerList();
    FillLayerList();
    RebuildViewerLayers();
    ShowLayerInfo(selectedSlot_);
    UpdateBoardSize();
    thumbnail_->update();
}

// The bare file name is enough for a match: with "/a/top.gbr" loaded, "/b/top.gbr" finds the same
// slot. A name therefore takes up one slot at a time.
int TFormGerberBrowser::FindSlot(const std::string& path) const {
    const std::string name = fs::path(path).filename().string();
    for (int i = 0; i < kSlots; ++i)
        if (previews_[i] &&
            (previews_[i]->fileName == path || fs::path(previews_[i]->fileName).filename().string() == name))
            return i;
    return -1;
}

// Prefers the slot that already holds the file, then an empty one, then the first whose preview
// failed to load or has no role. -1 means that each slot holds a loaded file with a role.
int TFormGerberBrowser::FreeSlot(const std::string& path) {
    if (const int s = FindSlot(path); s >= 0)
        return s;
    for (int i = 0; i < kSlots; ++i)
        if (!previews_[i])
            return i;
    // The loop above found no empty slot, so each pointer is valid here. The slot also leaves
    // layerList_, which must not refer to a freed preview.
    for (int i = 0; i < kSlots; ++i)
        if (!previews_[i]->loaded || !roles_.HasRole(i)) {
            viewer_->RemoveLayer(previews_[i].get());
            previews_[i].reset();
            layerList_.erase(std::remove(layerList_.begin(), layerList_.end(), i), layerList_.end());
            return i;
        }
    return -1;
}

int TFormGerberBrowser::LoadPreview(const std::string& path, PreviewKind kind) {
    const int slot = FreeSlot(path);
    if (slot < 0)
        return -1;
    // FreeSlot returns an occupied slot just when it holds this file, so the existing preview is
    // reused and the requested kind is not looked at.
    if (previews_[slot])
        return slot;
    auto p = std::make_unique<LayerPreview>();
    // Each attempt starts with a new preview, so nothing a failed loader left behind reaches the
    // next one.
    const auto load = [&](PreviewKind as) {
        p = std::make_unique<LayerPreview>();
        switch (as) {
        case PreviewKind::Gerber:
            return p->LoadGerber(path, mirrorFlags_);
        case PreviewKind::Drill:
            return p->LoadDrill(path, nullptr, mirrorFlags_);
        case PreviewKind::Placement:
            return p->LoadPlacement(path, nullptr, mirrorFlags_, context_.placementUnits);
        case PreviewKind::None:
            break;
        }
        return false;
    };
    // With no kind given the loaders are tried in the order Gerber, drill, placement, and the
    // first to accept the file ends the search. A given kind is tried alone.
    const bool loaded = kind != PreviewKind::None ? load(kind)
                                                  : load(PreviewKind::Gerber) || load(PreviewKind::Drill) ||
                                                        load(PreviewKind::Placement);
    if (!loaded) {
        // The last loader tried names why the file is not one of ours.
        failure_ = UnreadableFileReason(path, p->problem);
        return -1;
    }
    // The slot is filled after success only, so a refused file takes none, although FreeSlot may
    // already have emptied one for it.
    previews_[slot] = std::move(p);
    return slot;
}

int TFormGerberBrowser::OpenIntoLayerList(const std::string& path, PreviewKind kind) {
    const int slot = LoadPreview(path, kind);
    if (slot >= 0 && std::find(layerList_.begin(), layerList_.end(), slot) == layerList_.end()) {
        // Pruned before the new slot is added: it has no role yet and would be removed again. As a
        // result, files opened without a role replace one another in the list.
        PruneLayerList();
        layerList_.push_back(slot);
    }
    return slot;
}

void TFormGerberBrowser::ShowRoleChanges() {
    PruneLayerList();
    // The selection moves to the first listed file; with an empty list it stays as it was.
    if (!layerList_.empty())
        selectedSlot_ = layerList_.front();
    FillLayerList();
    ShowLayerInfo(selectedSlot_);
    RebuildViewerLayers();
    UpdateBoardSize();
    thumbnail_->update();
}

// Loads each file as the kind its role code calls for and returns how many slots ended up with a
// role. Files that cannot be loaded are passed over without a message.
int TFormGerberBrowser::AssignRoles(const std::vector<std::pair<std::string, int32_t>>& roles) {
    int given = 0;
    for (const auto& [path, code] : roles) {
        // One placement list: the first keeps the role.
        if (code == kRolePlacement && roles_.placement >= 0)
            continue;
        const PreviewKind kind = code == kProfileDrillSlot ? PreviewKind::Drill
                                 : code == kRolePlacement  ? PreviewKind::Placement
                                                           : PreviewKind::Gerber;
        const int slot = OpenIntoLayerList(path, kind);
        // A file named twice keeps its first role, since a slot that already has one is not
        // toggled again.
        if (slot < 0 || roles_.HasRole(slot))
            continue;
        // A drill entry is passed on as kRoleTop; the model can see through kindOf that the slot
        // holds a drill file.
        roles_.Toggle(slot, code == kProfileDrillSlot ? kRoleTop : code);
        given += roles_.HasRole(slot) ? 1 : 0;
    }
    ShowRoleChanges();
    return given;
}

// Keeps the order of the remaining slots, so files with roles do not jump about in the list.
void TFormGerberBrowser::PruneLayerList() {
    std::vector<int> kept;
    for (int s : layerList_)
        if (previews_[s] && roles_.HasRole(s))
            kept.push_back(s);
    layerList_ = kept;
}

// True means the entry was acted on, not that it loaded: a file no loader accepts is reported on
// screen and still gives true. False is for a bad index, a folder that may not be entered or one
// that leads nowhere new.
bool TFormGerberBrowser::OpenEntry(int index, bool foldersAllowed) {
    if (index < 0 || index >= static_cast<int>(entries_.size()))
        return false;
    // A copy, because ListFolder below replaces entries_ and a reference into it would dangle.
    const DirEntry e = entries_[index];
    if (e.isDir) {
        if (!foldersAllowed || e.name == ".")
            return false;
        const std::string target = e.name == ".." ? ParentFolder(folder_) : Join(folder_, e.name);
        if (target.empty() || target == folder_)
            return false;
        ListFolder(target);
        return true;
    }
    const std::string path = Join(folder_, e.name);
    statusBar_->showMessage(QString::fromStdString(path));
    const int slot = LoadPreview(path);
    if (slot < 0) {
        ShowUnreadable(path, failure_);
        return true;
    }
    if (std::find(layerList_.begin(), layerList_.end(), slot) == layerList_.end()) {
        // Same order as in OpenIntoLayerList: prune first, then add the slot that has no role yet.
        PruneLayerList();
        layerList_.push_back(slot);
    }
    FillLayerList();
    // The list is filled beforehand so that the row to select exists. The path note follows, as it
    // may replace the status line but leaves a drill file's format text in place.
    SelectSlot(slot);
    ShowPathNote(slot);
    return true;
}

// A file no loader took: nothing of the file selected before stays on screen.
void TFormGerberBrowser::ShowUnreadable(const std::string& path, const std::string& reason) {
    selectedSlot_ = -1;
    // The file shown last leaves the layer list unless it has a role, as when another file opens.
    PruneLayerList();
    FillLayerList();
    names_->blockSignals(true);
    names_->setCurrentRow(-1);
    names_->clearSelection();
    names_->blockSignals(false);
    fileNameLabel_->setText(QString::fromStdString(fs::path(path).filename().string()));
    info_->clear();
    info2_->clear();
    ShowProblem(reason);
    statusBar_->showMessage(QString::fromStdString(path + ": " + reason));
    viewer_->SetActiveLayer(-1);
    viewer_->SetFileName(path);
    viewer_->RepaintView();
    thumbnail_->update();
}

// A cut Gerber file or a list read with a note says so beside its path, as a refused file does
// (a drill file's line names its format instead).
void TFormGerberBrowser::ShowPathNote(int slot) {
    const LayerPreview* p = Preview(slot);
    if (p == nullptr || p->isDrill)
        return;
    // The status bar gets the first line of the problem; ShowProblem puts the whole text under the
    // picture.
    const std::string note = p->problem.empty() ? "" : ": " + p->problem.substr(0, p->problem.find('\n'));
    statusBar_->showMessage(QString::fromStdString(p->fileName + note));
}

void TFormGerberBrowser::ShowProblem(const std::string& text) {
    problem_->setText(QString::fromStdString(text));
    problem_->setToolTip(problem_->text());
    // An empty text hides the label, which changes the height the panel needs, so the panel is
    // fitted again right after.
    problem_->setVisible(!text.empty());
    FitTopPanel();
}

void TFormGerberBrowser::FitTopPanel() {
    // The words under the picture, and the column beside it (its hint wraps over several lines),
    // each get their height; squeezed, the layout would lay them over each other.
    const QMargins margins = viewSplit_->widget(0)->layout()->contentsMargins();
    // Before the first layout the column's geometry has no useful width, and the size hint stands
    // in for it.
    const int width = std::max(side_->geometry().width(), side_->sizeHint().width());
    int needed = side_->hasHeightForWidth() ? side_->heightForWidth(width) : side_->sizeHint().height();
    // isVisibleTo also answers true before the dialog is on screen, where isVisible would not, so
    // a problem set early is counted.
    if (problem_->isVisibleTo(this))
        needed = std::max(needed,
                          thumbnail_->minimumHeight() + problem_->heightForWidth(thumbnail_->width()) + 12);
    needed += margins.top() + margins.bottom();
    const QList<int> sizes = viewSplit_->sizes();
    // The panel is enlarged, never shrunk: sizes of 200 and 500 with 260 needed become 260 and
    // 440. If the whole splitter is too low for the need, the sizes stay as they are.
    if (sizes.size() == 2 && sizes[0] < needed && sizes[0] + sizes[1] > needed)
        viewSplit_->setSizes({needed, sizes[0] + sizes[1] - needed});
}

// Brings the row, the labels, the viewer's active layer and the thumbnail to one slot. A slot
// outside the layer list changes no row.
void TFormGerberBrowser::SelectSlot(int slot) {
    selectedSlot_ = slot;
    const auto it = std::find(layerList_.begin(), layerList_.end(), slot);
    // setCurrentRow raises currentRowChanged, which calls this method again for the same slot; the
    // row then matches, so the nesting ends after one level.
    if (it != layerList_.end() && names_->currentRow() != it - layerList_.begin())
        names_->setCurrentRow(static_cast<int>(it - layerList_.begin()));
    ShowLayerInfo(slot);
    if (LayerPreview* p = Preview(slot))
        viewer_->SetActiveLayer(viewer_->FindLayer(p->fileName));
    viewer_->RepaintView();
    thumbnail_->update();
}

// Expects a preview behind each slot in layerList_, which pruning ensures.
void TFormGerberBrowser::FillLayerList() {
    // Clearing and refilling would raise currentRowChanged and call SelectSlot with the list half
    // built, so signals stay blocked until the current row is set.
    names_->blockSignals(true);
    names_->clear();
    for (int s : layerList_) {
        const LayerPreview* p = previews_[s].get();
        const QString name = QString::fromStdString(fs::path(p->fileName).filename().string());
        QString warn;
        // The mark stands for a drill file without its tool table, a preview with a problem text,
        // or a Gerber file that uses undefined apertures.
        if ((p->isDrill && p->toolTableMissing) || !p->problem.empty() ||
            (p->Raster() && p->Raster()->GetGerber() && p->Raster()->GetGerber()->HasUndefinedApertures()))
            warn = "  (!)";
        // The role is padded to 14 characters on the left. Name and mark go in through one arg
        // call, so a file name containing "%3" is not taken for a placeholder.
        names_->addItem(QString("%1 %2%3").arg(RoleText(roles_, s), -14).arg(name, warn));
    }
    const auto it = std::find(layerList_.begin(), layerList_.end(), selectedSlot_);
    if (it != layerList_.end())
        names_->setCurrentRow(static_cast<int>(it - layerList_.begin()));
    names_->blockSignals(false);
}

// The layer list is not pruned here, so a file that loses its role stays listed and can be given
// another until the next file is opened.
void TFormGerberBrowser::ApplyRole(int slot, int code) {
    if (slot < 0 || !previews_[slot])
        return;
    roles_.Toggle(slot, code);
    FillLayerList();
    RebuildViewerLayers();
    thumbnail_->update();
    UpdateBoardSize();
}

void TFormGerberBrowser::RebuildViewerLayers() {
    // The view is fitted again when the number of layers changes, while a mere swap of roles keeps
    // the user's zoom. ReloadPreviews empties the viewer beforehand, so after it any layer causes
    // a new fit.
    const int before = viewer_->LayerCount();
    viewer_->ClearLayers();
    // Roles without a file and previews that did not load are skipped here, so the calls below
    // need no checks.
    auto add = [this](int slot, int kind) {
        if (LayerPreview* p = Preview(slot); p && p->loaded)
            viewer_->AddLayer(p, kind);
    };
    // The second argument tells the viewer the kind of layer: 0 top, 1 bottom, 2 mechanical, 4 and
    // 5 the stencils, 9 + k for the further layer roles and -1 for drills. These are not the role
    // codes of the Layer menu.
    add(roles_.bottom, 1);
    add(roles_.top, 0);
    for (int s : roles_.mechanical)
        add(s, 2);
    add(roles_.stencilTop, 4);
    add(roles_.stencilBottom, 5);
    for (int k = 0; k < kLayerRoles; ++k)
        add(roles_.layer[k], 9 + k);
    for (int s : roles_.drills)
        add(s, -1);
    add(roles_.placement, 0);
    // ClearLayers took the old layers away, so the selected file is looked up by name and made
    // active again.
    if (LayerPreview* p = Preview(selectedSlot_))
        viewer_->SetActiveLayer(viewer_->FindLayer(p->fileName));
    if (viewer_->LayerCount() == before)
        viewer_->RepaintView();
    else
        viewer_->ZoomToFit();
}

// Passing -1, or an empty slot, blanks the labels and hides the problem text.
void TFormGerberBrowser::ShowLayerInfo(int slot) {
    const LayerPreview* p = Preview(slot);
    fileNameLabel_->setText(p ? QString::fromStdString(fs::path(p->fileName).filename().string())
                              : QString());
    ShowProblem(p ? p->problem : std::string());
    // The units can be chosen just when the placement list names none itself; otherwise the box is
    // disabled, as the choice would have no effect on the file shown.
    const bool unitsAsked =
        p != nullptr && p->isPlacement && p->Placement() != nullptr && p->Placement()->unitsAssumed;
    unitsLabel_->setEnabled(unitsAsked);
    placementUnits_->setEnabled(unitsAsked);
    if (p == nullptr || !p->loaded) {
        info_->setText(p ? "no gerber data" : "");
        info2_->clear();
        return;
    }
    // The extent is in dots and includes a border on both sides. With 520 dots at 100 per inch and
    // a border of 0.1, the width is 5.2 - 0.2 = 5.0 inches.
    double w = (p->extent.maxX - p->extent.minX) / p->previewDpi - 2 * context_.borderInch;
    double h = (p->extent.maxY - p->extent.minY) / p->previewDpi - 2 * context_.borderInch;
    // A size of zero or less, as from an extent smaller than its border, becomes a tiny positive
    // number, so no negative size is shown.
    w = w > 0 ? w : 0.0000001;
    h = h > 0 ? h : 0.0000001;
    char buf[64];
    // Rounded to a tenth of a millimetre: 2 inches give 508.5, floored to 508, shown as 50.8.
    if (context_.millimetres)
        std::snprintf(buf, sizeof buf, "%.1f x %.1f mm", std::floor(w * 254 + 0.5) / 10,
                      std::floor(h * 254 + 0.5) / 10);
    else
        std::snprintf(buf, sizeof buf, "%.3f\" x %.3f\"", w, h);
    info_->setText(buf);
    std::string stats;
    p->GetStatistics(stats);
    info2_->setText(QString::fromStdString(stats));
    // The units and number format the drill file was read with, and what of it was assumed.
    if (p->isDrill && p->Drill() != nullptr)
        statusBar_->showMessage(QString::fromStdString(fs::path(p->fileName).filename().string() +
                                                       ": read as " + DescribeDrillFormat(*p->Drill())));
}

// Decides whether Import is enabled, so it has to run after each change of roles, previews or
// units. Without a board role the size gives way to the hint on what is missing.
void TFormGerberBrowser::UpdateBoardSize() {
    if (!roles_.HasBoardRole()) {
        importButton_->setEnabled(false);
        importButton_->setToolTip(kImportNeedsRoles);
        boardSize_->setText(kImportNeedsRoles);
        boardSize_->setStyleSheet("color: #000080;");
        FitTopPanel();
        return;
    }
    importButton_->setToolTip("Import the layers with their roles into the project");
    // Each slot goes in, an empty one as a null pointer, and roles are not looked at, so a file
    // opened just for viewing is passed on too.
    std::vector<LayerPreview*> all;
    for (auto& p : previews_)
        all.push_back(p.get());
    const PreviewExtent u = UnionExtent(all);
    double w = (u.maxX - u.minX) / 100 - 2 * context_.borderInch;
    double h = (u.maxY - u.minY) / 100 - 2 * context_.borderInch;
    w = w > 0 ? w : 0.0000001;
    h = h > 0 ? h : 0.0000001;
    const double dw = context_.deskWidthInch + 4.0, dh = context_.deskHeightInch + 2.0;
    // The board may lie either way round. For a desk of 16 x 12 the limits are 20 x 14, so a board
    // of 13 x 18 fails the first test but passes turned, as 20 > 18 and 14 > 13.
    const bool fits = u.Valid() && ((dw > w && dh > h) || (dw > h && dh > w));
    importButton_->setEnabled(fits);
    char buf[64];
    // The button follows fits alone. The colour asks for more: a size of practically zero is shown
    // in red even when it fits.
    const bool ok = w > 0.00001 && h > 0.00001 && fits;
    if (context_.millimetres)
        std::snprintf(buf, sizeof buf, ok ? "%.3f x %.3f mm" : "%.3f x %.3f mm ",
                      std::floor(w * 25400 + 0.5) / 1000, std::floor(h * 25400 + 0.5) / 1000);
    else
        std::snprintf(buf, sizeof buf, ok ? "%.3f\" x %.3f\"" : "%.3f\" x %.3f\" ", std::fabs(w),
                      std::fabs(h));
    boardSize_->setText(buf);
    boardSize_->setStyleSheet(ok ? "color: #000080;" : "color: #FF0000;");
    FitTopPanel();
}

void TFormGerberBrowser::ReloadPreviews() {
    // Mirror X is bit 2 and Mirror Y bit 1, so both together give 3. The same flags go to the
    // loaders, to the edited files and into the import result.
    mirrorFlags_ = (mirrorX_->isChecked() ? 2 : 0) | (mirrorY_->isChecked() ? 1 : 0);
    // The loop frees the old previews one by one, so the viewer must not hold pointers to them any
    // more.
    viewer_->ClearLayers();
    for (auto& p : previews_) {
        if (!p)
            continue;
        const std::string path = p->fileName;
        auto fresh = std::make_unique<LayerPreview>();
        // Drill and placement previews hand their data over to the new preview, while a Gerber
        // file is loaded again from its path alone.
        if (p->isDrill)
            fresh->LoadDrill(path, p->TakeDrill(), mirrorFlags_);
        else if (p->isPlacement)
            fresh->LoadPlacement(path, p->TakePlacement(), mirrorFlags_, context_.placementUnits);
        else
            fresh->LoadGerber(path, mirrorFlags_);
        p = std::move(fresh);
    }
    RebuildViewerLayers();
    thumbnail_->update();
}

void TFormGerberBrowser::SetPlacementUnits(int units) {
    // An unchanged value stops here, so no file is loaded again for nothing.
    if (units < 0 || units > 2 || units == context_.placementUnits)
        return;
    context_.placementUnits = units;
    if (placementUnits_->currentIndex() != units) {
        // When the call does not come from the box itself, the box follows the new value without
        // raising currentIndexChanged.
        const QSignalBlocker block(placementUnits_);
        placementUnits_->setCurrentIndex(units);
    }
    // The lists have to be loaded again before the labels are refreshed, since both the size and
    // the problem text may depend on the units.
    ReloadPreviews();
    ShowLayerInfo(selectedSlot_);
    ShowPathNote(selectedSlot_);
    FillLayerList();
    UpdateBoardSize();
}

// Replaces the current roles by those the profile's patterns find in the listed folder. False
// means an empty name or a missing profile file, and nothing has changed then.
bool TFormGerberBrowser::ApplyProfile(const std::string& name) {
    const std::string path = Join(context_.dataFolder, name.substr(0, 127) + ".CGIC");
    if (name.empty() || !fs::exists(path))
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    viewer_->SetActiveLayer(-1);
    // Clears the earlier previews and roles, so the outcome does not depend on what was open
    // before.
    ResetLayerSelection();
    ImportProfilePatterns patterns;
    ImportNumberFormat format;
    ReadImportProfile(path, patterns, format);
    appliedProfile_ = name;
    // Runs parallel to entries_: the callbacks use one index for both, so folders keep their place
    // as empty strings.
    std::vector<std::string> files;
    for (const DirEntry& e : entries_)
        files.push_back(e.isDir ? std::string() : Join(folder_, e.name));
    // The callbacks refer to files and entries_ by reference, so host is good just for the call
    // below.
    ProfileApplyHost host;
    host.open = [&](size_t i) -> int32_t {
        return entries_[i].isDir ? -1 : OpenIntoLayerList(files[i], PreviewKind::None);
    };
    // A folder answers true; a file does so when its slot is in the layer list and has a role.
    host.listed = [&](size_t i) {
        if (entries_[i].isDir)
            return true;
        const int s = FindSlot(files[i]);
        return s >= 0 && std::find(layerList_.begin(), layerList_.end(), s) != layerList_.end() &&
               roles_.HasRole(s);
    };
    ApplyImportProfile(patterns, files, host, roles_);
    ShowRoleChanges();
    QApplication::restoreOverrideCursor();
    return true;
}

// An unedited layer is handed over as the original file. An edited one is written out first, as
// drill or Gerber according to its role, and the path of that output is returned.
std::string TFormGerberBrowser::PrepareLayerFile(int slot) {
    LayerPreview* p = Preview(slot);
    if (p == nullptr)
        return {};
    PlotContext* plot = p->Plot();
    if (plot == nullptr || !plot->HasEdits())
        return p->fileName;
    return roles_.IsDrill(slot) ? WriteEditedDrill(*plot, p->fileName, mirrorFlags_)
                                : WriteEditedGerber(*plot, p->fileName, mirrorFlags_);
}

// Collects a file per role into result_. The order matters at the end: result_ must be complete
// before accept(), which closes the dialog and lets the caller read it.
void TFormGerberBrowser::Import() {
    GerberHandOverResult& r = result_;
    r = GerberHandOverResult{};
    // Edited layers are written at the previews' resolution.
    const double savedDpi = LiveViewState.RasterDpi;
    // This global is shared with the other views, so it is changed just for the time the layer
    // files are written and then set back.
    LiveViewState.RasterDpi = LayerPreview::kPreviewDpi;
    int count = 0;
    auto prepare = [&](int slot, std::string& out) {
        if (slot < 0)
            return;
        out = PrepareLayerFile(slot);
        count += out.empty() ? 0 : 1;
    };
    prepare(roles_.top, r.top);
    prepare(roles_.bottom, r.bottom);
    std::vector<std::string> mech;
    for (int s : roles_.mechanical)
        if (std::string m = PrepareLayerFile(s); !m.empty())
            mech.push_back(m);
    // The mechanical layers are merged into one file and count as one, however many there are.
    r.mechanical = MergeMechanicalFiles(mech, MakeHandOverFolder());
    count += r.mechanical.empty() ? 0 : 1;
    prepare(roles_.placement, r.placement);
    for (int s : roles_.drills)
        if (std::string d = PrepareLayerFile(s); !d.empty()) {
            r.drills.push_back(d);
            ++count;
        }
    prepare(roles_.stencilTop, r.stencilTop);
    prepare(roles_.stencilBottom, r.stencilBottom);
    // The further layer roles do not raise count, so on their own they do not make the result
    // count as imported.
    for (int k = 0; k < kLayerRoles; ++k)
        if (roles_.layer[k] >= 0)
            r.layers[k] = PrepareLayerFile(roles_.layer[k]);
    LiveViewState.RasterDpi = savedDpi;
    r.imported = count > 0;
    r.drillSide = roles_.drillSide;
    r.mirrorFlags = mirrorFlags_;
    r.placementUnits = context_.placementUnits;
    r.folder = folder_;
    r.profileName = appliedProfile_;
    // The folder is remembered on import, not while browsing, so folders merely looked into do not
    // fill the recent list.
    AddRecentFolder(Join(context_.dataFolder, "VkPNP.GP"), recent_, folder_, context_.dataFolder);
    accept();
}

bool TFormGerberBrowser::ConvertToDrill(int slot) {
    LayerPreview* p = Preview(slot);
    if (p == nullptr || p->isDrill)
        return false;
    bool holes = false;
    // Round holes and slots go to separate files. The return value reports the slot file and the
    // flag the holes, and a beep tells that at least one of the two was not made.
    const bool slotFile = GerberLayerToExcellon(*p, p->fileName, &holes);
    if (!holes || !slotFile)
        QApplication::beep();
    for (const std::string& made : {DrillFileNameFor(p->fileName), SlotFileNameFor(p->fileName)})
        if (fs::exists(made) && fs::path(made).parent_path() == fs::path(folder_)) {
            DirEntry e;
            e.name = fs::path(made).filename().string();
            e.size = fs::file_size(made);
            entries_.push_back(e);
        }
    FillFileList();
    return holes || slotFile;
}

// Serves both lists. The file commands act on the current row of the file list, the convert and
// Layer commands on selectedSlot_, and the two need not be the same file. The menu opens at the
// cursor, so the point passed in is not used.
void TFormGerberBrowser::ShowFileMenu(const QPoint&) {
    QMenu menu(this);
    const int index = files_->indexOfTopLevelItem(files_->currentItem());
    const bool isFile = index >= 0 && index < static_cast<int>(entries_.size()) && !entries_[index].isDir;
    const std::string path = isFile ? Join(folder_, entries_[index].name) : std::string();
    QAction* notepad = menu.addAction("View file (text editor)");
    QAction* openItem = menu.addAction("Open (desktop's program)");
    notepad->setEnabled(isFile);
    openItem->setEnabled(isFile);
    LayerPreview* p = Preview(selectedSlot_);
    const bool gerber = p && !p->isDrill && p->Raster() != nullptr;
    QAction* convert = menu.addAction("Convert Gerber to Drill");
    convert->setVisible(gerber);
    // Disabled once both output files exist; with one of them missing it can still run. The gerber
    // test comes first because p may be null.
    convert->setEnabled(
        gerber && !(fs::exists(DrillFileNameFor(p->fileName)) && fs::exists(SlotFileNameFor(p->fileName))));
    QMenu* layer = menu.addMenu("Layer");
    layer->menuAction()->setVisible(selectedSlot_ >= 0);
    // The numbers are role codes for ApplyRole, not the kinds the viewer and thumbnail use:
    // Stencil Top is 3 here and kind 4 there.
    const struct {
        const char* caption;
        int code;
    } items[] = {{"Top", 0},
                 {"Bottom", 1},
                 {"Mechanical", 2},
                 {"Stencil Top", 3},
                 {"Stencil Bottom", 4},
                 {"Top Overlay", 12},
                 {"Bottom  Overlay", 13},
                 {"Top Solder", 14},
                 {"Bottom Solder", 15},
                 {"Top Info", 8},
                 {"Bottom Info", 9},
                 {"Top Info 2", 10},
                 {"Bottom Info 2", 11},
                 {"Top Rubout Region", 7},
                 {"Bottom Rubout Region", 19}};
    for (const auto& it : items) {
        QAction* a = layer->addAction(it.caption);
        connect(a, &QAction::triggered, this, [this, code = it.code] {
            // Codes from kRoleLayer up first clear the slot's roles, so such a role replaces what
            // the file had. Smaller codes go straight to Toggle.
            if (code >= kRoleLayer && code != 20)
                ApplyRole(selectedSlot_, kRoleClear);
            ApplyRole(selectedSlot_, code);
        });
    }
    connect(notepad, &QAction::triggered, this, [path] {
        // The user's editor with the file as one argument; never a shell line.
        StartProgramDetached(TextEditorCommand(path, std::getenv("VISUAL")));
    });
    connect(openItem, &QAction::triggered, this, [path] { LaunchByAssociation(path.c_str()); });
    connect(convert, &QAction::triggered, this, [this] { ConvertToDrill(selectedSlot_); });
    // exec returns after the menu has closed, and the chosen action's handler runs before that, so
    // the local menu and p outlive their use.
    menu.exec(QCursor::pos());
}
