// The main window's menus and toolbar: the toolbar row, the popup main menu and its copies of the
// menu bar's menus, the objects' context menu, the recent-project items, and the handlers of the
// view and option commands.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ColorMap.h"
#include "base/ui/WindowHelpers.h"
#include "board/QImageCanvas.h"
#include "machine/link/WireProtocol.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/EventHook.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <utility>
#include <vector>

// The popup main menu's items, once every command has joined the menu bar (its copies of the
// menu bar's menus are taken as they stand).
void TFormCNC::FillMainPopup() {
    // BuildMenus must have created the popup first. Nothing is cleared here, so a second call
    // would list every command twice. The plain commands are the same action objects as in the
    // menu bar, so text, enabled state and visibility stay common to both.
    QMenu* m = TntPopupMenuMain;
    m->addAction(ui->ImportGerberDrillExporer1);
    m->addAction(ui->ImportGerberDrill1);
    // The File menu's commands that later parts of the window added stand here too.
    const auto fileCommand = [this, m](const char* name) {
        // A command whose object name is not found is left out silently; no gap or placeholder
        // marks it.
        if (auto* a = findChild<QAction*>(QString::fromLatin1(name)))
            m->addAction(a);
    };
    fileCommand("ImportCAM3501");
    fileCommand("ImportDXF1");
    // Kept in a variable because tooltips are a property of each menu: switching them on for the
    // popup alone would not reach this submenu.
    QMenu* odb = CopyMenuForPopup(ui->MenuImportOBD, m, {});
    m->addMenu(odb);
    // A grey import says in its tooltip why it is grey.
    for (QMenu* menu : {m, odb, ui->MenuFile, ui->MenuImportOBD})
        menu->setToolTipsVisible(true);
    m->addSeparator();
    m->addAction(ui->NewProject1);
    m->addSeparator();
    m->addAction(ui->OpenProject1);
    m->addAction(ui->ImportProject1);
    m->addSeparator();
    m->addAction(ui->SaveAsProject1);
    m->addSeparator();
    m->addMenu(CopyMenuForPopup(ui->MenuCAM, m, {}));
    m->addMenu(CopyMenuForPopup(ui->MenuCNC, m, {}));
    m->addAction(ui->Print1);
    fileCommand("GerberExport1");
    fileCommand("InstallVkCNCPrinter1");
    m->addAction(ui->Setup1);
    m->addMenu(CopyMenuForPopup(ui->MenuLanguage, m, {}));
    m->addAction(ui->ReelTypeSetup1);
    m->addAction(ui->ResetAllComponentsState1);
    m->addMenu(CopyMenuForPopup(ui->MenuExportBOM, m, {}));
    // Setup and Language stand on the popup's first level.
    m->addMenu(CopyMenuForPopup(ui->MenuSettings, m, {ui->Setup1, ui->MenuLanguage->menuAction()}));
    m->addSeparator();
    // The item is created on first request, so this works whether or not the recent list has been
    // built before.
    m->addAction(AutoSaveOfLastSessionItem());
    for (QAction* a :
         {ui->File11, ui->File21, ui->File31, ui->File41, ui->File51, ui->File61, ui->File71, ui->File81})
        m->addAction(a);
    m->addSeparator();
    m->addAction(ui->CheckforUpdates1);
    m->addAction(ui->AboutVkCNC1);
    m->addAction(ui->ExitVkCNC1);
}

