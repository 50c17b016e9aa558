/*
 * Lists the spindle and the changer's holders in a tree whose row number is also the record
 * number: row 0 is the spindle, row n is holder n. Nothing of the table is kept here. A command or
 * an edit goes to the changer's functions, and FillRows then reads the rows back, while
 * UpdateButtons asks the changer's rules what is allowed now. Two members keep the signals in
 * order: filling_ is true while code, not the user, changes the widgets, and editing_ names the
 * row under the in-place editors, -1 for none. A timer watches the table's change count, so
 * changes made elsewhere appear too.
 */
#include "forms/TFormNozzles.h"

#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "machine/link/MachineApi.h"
#include "machine/link/NozzleChanger.h"
#include "pnp/NozzleTypes.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Turns null by itself when the dialog is deleted, which is how ShowNozzlesDialog knows that it
// has to make a new one.
QPointer<TFormNozzles> FormNozzles;

const QColor kSelectedBrush(0x56, 0x76, 0xF3);

// The pictures of ImageListTH: 0 holder unknown, 1 holder empty, 2 holder with a nozzle, 3 nozzle
// in the spindle, 4 spindle empty, 5 spindle unknown.
QIcon StateIcon(int image) {
    QPixmap pm(24, 27);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool spindle = image >= 3;
    const int state = spindle ? image - 3 : image; // spindle: 0 full, 1 empty, 2 unknown
    // The two groups count in opposite directions: a holder's state 2 is full, the spindle's state
    // 2 is unknown. So image 2 gives a holder with a tip, and image 5, also state 2 after taking
    // off 3, gives the spindle with a question mark.
    const bool full = spindle ? state == 0 : state == 2;
    const bool unknown = spindle ? state == 2 : state == 0;
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(spindle ? QColor(0xA0, 0xA0, 0xB0) : QColor(0xD0, 0xD0, 0xD0));
    if (spindle)
        p.drawRect(6, 1, 12, 12);
    else
        p.drawRect(3, 15, 18, 10);
    if (full) {
        p.setBrush(QColor(0x30, 0x60, 0xC0));
        QPolygon tip;
        // The tip narrows from 8 to 2 pixels. In the spindle it starts at y 13, right under the
        // block drawn above; in a holder it starts at y 4 and reaches into the block that begins
        // at y 15.
        tip << QPoint(8, spindle ? 13 : 4) << QPoint(16, spindle ? 13 : 4) << QPoint(13, spindle ? 25 : 20)
            << QPoint(11, spindle ? 25 : 20);
        p.drawPolygon(tip);
    }
    if (unknown) {
        p.setPen(Qt::red);
        p.drawText(QRect(0, 0, 24, 27), Qt::AlignCenter, QStringLiteral("?"));
    }
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pm);
}

