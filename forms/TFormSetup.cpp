/*
 * Runs a two-page settings dialog on a settings object that the caller owns and that must outlive
 * it. The constructor builds and fills both pages before it connects the page list, so filling
 * causes no page switch. Skin and colour profile choices act at once, while single colours picked
 * in the boxes wait in colours_ and count up colorChangeCount_. Closing goes through done() to
 * CloseSettings, which reads the remaining controls back and, when the counter is above zero,
 * copies colours_ into the shared ActiveColorMap and saves it.
 */
#include "forms/TFormSetup.h"

#include "base/ColorMap.h"
#include "base/Files.h"
#include "base/Language.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/Text.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/SkinStore.h"
#include "base/ui/WindowHelpers.h"
#include "machine/link/ControllerIds.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/link/WireProtocol.h"
#include "machine/ui/ConfigProfiles.h"
#include "machine/ui/SettingsLogic.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Red sits in the low byte and blue in the third: 0x00FF8000 gives red 0, green 128, blue 255. The
// top byte is ignored.
QColor FromTColor(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
// The inverse of FromTColor: red 255, green 128, blue 0 give 0x000080FF. Alpha is dropped and the
// top byte stays zero.
uint32_t ToTColor(const QColor& c) {
    return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
}

// The page list: a large icon over a centred caption that breaks at a comma when too wide.
class PageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // One size for both entries, whatever the caption's length; the height leaves room under the
    // icon for a caption of two lines.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 146}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        // Centres the 32 pixel icon: in a row 100 pixels wide it starts 34 pixels from the left
        // edge.
        icon.paint(p, QRect(r.left() + (r.width() - 32) / 2, r.top() + 16, 32, 32));
        p->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        // The captions carry a space at each end, which would count in the width test below, so
        // they are trimmed first.
        const QString text = index.data(Qt::DisplayRole).toString().trimmed();
        const QFontMetrics fm = option.fontMetrics;
        // The caption starts 56 pixels below the top of the row: 16 above the icon, 32 for the
        // icon and 8 of gap.
        const int y = r.top() + 32 + 24;
        if (fm.horizontalAdvance(text) < r.width() - 1) {
            p->drawText(QRect(r.left(), y, r.width(), fm.height()), Qt::AlignHCenter, text);
            return;
        }
        // Reached when the caption does not fit on one line. Both parts are drawn, the second one
        // font height plus 2 pixels below the first.
        const auto lines = SplitListText(text.toStdString());
        p->drawText(QRect(r.left(), y, r.width(), fm.height()), Qt::AlignHCenter,
                    QString::fromStdString(lines[0]));
        p->drawText(QRect(r.left(), y + fm.height() + 2, r.width(), fm.height()), Qt::AlignHCenter,
                    QString::fromStdString(lines[1]));
    }
};

} // namespace