// Builds the window's fixed parts once: toolbar row, button looks, readout fonts, view lists, dock
// sizes and the popup menus. The main popup is only created and connected here; its items come
// from FillMainPopup, which needs the finished menu bar.
void TFormCNC::BuildMenus() {
    // The toolbar row: the tool panel of the form moves into the window's toolbar, inside a strip
    // that scrolls sideways on a screen narrower than the row, so that the row does not hold the
    // window wider than the screen (and the machine panel beyond its right edge).
    auto* rowScroll = new QScrollArea(this);
    rowScroll->setObjectName(QStringLiteral("ScrollToolBar1"));
    rowScroll->setFrameShape(QFrame::NoFrame);
    // Lets the panel grow to the full strip width when there is room; below its minimum width the
    // strip scrolls instead.
    rowScroll->setWidgetResizable(true);
    rowScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rowScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The scroll area takes over the panel as its child, so the panel is from now on deleted with
    // it.
    rowScroll->setWidget(ui->PanelToolBar1);
    ui->PanelMainTop->addWidget(rowScroll);
    const auto fitRowHeight = [rowScroll, row = ui->PanelToolBar1] {
        // Room for the scroll bar is added only when it will show. A row needing 1200 pixels in a
        // strip of 1000 gets its own height plus the bar's; in a strip of 1300 it gets its own
        // height alone.
        const bool narrow = rowScroll->width() < row->minimumSizeHint().width();
        rowScroll->setFixedHeight(row->sizeHint().height() +
                                  (narrow ? rowScroll->horizontalScrollBar()->sizeHint().height() : 0));
    };
    // Two events can make the height wrong: a layout change inside the row, such as a longer
    // caption, and a new width of the strip. Setting the height can itself cause a resize, but the
    // result depends on the width and the size hints, so it settles.
    new EventHook(ui->PanelToolBar1, QEvent::LayoutRequest, fitRowHeight);
    new EventHook(rowScroll, QEvent::Resize, fitRowHeight);
    fitRowHeight();
    ui->PanelMainTop->setIconSize(QSize(20, 20));
    QStyle* st = style();
    ui->TntSpeedButtonMainMenu->setText(QStringLiteral("\u2630  Menu"));
    ui->TntSpeedButtonOpenProject->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    ui->TntSpeedButtonSaveAsProject->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    ui->TntSpeedButtonImportProject->setIcon(st->standardIcon(QStyle::SP_FileDialogNewFolder));
    ui->TntSpeedButtonOpenDrillGerber->setIcon(st->standardIcon(QStyle::SP_FileIcon));
    // Machine panel buttons read as buttons, in even columns.
    // Their widths follow their captions, so that no caption is cut.
    auto panelButtons = ui->PanelCNC->findChildren<QToolButton*>();
    panelButtons += ui->PanelSafety->findChildren<QToolButton*>();
    for (QToolButton* b : panelButtons) {
        b->setAutoRaise(false);
        b->setMinimumHeight(30);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    {
        // The desk's surroundings take the desk background.
        const QColor desk = QImageCanvas::ToQColor(ColorMapColour("Desktop"));
        ui->PanelPaint->setStyleSheet(
            QStringLiteral("QFrame#PanelPaint{background:%1;border:none}").arg(desk.name()));
    }
    for (QToolButton* b :
         {ui->TntSpeedButtonMainMenu, ui->TntSpeedButtonOpenProject, ui->TntSpeedButtonSaveAsProject,
          ui->TntSpeedButtonImportProject, ui->TntSpeedButtonOpenDrillGerber})
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Released, the button stands ready to stop: red and raised. Set, the machine is stopped: amber
    // and pressed in, so the two states never read alike.
    ui->TntSpeedButtonEmStop->setStyleSheet(QStringLiteral(
        "QPushButton{background:#c62828;color:white;font-weight:bold;border:2px outset #8e0000;"
        "border-radius:4px;padding:6px 10px}"
        "QPushButton:checked{background:#ffc107;color:#4a0000;border:3px inset #8e0000}"
        "QPushButton:disabled{background:#d9a3a3;color:#f7e9e9;border-color:#c99a9a}"));
    // The toggled signal also comes when code changes the checked state, so the tooltip follows
    // the state however it was set.
    connect(ui->TntSpeedButtonEmStop, &QPushButton::toggled, this, [this](bool set) {
        ui->TntSpeedButtonEmStop->setToolTip(
            set ? QStringLiteral("Emergency stop is set: click to release it")
                : QStringLiteral("Stop the machine at once"));
    });
    // No signal comes for the state the button starts in, so its tooltip is set directly.
    ui->TntSpeedButtonEmStop->setToolTip(QStringLiteral("Stop the machine at once"));
    ui->TntSpeedButtonCNCMachine->setStyleSheet(
        QStringLiteral("QPushButton{padding:6px 10px;font-weight:bold}QPushButton:checked{background:#2e7d32;"
                       "color:white}QPushButton:checked:disabled{background:#a9c7aa;color:#e8efe8}"));
    for (QLabel* l : {ui->LabelX, ui->LabelY, ui->LabelZ, ui->LabelA, ui->LabelOffsetZplus, ui->LabelEncoderX,
                      ui->LabelEncoderY, ui->LabelPickComponentAngle}) {
        QFont f = l->font();
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        // The four axis readouts stand out at one and a half times their size, for example 10
        // points to 15. The fixed-width font keeps digits in place while the values run.
        if (l == ui->LabelX || l == ui->LabelY || l == ui->LabelZ || l == ui->LabelA) {
            f.setPointSizeF(f.pointSizeF() * 1.5);
            f.setBold(true);
        }
        l->setFont(f);
    }
    // The handlers work with list positions, so the order of these entries carries meaning: the
    // stored viewSideIndex_ selects among them.
    for (const char* item : {"Both sides", "Both sides (bottom first)", "Top side", "Bottom side"})
        ui->ComboBoxView2->addItem(QString::fromLatin1(item));
    for (const char* item : {"Layers", "Layers and drills", "Drills on top"})
        ui->ComboBoxView1->addItem(QString::fromLatin1(item));
    // Must come after the entries are added, since an index has no effect on an empty list.
    // Setting it from code does not emit activated, so the user's handler does not run.
    ui->ComboBoxView2->setCurrentIndex(viewSideIndex_);
    // Widths pair with docks by position: 220 for the layers and 330 for the machine panel.
    resizeDocks({ui->DockLayers, ui->DockMachine}, {220, 330}, Qt::Horizontal);
    resizeDocks({ui->DockConsole}, {150}, Qt::Vertical);
    // Gives both bottom corners to the side areas, so docks at the bottom span only the width
    // between them.
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);

    // The popup main menu (its layout is the program's; the menu bar carries the same commands).
    TntPopupMenuMain = new QMenu(this);
    TntPopupMenuMain->setObjectName(QStringLiteral("TntPopupMenuMain"));
    QMenu* m = TntPopupMenuMain;
    // Either menu shows the commands' states as it opens.
    connect(m, &QMenu::aboutToShow, this, &TFormCNC::RefreshMenuStates);
    // Only the top-level menus are connected: one refresh covers the submenus below them, which
    // cannot open without their parent. Actions without a menu are skipped.
    for (QAction* a : ui->MainMenuBar->actions())
        if (QMenu* bar = a->menu())
            connect(bar, &QMenu::aboutToShow, this, &TFormCNC::RefreshMenuStates);

    // The objects' context menu of the desk view.
    TntPopupMenuObjects = new QMenu(this);
    TntPopupMenuObjects->setObjectName(QStringLiteral("TntPopupMenuObjects"));
    QMenu* c = TntPopupMenuObjects;
    for (QAction* a : {ui->SelectCloneMoveobjects2, ui->SelectAll1, ui->Clearselection1,
                       ui->Groupselectedobjects1, ui->Ungroupselectedobjects1})
        c->addAction(a);
    c->addSeparator();
    for (QAction* a : {ui->SendObjecttoBottom1, ui->SendObjecttoTopLayer1, ui->SendObjecttoBottomLayer1})
        c->addAction(a);
    c->addSeparator();
    c->addAction(ui->DeleteSelectedObjects1);
    c->addSeparator();
    c->addAction(ui->CloneSelectedobjects1);
    c->addAction(ui->Panelization1);
    QMenu* holes = c->addMenu(QStringLiteral("Selected Holes"));
    holes->setObjectName(QStringLiteral("SelectedHoles1"));
    holes->addAction(ui->ChangeSelectedHolesDiameter1);
    holes->addAction(ui->DeleteSelectedHoles1);
    // A submenu's entry in its parent is its menuAction, so hiding the submenu means hiding that
    // action.
    holes->menuAction()->setVisible(false);
    c->addSeparator();
    for (QAction* a : {ui->ZoomPlus, ui->ZoomMinus, ui->Panorame1})
        c->addAction(a);
    c->addSeparator();
    c->addAction(ui->MoveTo1);
    c->addAction(ui->RotateMoveSelectedObjects1);
    c->addSeparator();
    // The doubled ampersand shows as one; a single one would mark a shortcut letter.
    QMenu* tacks = c->addMenu(QStringLiteral("Registration pins && Thumbtacks"));
    tacks->setObjectName(QStringLiteral("RegistrationpinsThumbtacks1"));
    tacks->addAction(ui->EditRegistrationpinsThumbtacks1);
    tacks->addAction(ui->AddThumbtack1);
    QMenu* insert = c->addMenu(QStringLiteral("Insert"));
    insert->setObjectName(QStringLiteral("Insert1"));
    for (QAction* a :
         {ui->Hole0050mil1, ui->Customhole1, ui->RoundThroughHolePad1, ui->CustomRoundThroughHolePad1,
          ui->VectorText1, ui->Target1, ui->DataMatrix1, ui->QRcode1})
        insert->addAction(a);
    // Visibility belongs to the action, so these two disappear from every menu that holds them,
    // not just from this one.
    ui->DataMatrix1->setVisible(false);
    ui->QRcode1->setVisible(false);
    c->addAction(ui->CreateCameraCalibrationStencils1);
    c->addAction(ui->RotateScreenCCW902);
    c->addSeparator();
    c->addAction(ui->Undo2);
    c->addAction(ui->Redo2);
    // With this policy the view emits a signal instead of opening a menu itself, which leaves the
    // choice to the handler below.
    ui->BoardView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->BoardView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // In machine mode a right click opens nothing. The point arrives in the view's own
        // coordinates and has to be mapped, because popup expects screen coordinates.
        if (!machineMode_)
            TntPopupMenuObjects->popup(ui->BoardView->mapToGlobal(at));
    });
    // States are worked out on each opening from fresh inputs, so the menu matches the selection
    // at that moment.
    connect(c, &QMenu::aboutToShow, this, [this] {
        ControlStates states;
        ComputeContextMenuStates(GatherControlInputs(), states);
        ApplyStates(states);
    });

    // The options menu: nothing of the window opens it.
    TntPopupMenuOptions = new QMenu(this);
    TntPopupMenuOptions->setObjectName(QStringLiteral("TntPopupMenuOptions"));
    TntPopupMenuOptions->addAction(ui->Showthumbtags1);
    TntPopupMenuOptions->addAction(ui->TransparentGerberMode1);
}