// Taken anew for each button update, because the emergency stop, homing and a running nozzle
// operation can change between two calls.
NozzleDialogMachine MachineNow() {
    return {IsEmStop(), Machine().homed.load(), IsNozzleOperationActive()};
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// The order matters here: widgets first, then the combo lists, then the signals, and the first
// fill last, since FillRows and UpdateButtons use the list and all six buttons.
TFormNozzles::TFormNozzles(QWidget* owner) : QDialog(owner) {
    FormNozzles = this;
    setObjectName(QStringLiteral("TFormNozzles"));
    setWindowTitle(QStringLiteral("Nozzles"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setWindowOpacity(240.0 / 255.0);
    // Closing destroys the dialog, so editor state and selection do not carry over to the next
    // opening.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* column = new QVBoxLayout(this);
    TntListBoxNozzles = new QTreeWidget(this);
    TntListBoxNozzles->setObjectName(QStringLiteral("TntListBoxNozzles"));
    TntListBoxNozzles->header()->setObjectName(QStringLiteral("HeaderControlNozzles"));
    TntListBoxNozzles->setRootIsDecorated(false);
    TntListBoxNozzles->setColumnCount(5);
    TntListBoxNozzles->setHeaderLabels({QStringLiteral("Status"), QStringLiteral("#"), QStringLiteral("Type"),
                                        QStringLiteral("Speed"), QStringLiteral("Comment")});
    const int widths[] = {36, 40, 70, 70, 220};
    // At least as wide as the header's text, so that "Status" is not cut.
    const QFontMetrics metrics = TntListBoxNozzles->header()->fontMetrics();
    // The 12 pixels are added to the measured text, so a header text of 40 pixels widens the first
    // column from 36 to 52.
    for (int c = 0; c < 5; ++c)
        TntListBoxNozzles->setColumnWidth(
            c, std::max(widths[c], metrics.horizontalAdvance(TntListBoxNozzles->headerItem()->text(c)) + 12));
    TntListBoxNozzles->setIconSize(QSize(24, 27));
    TntListBoxNozzles->setMinimumSize(460, 300);
    // Rows of 30 pixels leave room for the 27-pixel state icons.
    TntListBoxNozzles->setStyleSheet(QStringLiteral(
        "QTreeView::item { height: 30px; } QTreeView::item:selected { background: #5676F3; color: "
        "yellow; }"));
    column->addWidget(TntListBoxNozzles, 1);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](QToolButton*& b, const char* name, const char* text) {
        b = new QToolButton(this);
        b->setObjectName(QString::fromUtf8(name));
        b->setText(QString::fromUtf8(text));
        b->setMinimumWidth(70);
        buttons->addWidget(b);
    };
    button(checkAll_, "TntSpeedButtonCheckNozzles", "Check All");
    button(place_, "TntSpeedButtonPlaceNozzle", "Place");
    button(get_, "TntSpeedButtonGetNozzle", "Get");
    button(return_, "TntSpeedButtonReturn", "Return");
    button(modify_, "TntSpeedButtonModify", "Modify");
    buttons->addStretch(1);
    button(ok_, "TntSpeedButtonOK", "OK");
    column->addLayout(buttons);

    const auto combo = [this](QComboBox*& c, const char* name, bool editable) {
        // The editors are children of the viewport, not of the tree, so that the item rectangles
        // and section positions used in ShowEditors are already in their coordinates.
        c = new QComboBox(TntListBoxNozzles->viewport());
        c->setObjectName(QString::fromUtf8(name));
        c->setEditable(editable);
        c->hide();
    };
    combo(ComboBoxJukiName, "ComboBoxJukiName", true);
    combo(ComboBoxMachineSpeed, "ComboBoxMachineSpeed", false);
    combo(ComboBoxJukiComment, "ComboBoxJukiComment", true);
    for (int n = 500; n <= 512; ++n)
        ComboBoxJukiName->addItem(QString::number(n));
    ComboBoxMachineSpeed->addItems({QStringLiteral("Default"), QStringLiteral("Slow"),
                                    QStringLiteral("Normal"), QStringLiteral("Fast")});
    for (const char* c : {"0201", "0402", "0603", "0805", "1206", "MELF"})
        ComboBoxJukiComment->addItem(QString::fromUtf8(c));
    // Keeps the lists free of blanks and duplicates: a type named 503, for example, is already
    // there from the number loop and is not added again.
    const auto addOnce = [](QComboBox* c, const std::string& text) {
        if (!text.empty() && c->findText(Q(text)) < 0)
            c->addItem(Q(text));
    };
    // An entry with an empty name ends the type table.
    for (const NozzleType& t : NozzleTypes()) {
        if (t.name.empty())
            break;
        addOnce(ComboBoxJukiName, std::string(t.name));
        addOnce(ComboBoxJukiComment, NozzleTypeDescription(t));
    }
    // Names and comments already stored in the table are offered as well, even if no known type
    // has them. The bound is inclusive because record 0 is the spindle and the holders run from 1
    // to the count.
    for (int i = 0; i <= NozzleHolderCountN(); ++i) {
        const NozzleHolderRecord r = NozzleRecord(i);
        if (r.state != 0) {
            addOnce(ComboBoxJukiName, r.name);
            addOnce(ComboBoxJukiComment, r.comment);
        }
    }

    // Connected after the lists are filled, because the first item added to an empty combo box
    // becomes current and signals a change.
    connect(ok_, &QToolButton::clicked, this, &TFormNozzles::TntSpeedButtonOKClick);
    connect(checkAll_, &QToolButton::clicked, this, &TFormNozzles::TntSpeedButtonCheckNozzlesClick);
    connect(place_, &QToolButton::clicked, this, &TFormNozzles::TntSpeedButtonPlaceNozzleClick);
    connect(get_, &QToolButton::clicked, this, &TFormNozzles::TntSpeedButtonGetNozzleClick);
    connect(return_, &QToolButton::clicked, this, &TFormNozzles::TntSpeedButtonReturnClick);
    connect(modify_, &QToolButton::clicked, this, &TFormNozzles::TntSpeedButtonModifyClick);
    connect(TntListBoxNozzles, &QTreeWidget::itemSelectionChanged, this,
            &TFormNozzles::TntListBoxNozzlesClick);
    connect(TntListBoxNozzles, &QTreeWidget::itemDoubleClicked, this,
            &TFormNozzles::TntListBoxNozzlesDblClick);
    connect(ComboBoxJukiName, &QComboBox::currentTextChanged, this, &TFormNozzles::ComboBoxJukiNameChange);
    connect(ComboBoxJukiComment, &QComboBox::currentTextChanged, this,
            &TFormNozzles::ComboBoxJukiCommentChange);
    connect(ComboBoxMachineSpeed, &QComboBox::currentIndexChanged, this,
            &TFormNozzles::ComboBoxMachineSpeedChange);
    connect(TntListBoxNozzles->header(), &QHeaderView::sectionResized, this, [this] { FillRows(); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(333);
    connect(Timer1, &QTimer::timeout, this, &TFormNozzles::Timer1Timer);
    Timer1->start();

    FillRows();
    // Selecting the spindle row gives FocusedRow a valid answer from the start; the selection
    // signal already runs UpdateButtons.
    if (TntListBoxNozzles->topLevelItemCount() > 0)
        TntListBoxNozzles->setCurrentItem(TntListBoxNozzles->topLevelItem(0));
    ShowEditors(false);
    UpdateButtons();
    TranslateForm(this);
    ApplyFormAppearance(this);
}

TFormNozzles::~TFormNozzles() = default;

// Returns the record number of the current row, or -1 without one. The cast is needed only because
// indexOfTopLevelItem takes a non-const pointer.
int TFormNozzles::FocusedRow() const {
    const QTreeWidgetItem* item = TntListBoxNozzles->currentItem();
    return item ? TntListBoxNozzles->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

// Adds or removes rows at the end and rewrites the others in place instead of clearing the list,
// so the current row survives a refresh. With 10 holders there are 11 rows, 0 to 10. It leaves
// filling_ false whatever it was before, so a caller must not rely on its own guard after calling
// this.
void TFormNozzles::FillRows() {
    filling_ = true;
    const int count = NozzleHolderCountN();
    while (TntListBoxNozzles->topLevelItemCount() > count + 1)
        delete TntListBoxNozzles->takeTopLevelItem(TntListBoxNozzles->topLevelItemCount() - 1);
    while (TntListBoxNozzles->topLevelItemCount() < count + 1)
        new QTreeWidgetItem(TntListBoxNozzles);
    for (int i = 0; i <= count; ++i) {
        QTreeWidgetItem* item = TntListBoxNozzles->topLevelItem(i);
        const NozzleRowText t = NozzleDialogRow(i);
        item->setData(0, Qt::UserRole, QStringLiteral("TH%1").arg(i));
        item->setIcon(0, StateIcon(t.image));
        const std::string texts[] = {t.number, t.type, t.speed, t.comment};
        // Column 0 shows only the icon, so the texts start at column 1 and are read with c - 1.
        for (int c = 1; c < 5; ++c) {
            item->setText(c, Q(texts[c - 1]));
            item->setForeground(c, t.grey ? QBrush(Qt::gray) : QBrush(Qt::black));
        }
    }
    filling_ = false;
}

// Besides setting the buttons, each call brings the dialog to the front and activates it, so it
// should run on an event and not continuously.
void TFormNozzles::UpdateButtons() {
    const NozzleDialogButtons b = NozzleDialogButtonStates(MachineNow(), FocusedRow());
    return_->setEnabled(b.ret);
    place_->setEnabled(b.place);
    get_->setEnabled(b.get);
    checkAll_->setEnabled(b.checkAll);
    modify_->setEnabled(b.modify);
    ok_->setEnabled(b.ok);
    raise();
    activateWindow();
}

void TFormNozzles::ShowEditors(bool show) {
    // Cleared first, so that the change handlers ignore whatever happens to the combo boxes until
    // a row is set again.
    editing_ = -1;
    const int row = FocusedRow();
    if (!show || row < 0) {
        ComboBoxJukiName->hide();
        ComboBoxMachineSpeed->hide();
        ComboBoxJukiComment->hide();
        return;
    }
    const QRect r = TntListBoxNozzles->visualItemRect(TntListBoxNozzles->topLevelItem(row));
    const int h = ComboBoxJukiComment->sizeHint().height();
    // Centres the editors on the row: for a row from y 60 to 89 the centre is 74, and an editor 24
    // high starts at 62.
    const int top = r.center().y() - h / 2;
    const QHeaderView* header = TntListBoxNozzles->header();
    const auto place = [&](QComboBox* c, int section) {
        c->setGeometry(header->sectionViewportPosition(section), top, header->sectionSize(section), h);
        c->show();
    };
    place(ComboBoxJukiName, 2);
    place(ComboBoxMachineSpeed, 3);
    place(ComboBoxJukiComment, 4);
    const NozzleHolderRecord rec = NozzleRecord(row);
    // Loading the record into the editors must not count as typing, or the handlers would write it
    // back to the table.
    filling_ = true;
    ComboBoxJukiName->setCurrentText(Q(rec.name));
    ComboBoxJukiComment->setCurrentText(Q(rec.comment));
    ComboBoxMachineSpeed->setCurrentIndex(ClampNozzleSpeed(rec.speed));
    filling_ = false;
    // Set last, when the editors show this row's record; from here on a change in them is written
    // to it.
    editing_ = row;
}

// There is nothing to save here: the edits went into the table as they were made.
void TFormNozzles::TntSpeedButtonOKClick() {
    ShowEditors(false);
    close();
}

void TFormNozzles::TntSpeedButtonCheckNozzlesClick() {
    CheckAllNozzleHolders();
    FillRows();
    UpdateButtons();
}

void TFormNozzles::TntSpeedButtonPlaceNozzleClick() {
    const int row = FocusedRow();
    // Row 0 is the spindle and -1 means no row; neither is a holder that could take the nozzle.
    // The display is refreshed in either case.
    if (row >= 1 && row <= NozzleHolderCountN())
        ReturnNozzleToHolder(row);
    FillRows();
    UpdateButtons();
}

void TFormNozzles::TntSpeedButtonGetNozzleClick() {
    const int row = FocusedRow();
    // The same bounds as for placing: only a holder row can supply a nozzle.
    if (row >= 1 && row <= NozzleHolderCountN())
        PickNozzle(row);
    FillRows();
    UpdateButtons();
}

// Puts the nozzle away without the user choosing a holder: it needs the spindle row focused and
// record 0 in state 1, and lets the changer look for a free holder.
void TFormNozzles::TntSpeedButtonReturnClick() {
    if (FocusedRow() != 0 || NozzleRecord(0).state != 1)
        return;
    int holder = -1;
    if (!FindFreeNozzleHolder(holder)) {
        UpdateButtons();
        return;
    }
    // The holder found is checked once more before the machine moves: it must be a real holder,
    // not the spindle, and its record must still be in state 0.
    if (holder >= 1 && NozzleRecord(holder).state == 0) {
        ReturnNozzleToHolder(holder);
        FillRows();
        UpdateButtons();
    }
}

void TFormNozzles::TntSpeedButtonModifyClick() {
    FillRows();
    UpdateButtons();
}

// Moving to another row closes the editors, since they belong to the row they were opened on.
// Selection changes caused by FillRows removing rows are ignored.
void TFormNozzles::TntListBoxNozzlesClick() {
    if (filling_)
        return;
    if (editing_ >= 0 || ComboBoxJukiName->isVisible())
        ShowEditors(false);
    UpdateButtons();
}

void TFormNozzles::TntListBoxNozzlesDblClick() {
    // Refreshed first, so that the Modify button's state, which decides whether the editors open,
    // fits this row and the machine as it is now.
    UpdateButtons();
    ShowEditors(modify_->isEnabled());
}

// Runs on each change of the text, typed characters included. When the name matches a known type,
// that type's comment and speed are shown in the other two editors, with filling_ set so that
// their handlers do not store them a second time.
void TFormNozzles::ComboBoxJukiNameChange() {
    if (filling_ || editing_ < 0)
        return;
    const NozzleEditResult r = EditNozzleName(editing_, ComboBoxJukiName->currentText().toStdString());
    if (r.typeFound) {
        filling_ = true;
        ComboBoxJukiComment->setCurrentText(Q(r.comment));
        ComboBoxMachineSpeed->setCurrentIndex(r.speed);
        filling_ = false;
    }
    FillRows();
}

void TFormNozzles::ComboBoxJukiCommentChange() {
    if (filling_ || editing_ < 0)
        return;
    EditNozzleComment(editing_, ComboBoxJukiComment->currentText().toStdString());
    FillRows();
}

void TFormNozzles::ComboBoxMachineSpeedChange() {
    if (filling_ || editing_ < 0)
        return;
    // The list index is the speed value itself: 0 Default, 1 Slow, 2 Normal, 3 Fast.
    EditNozzleSpeed(editing_, ComboBoxMachineSpeed->currentIndex());
    FillRows();
}

// Works only when the count has moved since the last tick. Without that test UpdateButtons would
// pull the dialog to the front three times a second.
void TFormNozzles::Timer1Timer() {
    const int changes = NozzleTableChangeCount();
    if (changes == lastChanges_)
        return;
    lastChanges_ = changes;
    FillRows();
    UpdateButtons();
}

void TFormNozzles::closeEvent(QCloseEvent* event) {
    // Called while the dialog still exists; the test is needed because calling an empty
    // std::function throws.
    if (onClose)
        onClose();
    QDialog::closeEvent(event);
}

bool ShowNozzlesDialog(QWidget* owner) {
    if (!FormNozzles)
        new TFormNozzles(owner);
    if (!FormNozzles)
        return false;
    // The dialog deletes itself as exec returns, so it must not be used after this line.
    FormNozzles->exec();
    return true;
}