TFormSetup::TFormSetup(QWidget* owner, SetupDialogSettings& settings) : QDialog(owner), settings_(settings) {
    setObjectName(QStringLiteral("TFormSetup"));
    setWindowTitle(QStringLiteral("Setup"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    // Building the system page may query the controller, so the wait cursor stays up until the
    // matching EndWaitCursor at the end of the constructor.
    BeginWaitCursor();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    TntListBoxSetup = new QListWidget(this);
    TntListBoxSetup->setObjectName(QStringLiteral("TntListBoxSetup"));
    // The list view does not take ownership of its delegate, so the delegate gets the list as its
    // parent and is freed with it.
    TntListBoxSetup->setItemDelegate(new PageDelegate(TntListBoxSetup));
    TntListBoxSetup->setFixedWidth(120);
    TntListBoxSetup->addItem(
        new QListWidgetItem(style()->standardIcon(QStyle::SP_DesktopIcon),
                            QString::fromStdString(TranslateText("[S300]", " Display Settings "))));
    TntListBoxSetup->addItem(
        new QListWidgetItem(style()->standardIcon(QStyle::SP_ComputerIcon),
                            QString::fromStdString(TranslateText("[S304]", " System Information "))));
    layout->addWidget(TntListBoxSetup);
    pages_ = new QStackedWidget(this);
    // The pages go into the stack in the order of the list entries, display 0 and system 1,
    // because ShowPage uses one index for both. A new page needs its list entry at the same
    // position and a wider range check there.
    pages_->addWidget(BuildDisplayPage());
    pages_->addWidget(BuildSystemPage());
    layout->addWidget(pages_, 1);
    // Translation, appearance and skin come after both pages are built, so that the controls they
    // work on exist.
    TranslateForm(this);
    ApplyFormAppearance(this);
    ApplySkinToForm(this);
    LogPrintf("Timer resolution: 1 ms\n");
    connect(TntListBoxSetup, &QListWidget::currentRowChanged, this, [this](int row) { ShowPage(row); });
    // The dialog opens on the system report, not on the first entry of the list.
    ShowPage(1);
    resize(593, 623);
    EndWaitCursor();
}

TFormSetup::~TFormSetup() = default;

// Creates the controls, fills them from settings_ and the active colour map, and connects the
// handlers last. Keep that order: a handler connected earlier would take the filling for a user's
// choice.
QWidget* TFormSetup::BuildDisplayPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("TabSheetDisplay"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto* top = new QFormLayout;
    auto* dpiRow = new QHBoxLayout;
    EditScreenDPI = new QLineEdit(page);
    EditScreenDPI->setObjectName(QStringLiteral("EditScreenDPI"));
    EditScreenDPI->setMaxLength(16);
    EditScreenDPI->setFixedWidth(60);
    EditScreenDPI->setText(QString::fromStdString(FormatText("%3.1f", settings_.screenDpi)));
    ComboBoxScreenDPI = new QComboBox(page);
    ComboBoxScreenDPI->setObjectName(QStringLiteral("ComboBoxScreenDPI"));
    dpiRow->addWidget(EditScreenDPI);
    dpiRow->addWidget(ComboBoxScreenDPI, 1);
    top->addRow(QStringLiteral("Screen [DPI]:"), dpiRow);
    ComboBoxSkin = new QComboBox(page);
    ComboBoxSkin->setObjectName(QStringLiteral("ComboBoxSkin"));
    top->addRow(QStringLiteral("Skin:"), ComboBoxSkin);
    auto* profileRow = new QHBoxLayout;
    ComboBoxColorProfiles = new QComboBox(page);
    ComboBoxColorProfiles->setObjectName(QStringLiteral("ComboBoxColorProfiles"));
    ComboBoxColorProfiles->setEditable(true);
    auto* defaults = new QToolButton(page);
    defaults->setObjectName(QStringLiteral("TntSpeedButtonDefColors"));
    defaults->setText(QStringLiteral("Default colors"));
    profileRow->addWidget(ComboBoxColorProfiles, 1);
    profileRow->addWidget(defaults);
    top->addRow(QStringLiteral("Color profile:"), profileRow);
    v->addLayout(top);

    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    auto* colourPage = new QWidget(scroll);
    auto* grid = new QGridLayout(colourPage);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setVerticalSpacing(2);
    // ColorMapSize must not exceed 46, the length of boxes_ and colours_. The boxes fill two
    // column pairs of 23 rows: entry 30 lands in row 7, with its box in column 2 and its label in
    // column 3.
    for (int i = 0; i < ColorMapSize; ++i) {
        auto* box = new QToolButton(colourPage);
        box->setObjectName(QStringLiteral("ColorBoxC%1").arg(i + 1));
        box->setFixedSize(36, 18);
        auto* label = new QLabel(QString::fromLatin1(DefaultColorMap[i].name), colourPage);
        label->setObjectName(QStringLiteral("LabelC%1").arg(i + 1));
        const int row = i % 23, col = i / 23 * 2;
        grid->addWidget(box, row, col);
        grid->addWidget(label, row, col + 1);
        boxes_[i] = box;
        // Opens the picker on the colour now in the box. Cancel returns an invalid colour, and
        // then neither the box nor the change counter is touched.
        connect(box, &QToolButton::clicked, this, [this, i] {
            const QColor c = QColorDialog::getColor(FromTColor(colours_[i]), this);
            if (c.isValid())
                SetBoxColour(i, ToTColor(c));
        });
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    scroll->setWidget(colourPage);
    v->addWidget(scroll, 1);

    auto* power = new QGroupBox(QStringLiteral("Power options"), page);
    auto* pv = new QVBoxLayout(power);
    const char* const names[4] = {
        "TntCheckBoxPowerOptionDisableSleep", "TntCheckBoxPowerOptionDisableRestart",
        "TntCheckBoxPowerOptionDisplayAlwaysOn", "TntCheckBoxPowerOptionScreensaverAlwaysOff"};
    // Qt takes a single ampersand in a check box text as the shortcut mark; a doubled one is shown
    // as one.
    const char* const texts[4] = {"Disable Windows Sleep && Hibernate, when machine works",
                                  "Disable Windows Restart/Shutdown && User Logoff, when machine works",
                                  "Display is Always On", "Screensaver is Disabled"};
    for (int i = 0; i < 4; ++i) {
        power_[i] = new QCheckBox(QString::fromLatin1(texts[i]), power);
        power_[i]->setObjectName(QLatin1String(names[i]));
        pv->addWidget(power_[i]);
    }
    // The first two settings say what is allowed while their boxes say what is disabled, so they
    // are inverted here and again in CloseSettings. The other two are taken as they are.
    power_[0]->setChecked(!settings_.enableSystemSleep);
    power_[1]->setChecked(!settings_.enableSystemRestart);
    power_[2]->setChecked(settings_.displayOn);
    power_[3]->setChecked(settings_.screensaverOff);
    v->addWidget(power);

    // The stored skin is selected and the list filled before ComboBoxSkinChange is connected, so
    // opening the dialog does not run that handler.
    SelectSkin(settings_.skin);
    FillSkinComboBox(ComboBoxSkin);
    FillMonitorList();
    FillColourBoxes();
    FillColorProfileList();
    // Filling the page is no edit. With the counter at zero, closing an untouched dialog leaves
    // the colour map and its files alone.
    colorChangeCount_ = 0;
    // A monitor row merely rewrites the DPI text; CloseSettings reads the text box, so a value
    // typed afterwards wins. Index -1, no selection, is ignored.
    connect(ComboBoxScreenDPI, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < int(MonitorTable.size()))
            EditScreenDPI->setText(
                QString::fromStdString(FormatText("%3.1f", MonitorRowDpi(MonitorTable[i]))));
    });
    connect(ComboBoxSkin, &QComboBox::currentIndexChanged, this, &TFormSetup::ComboBoxSkinChange);
    connect(ComboBoxColorProfiles, &QComboBox::activated, this, &TFormSetup::ComboBoxColorProfilesSelect);
    connect(ComboBoxColorProfiles, &QComboBox::editTextChanged, this, [this](const QString& text) {
        // Every typed character is made file-safe.
        std::string safe = text.toStdString();
        // The replacement runs over the UTF-8 bytes, so a character outside ASCII is handled byte
        // by byte.
        for (char& c : safe)
            c = ToFileNameChar(c);
        if (safe != text.toStdString()) {
            // Without the blocker, setting the corrected text would emit editTextChanged again and
            // count the same edit twice.
            const QSignalBlocker quiet(ComboBoxColorProfiles);
            ComboBoxColorProfiles->setEditText(QString::fromStdString(safe));
        }
        // A new name alone counts as a change, so typing one is enough for CloseSettings to save
        // the present colours under it.
        ++colorChangeCount_;
    });
    connect(defaults, &QToolButton::clicked, this, &TFormSetup::TntSpeedButtonDefColorsClick);
    return page;
}

QWidget* TFormSetup::BuildSystemPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("TabSheetSystem"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    // Adds each label to the page in the order of the calls and returns it, so that the caller can
    // set its font or link handling.
    auto label = [&](const char* name, const QString& text) {
        auto* l = new QLabel(text, page);
        l->setObjectName(QLatin1String(name));
        v->addWidget(l);
        return l;
    };
    QFont bold = font();
    bold.setBold(true);
    label("LabelVersion", QStringLiteral("VkPNP64 v%1").arg(QLatin1String(GetProgramVersionText())))
        ->setFont(bold);
    char firmware[32];
    // This text comes from the program's own firmware word, not from a connected machine. It
    // serves the label below and the fallback of the report.
    wire::FormatFirmwareVersion(ControllerIds::ControllerFirmwareWord, firmware, sizeof firmware);
    label("LabelFirmware", QStringLiteral("VkPNP-V2 firmware v%1").arg(QLatin1String(firmware)));
    label("LabelRelease", QStringLiteral("Last Release: May 13 2024 linux"));
    // The address goes into rich text twice, as link target and as caption, so characters with a
    // meaning in HTML are escaped first.
    const QString site = QString::fromStdString(GetSupportWebsite()).toHtmlEscaped();
    QLabel* web = label("LabelWeb", QStringLiteral("<a href=\"%1\">%1</a>").arg(site));
    web->setTextFormat(Qt::RichText);
    // The label does not open links itself; a click arrives at the linkActivated handler at the
    // end of this method.
    web->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    MemoSysInfo = new QPlainTextEdit(page);
    MemoSysInfo->setObjectName(QStringLiteral("MemoSysInfo"));
    MemoSysInfo->setReadOnly(true);
    std::string report;
    // The controller is asked for its data only when it is connected. If it is not, or if the
    // query fails, the report carries the program's firmware version with an asterisk after it.
    if (!IsControllerConnected() || !FormatControllerInfo(report))
        report = FormatText("VkPNP-V2 firmware: v%s*", firmware);
    QString text = QString::fromStdString(BuildSystemInfoText(report));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    MemoSysInfo->setPlainText(text);
    v->addWidget(MemoSysInfo, 1);
    auto* multithreading = new QWidget(page);
    multithreading->setObjectName(QStringLiteral("PanelMultithreading"));
    multithreading->hide();
    v->addWidget(multithreading);
    connect(web, &QLabel::linkActivated, this, [] {
        BeginWaitCursor();
        OpenSupportWebsite();
        EndWaitCursor();
    });
    return page;
}

// Keeps the list's row and the visible page in step. An index outside 0 and 1, such as the -1 of a
// list without a current row, shows the system page.
void TFormSetup::ShowPage(int item) {
    if (item < 0 || item > 1)
        item = 1;
    {
        // setCurrentRow would otherwise emit currentRowChanged, which is connected to this same
        // method.
        const QSignalBlocker quiet(TntListBoxSetup);
        TntListBoxSetup->setCurrentRow(item);
    }
    pages_->setCurrentIndex(item);
}

// Takes the active map over into the working colours and the boxes, which discards picks not yet
// applied. It leaves the change counter to the callers.
void TFormSetup::FillColourBoxes() {
    for (int i = 0; i < ColorMapSize; ++i) {
        colours_[i] = ActiveColorMap[i].colour;
        boxes_[i]->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray;")
                                     .arg(FromTColor(colours_[i]).name()));
    }
}