// Copies a menu level by level: submenus become new menus, while plain actions and separators are
// shared with the original. A copy is owned by parent, so nested copies are deleted with the outer
// one. Items added to the original later do not appear in the copy.
QMenu* TFormCNC::CopyMenuForPopup(QMenu* bar, QWidget* parent, const std::vector<QAction*>& leaveOut) {
    // The popup's own menus under the names its rules use; the menu bar's menus keep theirs.
    static const std::pair<const char*, const char*> names[] = {{"MenuImportOBD", "ImportOBD1"},
                                                                {"MenuCAM", "Edit1"},
                                                                {"MenuSelectedHoles", "SelectedHoles2"},
                                                                {"MenuCNC", "CNC1"},
                                                                {"MenuHome", "Home1"},
                                                                {"MenuSet", "Set1"},
                                                                {"MenuCamera", "Camera1"},
                                                                {"MenuCNCTemperature", "Temperature1"},
                                                                {"MenuExportBOM", "ExportBOM2"},
                                                                {"MenuSettings", "Settings1"},
                                                                {"MenuLanguage", "Language1"},
                                                                {"MenuUnits", "Units1"},
                                                                {"MenuTemperature", "Temperature2"}};
    auto* copy = new QMenu(bar->title(), parent);
    QString name = bar->objectName() + QStringLiteral("Popup");
    // A menu missing from the table keeps its own name with Popup appended. MenuCNC thus becomes
    // CNC1, while a menu named MenuTools would become MenuToolsPopup.
    for (const auto& [barName, popupName] : names)
        if (bar->objectName() == QLatin1String(barName))
            name = QString::fromLatin1(popupName);
    copy->setObjectName(name);
    for (QAction* a : bar->actions()) {
        // Tested before the submenu branch, so a whole submenu can be left out by passing its
        // menuAction. The same list goes down the recursion and applies at every depth.
        if (std::find(leaveOut.begin(), leaveOut.end(), a) != leaveOut.end())
            continue;
        // Adding the action itself would hang the original submenu into the popup, under its menu
        // bar name, instead of a copy.
        if (QMenu* sub = a->menu())
            copy->addMenu(CopyMenuForPopup(sub, copy, leaveOut));
        else
            copy->addAction(a);
    }
    // Records copy first and original second. Inner menus are recorded before the menu that
    // contains them, because the recursion finishes first.
    menuTwins_.emplace_back(copy, bar);
    return copy;
}

// The general control update runs first and the menu states are applied last, so where both set
// the same action the menu's rule stands.
void TFormCNC::RefreshMenuStates() {
    UpdateControlStates(false);
    ControlStates states;
    ComputeMainMenuStates(GatherControlInputs(), states);
    ApplyStates(states);
}

// Call it once, after the form's widgets exist: the lambda connections are not checked for
// duplicates, so a second call would run those handlers twice per click.
void TFormCNC::ConnectHandlers() {
    connect(ui->TntSpeedButtonMainMenu, &QToolButton::clicked, this, &TFormCNC::TntSpeedButtonMainMenuClick);
    connect(ui->TntSpeedButtonCNCMachine, &QPushButton::clicked, this,
            &TFormCNC::TntSpeedButtonCNCMachineClick);
    connect(ui->TntSpeedButtonZoomPlus, &QToolButton::clicked, this, [this] { ZoomStep(true); });
    connect(ui->TntSpeedButtonZoomMinus, &QToolButton::clicked, this, [this] { ZoomStep(false); });
    connect(ui->ZoomPlus, &QAction::triggered, this, [this] { ZoomStep(true); });
    connect(ui->ZoomMinus, &QAction::triggered, this, [this] { ZoomStep(false); });
    // Fit shows the boards (the whole desk while there are none).
    connect(ui->TntSpeedButtonPanToFit, &QToolButton::clicked, this, &TFormCNC::ZoomToProject);
    connect(ui->Panorame1, &QAction::triggered, this, &TFormCNC::ZoomToProject);
    // The fit mode is ended before the zoom is applied, so the view no longer counts as fitted
    // while the new zoom takes effect. Wheel zoom and panning below end it as well.
    const auto typedZoom = [this] {
        viewFit_ = FitKind::None;
        ApplyComboZoom();
    };
    // Picking an entry emits activated; returnPressed covers a value typed into the edit field.
    connect(ui->ComboBoxZoom, &QComboBox::activated, this, typedZoom);
    connect(ui->ComboBoxZoom->lineEdit(), &QLineEdit::returnPressed, this, typedZoom);
    connect(ui->ComboBoxView1, &QComboBox::activated, this, &TFormCNC::ComboBoxView1Change);
    connect(ui->ComboBoxView2, &QComboBox::activated, this, &TFormCNC::ComboBoxView2Change);
    connect(ui->RotateScreen1, &QAction::triggered, this, &TFormCNC::RotateScreen1Click);
    connect(ui->RotateScreenCCW902, &QAction::triggered, this, &TFormCNC::RotateScreen1Click);
    connect(ui->mil1, &QAction::triggered, this, [this] { SetUnits(0, false); });
    connect(ui->mm1, &QAction::triggered, this, [this] { SetUnits(1, false); });
    // Each temperature unit has two actions, which share one handler, so either gives the same
    // result. The setting is stored before the panels are updated, since the update has to show
    // the new unit.
    for (QAction* a : {ui->CelsiusC1, ui->Celsius1})
        connect(a, &QAction::triggered, this, [this] {
            CurrentSettings.Temperature = 'C';
            UpdateVoltageTemperaturePanels(true);
        });
    for (QAction* a : {ui->FahrenheitF1, ui->Farenheit1})
        connect(a, &QAction::triggered, this, [this] {
            CurrentSettings.Temperature = 'F';
            UpdateVoltageTemperaturePanels(true);
        });
    // For a checkable action triggered passes the new checked state, so the setting follows the
    // tick mark and is not toggled separately. The signal does not come when code sets the tick.
    connect(ui->ShowOrigin1, &QAction::triggered, this, [this](bool on) {
        CurrentSettings.ShowOrigin = on;
        ui->BoardView->InvalidateDesk();
    });
    connect(ui->ModernLook1, &QAction::triggered, this, [](bool on) { CurrentSettings.FlatButtons = on; });
    connect(ui->ObjectsRotationWithAngularStep15deg, &QAction::triggered, this,
            [this](bool on) { ui->BoardView->SetRotateStep15(on); });
    connect(ui->Voicenotifications1, &QAction::triggered, this,
            [](bool on) { CurrentSettings.Text2Speech = on; });
    connect(ui->ExitVkCNC1, &QAction::triggered, this, &QWidget::close);
    connect(ui->ScrollinView1, &QAction::triggered, this, [this] { SetKeepMachineInView(true); });
    connect(ui->BoardView, &DeskView::resized, this, &TFormCNC::OnDeskResized);
    // Desk view input: the wheel and gestures zoom about the view's centre point.
    connect(ui->BoardView, &DeskView::zoomRequested, this, [this](double p) {
        viewFit_ = FitKind::None;
        ShowZoomPercent(p, false);
    });
    connect(ui->BoardView, &DeskView::panned, this, [this] { viewFit_ = FitKind::None; });
    connect(ui->BoardView, &DeskView::zoomStepRequested, this, &TFormCNC::ZoomStep);
    // The view gets a function instead of a copied flag, so it reads the current mode whenever it
    // asks.
    ui->BoardView->machineMode = [this] { return machineMode_; };
    ConnectDeskCommands();
}