// Changes the working copy and the box, not the active map, which gets the colour when the dialog
// closes. The box index is zero-based and must lie in 0 to 45, one less than the number in the
// control's name.
void TFormSetup::SetBoxColour(int box, uint32_t colour) {
    colours_[box] = colour;
    boxes_[box]->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid gray;").arg(FromTColor(colour).name()));
    ++colorChangeCount_;
}

uint32_t TFormSetup::BoxColour(int box) const {
    return colours_[box];
}

void TFormSetup::FillMonitorList() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the size is Qt's invalid one, -1 by -1, and the row is looked up
    // with that and the stored DPI.
    const QSize size = screen ? screen->size() : QSize();
    for (const MonitorRow& row : MonitorTable)
        ComboBoxScreenDPI->addItem(QString::fromStdString(MonitorRowText(row)));
    const QSignalBlocker quiet(ComboBoxScreenDPI);
    ComboBoxScreenDPI->setCurrentIndex(SelectMonitorRow(size.width(), size.height(), settings_.screenDpi));
}

// Lists the colour profile files of the data folder. Signals are blocked throughout, so refilling
// does not count as a change of name.
void TFormSetup::FillColorProfileList() {
    const QSignalBlocker quiet(ComboBoxColorProfiles);
    ComboBoxColorProfiles->clear();
    char* names = nullptr;
    // The names come as one string separated by line feeds. fromLocal8Bit copies it, so the buffer
    // can be released after the loop.
    if (ListFiles(GetDataPath("*.cpf"), nullptr, &names) > 0 && names)
        for (const QString& n : QString::fromLocal8Bit(names).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            ComboBoxColorProfiles->addItem(n.trimmed());
    MemFreeAndNull(&names);
    // Set last, because the first item added to an empty combo box becomes current and puts its
    // own name into the edit field.
    ComboBoxColorProfiles->setEditText(QString::fromStdString(settings_.colorProfile));
}

// Loads the chosen profile into the active map at once and shows it in the boxes. The name is cut
// to 127 bytes and must be a bare file name that exists; otherwise the colours stay, but the
// choice still counts as a change.
void TFormSetup::ComboBoxColorProfilesSelect(int index) {
    const std::string name = ComboBoxColorProfiles->itemText(index).toStdString().substr(0, 127);
    const std::string path = GetDataPath(name);
    if (IsBareFileName(name) && FileExists(path)) {
        LoadColorMap(path);
        FillColourBoxes();
    }
    ++colorChangeCount_;
}

// Resets the active map at once rather than at closing. The blocked name change does not reach the
// edit handler, so the change is counted here.
void TFormSetup::TntSpeedButtonDefColorsClick() {
    ResetColorMap();
    FillColourBoxes();
    const QSignalBlocker quiet(ComboBoxColorProfiles);
    ComboBoxColorProfiles->setEditText(QStringLiteral("Default.cpf"));
    ++colorChangeCount_;
}

void TFormSetup::ComboBoxSkinChange(int index) {
    // Skips an empty selection and the skin already in use, which would be applied again for
    // nothing.
    if (index < 0 || index == CurrentSkin())
        return;
    // The modulo keeps the number below SkinCount, so an index equal to SkinCount selects skin 0.
    // The setting is then read back from CurrentSkin, to hold what is really in use.
    ApplySkin(index % SkinCount);
    settings_.skin = CurrentSkin();
    ApplySkinToForm(this);
}

void TFormSetup::CloseSettings() {
    // Lets the settings be taken over once, even if done() is called again for the same dialog.
    if (closed_)
        return;
    closed_ = true;
    settings_.enableSystemSleep = !power_[0]->isChecked();
    settings_.enableSystemRestart = !power_[1]->isChecked();
    settings_.displayOn = power_[2]->isChecked();
    settings_.screensaverOff = power_[3]->isChecked();
    // The present DPI goes in along with the text, and whatever comes back becomes the new
    // setting.
    settings_.screenDpi = TakeScreenDpi(EditScreenDPI->text().toStdString(), settings_.screenDpi);
    if (colorChangeCount_ > 0) {
        // None of the calls below is handed colours_, so the working colours must be in the active
        // map before the palettes are updated and the files written.
        for (int i = 0; i < ColorMapSize; ++i)
            ActiveColorMap[i].colour = colours_[i];
        UpdateLayerPalettes();
        SaveColorMapToMainIni();
        SaveColorProfile(ComboBoxColorProfiles->currentText().toStdString(), settings_.colorProfile);
        UpdateLayerPalettes();
    }
}

void TFormSetup::done(int result) {
    // Every way out (close box, Escape) applies the settings: the dialog has no cancel.
    CloseSettings();
    // The base class hides the dialog and emits finished, so the settings have to be complete
    // before this call: a caller may read them as soon as it is told.
    QDialog::done(result);
}