// Fills the eight fixed items from the front of the list and hides the rest. Entries past the
// eighth are not shown, and an empty list hides all eight. It has to run again after each change
// of the list or of the autosave path.
void TFormCNC::RebuildRecentMenu() {
    QAction* items[] = {ui->File11, ui->File21, ui->File31, ui->File41,
                        ui->File51, ui->File61, ui->File71, ui->File81};
    for (size_t i = 0; i < std::size(items); ++i) {
        const bool used = i < recentProjects_.size();
        items[i]->setVisible(used);
        if (used)
            items[i]->setText(
                QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(recentProjects_[i])));
    }
    QAction* autosave = AutoSaveOfLastSessionItem();
    autosave->setVisible(!lastSessionAutoSave_.empty());
    if (!lastSessionAutoSave_.empty()) {
        const QString path = QString::fromStdString(lastSessionAutoSave_);
        // The time shown is the file's last modification, read when the text is built. The full
        // path goes into the tooltip instead of the caption.
        autosave->setText(
            QStringLiteral("Autosave of the session that did not close (%1)")
                .arg(QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm"))));
        autosave->setToolTip(path);
    }
}

// Finds the item by its object name and creates it only if there is none, so both menus share one
// action and its handler is connected once. Callers may come in either order.
QAction* TFormCNC::AutoSaveOfLastSessionItem() {
    if (auto* item = findChild<QAction*>(QStringLiteral("AutoSaveOfLastSession1")))
        return item;
    // Above the projects the operator opened, in the File menu and in the popup alike.
    auto* item = new QAction(this);
    item->setObjectName(QStringLiteral("AutoSaveOfLastSession1"));
    // Starts hidden; RebuildRecentMenu shows it when there is an autosave path.
    item->setVisible(false);
    ui->MenuRecent->insertAction(ui->File11, item);
    connect(item, &QAction::triggered, this, [this] {
        OpenAutoSaveOfLastSession();
        // The controls are refreshed after the open call returns, so they reflect the project as
        // it then stands.
        UpdateControlStates(true);
    });
    return item;
}

void TFormCNC::TntSpeedButtonMainMenuClick() {
    // The popup's corner goes one pixel in from the left edge and one below the button: for a
    // button 28 high, the point is (1, 29). popup returns at once and does not wait for a choice.
    const QPoint at =
        ui->TntSpeedButtonMainMenu->mapToGlobal(QPoint(1, ui->TntSpeedButtonMainMenu->height() + 1));
    TntPopupMenuMain->popup(at);
}
