/*
 * Shows and edits the eight DispenserToolTable entries of one needle, with the table itself as the
 * model: the list items are empty and the delegate paints straight from the table. One set of five
 * combo boxes is moved over the selected row; PlaceEditors commits the row being left, then loads
 * the new one. Typed text reaches the table in CommitRow, which runs on a change of row, when the
 * mouse leaves the list and before a work list is built. Changes raise changesA or changesB, and
 * the owner window is told by posted events, which it handles after the current call.
 */
#include "forms/TFrameDispenser.h"

#include "base/Text.h"
#include "pnp/DispenserTools.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRowHeight = 26;
// Shared by paint, which starts the "T1" text after it, and PressRow, which takes a press inside
// it as a toggle; the two must agree.
constexpr int kImageWidth = 22;
// This order is the index for the whole frame: entry i belongs to editors[i], kTolerance[i],
// kCounter[i], fill(i) and column i + 1, since column 0 holds the tool number.
constexpr DispenserField kFields[5] = {DispenserField::Diameter, DispenserField::Margin,
                                       DispenserField::Duration, DispenserField::Distance,
                                       DispenserField::DistancePlus};
// Change tolerances of the fields and the counter each change raises (0 A, 1 B).
constexpr double kTolerance[5] = {0.0001, 0.001, 0.001, 0.0001, 0.0001};
// Diameter and margin alter the dot layout and count as A; duration and both distances alter the
// program alone and count as B.
constexpr int kCounter[5] = {0, 0, 1, 1, 1};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// Paints a row from the tool table, so a change in the table needs a Repaint and no update of the
// items. It is a friend of the frame because it reads the needle, the diameter limit and topRow_.
class DispenserRowDelegate : public QStyledItemDelegate {
public:
    explicit DispenserRowDelegate(TFrameDispenser* frame) : QStyledItemDelegate(frame), frame_(frame) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, kRowHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row();
        // Needles own consecutive blocks of eight tools: needle 2, row 3 is entry 2 * 8 + 3 = 19.
        const DispenserTool& t = DispenserToolTable[size_t(frame_->needle_ * 8 + row)];
        const bool selected = option.state & QStyle::State_Selected;
        QColor back = option.palette.base().color();
        // Processed wins over enabled, here and in the selected colours, so a processed tool looks
        // the same whether it is on or off; the lamp still shows the difference.
        QColor text = t.processed ? QColor(128, 128, 128)
                      : t.enabled ? QColor(Qt::black)
                                  : QColor(192, 192, 192);
        if (selected) {
            back = t.processed ? QColor(128, 128, 128) : QColor(86, 118, 243);
            text = t.processed ? QColor(Qt::white) : t.enabled ? QColor(Qt::yellow) : QColor(192, 192, 192);
        }
        const QRect r = option.rect;
        p->save();
        p->fillRect(r, back);
        QFont f = p->font();
        f.setBold(true);
        p->setFont(f);
        const bool mm = frame_->Millimetres();
        const auto& c = frame_->columns;
        const auto cell = [&](int col, const QString& s, const QColor& colour) {
            p->setPen(colour);
            p->drawText(
                QRect(c[size_t(col)] + 4, r.top(), c[size_t(col) + 1] - c[size_t(col)] - 8, r.height()),
                Qt::AlignVCenter | Qt::AlignLeft, s);
        };
        // The on/off image: a filled or an empty round lamp.
        const QRect lamp(c[0] + 4, r.top() + (r.height() - 14) / 2, 14, 14);
        p->setPen(QColor(64, 64, 64));
        p->setBrush(t.enabled ? QColor(40, 200, 60) : QColor(230, 230, 230));
        p->drawEllipse(lamp);
        p->setBrush(Qt::NoBrush);
        p->setPen(text);
        p->drawText(QRect(c[0] + kImageWidth, r.top(), c[1] - c[0] - kImageWidth, r.height()),
                    Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("T%1").arg(row + 1));
        QString diameter = Q(FormatDispenserField(DispenserField::Diameter, t.diameter, mm));
        QColor diameterColour = text;
        // A tool wider than the needle's limit is greyed and shows the limit after its own size;
        // the stored diameter stays as it is.
        if (frame_->maxDiameter_ < t.diameter) {
            diameterColour = QColor(128, 128, 128);
            diameter += QStringLiteral(" > ") + Q(FormatDispenserLength(frame_->maxDiameter_, mm));
        }
        cell(1, diameter, diameterColour);
        for (int i = 1; i < 5; ++i)
            cell(i + 1, Q(FormatDispenserField(kFields[i], GetDispenserField(t, kFields[i]), mm)), text);
        p->restore();
        // Scrolling moves the rows but not the editors, so a scroll value other than the one
        // PlaceEditors saved means they are out of place. The call is queued because widgets
        // should not be moved during a paint; PlaceEditors then saves the new value, which ends
        // the repeats. A topRow_ of -1 turns the check off.
        if (frame_->topRow_ >= 0 &&
            frame_->topRow_ != frame_->ListBoxDispenserTools->verticalScrollBar()->value())
            QMetaObject::invokeMethod(
                frame_, [f = frame_] { f->PlaceEditors(); }, Qt::QueuedConnection);
    }

private:
    TFrameDispenser* frame_;
};

TFrameDispenser::TFrameDispenser(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameDispenser1"));
    resize(535, 361);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    PanelTop0 = new QWidget(this);
    PanelTop0->setObjectName(QStringLiteral("PanelTop0"));
    PanelTop0->setFixedHeight(23 + 6);
    auto* top0 = new QHBoxLayout(PanelTop0);
    top0->setContentsMargins(4, 2, 4, 2);
    auto* algorithmLabel = new QLabel(QStringLiteral("Dispense algorithm:"), PanelTop0);
    TntComboBoxAlrogithm = new QComboBox(PanelTop0);
    TntComboBoxAlrogithm->setObjectName(QStringLiteral("TntComboBoxAlrogithm"));
    TntComboBoxAlrogithm->addItems({QStringLiteral("Basic"), QStringLiteral("Advanced")});
    auto* needleLabel = new QLabel(QStringLiteral("Needle:"), PanelTop0);
    needleLabel->hide();
    ComboBoxNeedles = new QComboBox(PanelTop0);
    ComboBoxNeedles->setObjectName(QStringLiteral("ComboBoxNeedles"));
    // The first item added makes index 0 current. The change handler is connected further down, so
    // this neither counts as a change nor posts a message.
    for (int i = 1; i <= 8; ++i)
        ComboBoxNeedles->addItem(QStringLiteral("#%1").arg(i));
    ComboBoxNeedles->hide();
    top0->addWidget(algorithmLabel);
    top0->addWidget(TntComboBoxAlrogithm);
    top0->addWidget(needleLabel);
    top0->addWidget(ComboBoxNeedles);
    top0->addStretch(1);
    outer->addWidget(PanelTop0);

    PanelTop1 = new QWidget(this);
    PanelTop1->setObjectName(QStringLiteral("PanelTop1"));
    PanelTop1->setFixedHeight(32);
    auto* top1 = new QHBoxLayout(PanelTop1);
    top1->setContentsMargins(0, 0, 0, 0);
    top1->setSpacing(0);
    const char* const texts[8] = {"T#",       "Diameter",  "Margin [%]", "Duration [ms]",
                                  "Distance", "Distance+", "View",       " "};
    // Zero marks the stretching column. The fixed widths add up to 446, so a frame 535 wide leaves
    // 89 for Diameter.
    const int widths[8] = {44, 0, 74, 90, 90, 100, 40, 8};
    for (int i = 0; i < 8; ++i) {
        captions[size_t(i)] = new QLabel(QString::fromLatin1(texts[i]), PanelTop1);
        captions[size_t(i)]->setObjectName(QStringLiteral("TntLabelC%1").arg(i + 1));
        captions[size_t(i)]->setAlignment(Qt::AlignCenter);
        if (widths[i] > 0)
            captions[size_t(i)]->setFixedWidth(widths[i]);
        top1->addWidget(captions[size_t(i)], widths[i] > 0 ? 0 : 1);
    }
    outer->addWidget(PanelTop1);

    ListBoxDispenserTools = new QListWidget(this);
    ListBoxDispenserTools->setObjectName(QStringLiteral("ListBoxDispenserTools"));
    ListBoxDispenserTools->setItemDelegate(new DispenserRowDelegate(this));
    ListBoxDispenserTools->setUniformItemSizes(true);
    for (int i = 0; i < 8; ++i)
        ListBoxDispenserTools->addItem(QString());
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // miss the presses.
    ListBoxDispenserTools->viewport()->installEventFilter(this);
    ListBoxDispenserTools->viewport()->setMouseTracking(true);
    outer->addWidget(ListBoxDispenserTools, 1);
    const char* const names[5] = {"ComboBox2", "ComboBox3", "ComboBox4", "ComboBox5", "ComboBox6"};
    for (size_t i = 0; i < 5; ++i) {
        // As children of the viewport the editors share the coordinates of visualItemRect, and
        // PlaceEditors can use its rectangles unconverted.
        editors[i] = new QComboBox(ListBoxDispenserTools->viewport());
        editors[i]->setObjectName(QString::fromLatin1(names[i]));
        editors[i]->setEditable(true);
        editors[i]->setMaxVisibleItems(24);
        editors[i]->setEditText(QStringLiteral("none"));
        editors[i]->hide();
    }
    TntSpeedButtonMoveTo = new QToolButton(ListBoxDispenserTools->viewport());
    TntSpeedButtonMoveTo->setObjectName(QStringLiteral("TntSpeedButtonMoveTo"));
    TntSpeedButtonMoveTo->setText(QStringLiteral("Go"));
    TntSpeedButtonMoveTo->setToolTip(QStringLiteral("Move to test point(s)"));
    TntSpeedButtonMoveTo->hide();

    connect(ListBoxDispenserTools, &QListWidget::currentRowChanged, this, [this](int) { PlaceEditors(); });
    connect(ComboBoxNeedles, &QComboBox::currentIndexChanged, this, &TFrameDispenser::ComboBoxNeedlesChange);
    // activated is emitted for a user's choice and not for setCurrentIndex, so showing the stored
    // algorithm below does not raise changesA.
    connect(TntComboBoxAlrogithm, &QComboBox::activated, this, [this](int index) {
        DispenserAlgorithmCode = index == 1 ? kDispenserAlgorithmAdvanced : kDispenserAlgorithmBasic;
        ++changesA;
    });
    connect(TntSpeedButtonMoveTo, &QToolButton::clicked, this, [this] {
        if (selectedRow_ >= 0)
            Post(1, needle_ * 8 + selectedRow_);
    });
    TntComboBoxAlrogithm->setCurrentIndex(DispenserAlgorithmCode == kDispenserAlgorithmAdvanced ? 1 : 0);
    maxDiameter_ = NeedleMaxDiameter(0);
    // The layout has not run yet, so these edges are provisional; resizeEvent computes them again.
    ComputeColumns();
    UpdateUnitCaptions(true);
}

// Without an owner the message is dropped. Otherwise Qt takes over the event and deletes it after
// delivery, so it must come from new.
void TFrameDispenser::Post(int wParam, intptr_t lParam) {
    if (owner_ != nullptr)
        QApplication::postEvent(owner_, new FormCommandEvent(wParam, lParam));
}

// Entry 8 is the right edge of the last column, so column i always spans columns[i] to columns[i +
// 1]; column 0 runs from 0 to 44.
void TFrameDispenser::ComputeColumns() {
    int x = 0;
    for (size_t i = 0; i < 8; ++i) {
        columns[i] = x;
        x += captions[i]->width();
    }
    columns[8] = x;
}

void TFrameDispenser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The captions' widths follow the layout after this event.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The edges come first because PlaceEditors positions the editors from them.
            ComputeColumns();
            PlaceEditors();
            ListBoxDispenserTools->viewport()->update();
        },
        Qt::QueuedConnection);
}

// Wraps any number into 0..7: 9 gives 1, and -1 gives (-1 + 8) % 8 = 7. Setting an index that is
// already current emits no signal, so the handler is then called directly and the refresh and
// message still happen.
void TFrameDispenser::SelectNeedle(int32_t needle) {
    const int32_t n = ((needle % 8) + 8) % 8;
    if (ComboBoxNeedles->currentIndex() == n)
        ComboBoxNeedlesChange(n);
    else
        ComboBoxNeedles->setCurrentIndex(n);
}

// needle_ already names the new needle when HideEditors runs, and HideEditors forgets the row
// without committing it. A commit at this point would write the old needle's texts into the new
// needle's tool, so a caller that wants them kept calls CommitSelectedRow first.
void TFrameDispenser::ComboBoxNeedlesChange(int index) {
    needle_ = std::clamp(index, 0, 7);
    maxDiameter_ = NeedleMaxDiameter(needle_);
    TntComboBoxAlrogithm->setEnabled(needle_ == 0);
    ++changesB;
    ComputeColumns();
    HideEditors();
    Repaint();
    UpdateDiameterCaption();
    Post(2, needle_);
}

void TFrameDispenser::UpdateDiameterCaption() {
    const bool mm = Millimetres();
    QString text = mm ? QStringLiteral("Diameter [mm]") : QStringLiteral("Diameter [mil]");
    // Lengths are stored in inches: a limit of 0.02 reads "0.508 mm" or "20.0 mil". The line is
    // left out for needle 0 and for a needle at the general maximum.
    if (needle_ >= 1 && maxDiameter_ < kDispenserMaxDiameter)
        text += Q(mm ? FormatText("\n(max %.3f mm)", maxDiameter_ * 25.4)
                     : FormatText("\n(max %.1f mil)", maxDiameter_ * 1000));
    captions[1]->setText(text);
}

// Returns early while the unit is unchanged, so it can be called often; force redoes the texts
// regardless. unitShown_ starts at -1, which matches neither unit.
void TFrameDispenser::UpdateUnitCaptions(bool force) {
    const int unit = Millimetres() ? 1 : 0;
    if (!force && unit == unitShown_)
        return;
    unitShown_ = unit;
    captions[4]->setText(unit ? QStringLiteral("Distance [mm]") : QStringLiteral("Distance [mil]"));
    captions[5]->setText(unit ? QStringLiteral("Distance+ [mm]") : QStringLiteral("Distance+ [mil]"));
    UpdateDiameterCaption();
    // Deselects before the lists are refilled, because filling sets the edit texts to "none" and a
    // selected row could commit that.
    HideEditors();
    FillValueLists();
    Repaint();
}

void TFrameDispenser::FillValueLists() {
    const bool mm = Millimetres();
    const auto fill = [&](size_t i, std::initializer_list<double> values) {
        QComboBox* box = editors[i];
        box->clear();
        for (const double v : values)
            box->addItem(Q(FormatDispenserField(kFields[i], v, mm)));
        // Comes after the items, since adding the first one to an empty box makes it current and
        // puts its text in the edit field.
        box->setEditText(QStringLiteral("none"));
    };
    fill(0, {0.125, 0.11,  0.1,  0.09,  0.08, 0.07,  0.06,  0.055, 0.05,  0.045,
             0.04,  0.035, 0.03, 0.025, 0.02, 0.015, 0.012, 0.01,  0.008, 0.006});
    fill(1, {5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80});
    fill(2, {1.5, 1.2, 1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0.75, 0.5, 0.4, 0.3, 0.2, 0.1});
    fill(3, {0.005, 0.01, 0.015, 0.02, 0.025, 0.03, 0.035, 0.04});
    fill(4, {0, 0.002, 0.004, 0.008, 0.01, 0.012, 0.015, 0.02, 0.025, 0.03, 0.04});
}

void TFrameDispenser::HideEditors() {
    for (QComboBox* e : editors)
        e->hide();
    TntSpeedButtonMoveTo->hide();
    selectedRow_ = -1;
    topRow_ = -1;
    // Without the blocker, clearing the row would emit currentRowChanged and run PlaceEditors in
    // the middle of the reset.
    const QSignalBlocker block(ListBoxDispenserTools);
    ListBoxDispenserTools->setCurrentRow(-1);
}

void TFrameDispenser::Repaint() {
    ListBoxDispenserTools->viewport()->update();
}

void TFrameDispenser::PlaceEditors() {
    for (QComboBox* e : editors)
        e->hide();
    TntSpeedButtonMoveTo->hide();
    const int row = ListBoxDispenserTools->currentRow();
    if (row < 0 || row > 7)
        return;
    // Must come before selectedRow_ changes and LoadRow overwrites the editors, which still hold
    // the texts of the row being left.
    if (selectedRow_ >= 0 && selectedRow_ != row)
        CommitRow(selectedRow_);
    topRow_ = ListBoxDispenserTools->verticalScrollBar()->value();
    selectedRow_ = row;
    const QRect r = ListBoxDispenserTools->visualItemRect(ListBoxDispenserTools->item(row));
    // Each editor is inset by 4 on both sides of its column and centred in the row: a height of 20
    // in a row of 26 starts 3 down. The minimum of 10 keeps a narrow column from giving a negative
    // width.
    for (size_t i = 0; i < 5; ++i) {
        const int left = columns[i + 1] + 4, width = columns[i + 2] - columns[i + 1] - 8;
        const int h = std::min(editors[i]->sizeHint().height(), r.height());
        editors[i]->setGeometry(left, r.top() + (r.height() - h) / 2, std::max(width, 10), h);
    }
    const int h = std::min(TntSpeedButtonMoveTo->sizeHint().height(), r.height());
    TntSpeedButtonMoveTo->setGeometry(columns[6] + 4, r.top() + (r.height() - h) / 2,
                                      std::max(columns[7] - columns[6] - 8, 10), h);
    LoadRow(row);
    // A processed tool can be selected, but its editors and the "Go" button stay hidden.
    if (!DispenserToolTable[size_t(needle_ * 8 + row)].processed) {
        for (QComboBox* e : editors)
            e->show();
        TntSpeedButtonMoveTo->show();
    }
}

void TFrameDispenser::LoadRow(int32_t row) {
    DispenserTool& t = DispenserToolTable[size_t(needle_ * 8 + row)];
    const bool mm = Millimetres();
    for (size_t i = 0; i < 5; ++i) {
        const double stored = GetDispenserField(t, kFields[i]);
        const QString text = Q(FormatDispenserField(kFields[i], stored, mm));
        editors[i]->setEditText(text);
        // The shown text is read back at once: a rounding that changes the value counts as a change.
        const double read = ParseDispenserField(kFields[i], text.toStdString(), mm);
        if (std::fabs(read - stored) >= kTolerance[i])
            ++(kCounter[i] == 0 ? changesA : changesB);
    }
}

// Writes all five fields back, but counts those that moved by at least their tolerance: a diameter
// going from 0.02 to 0.0203 raises changesA, one going to 0.02005 does not. The comparison has to
// precede the write. Message 3 is posted even when nothing changed, and carries the row without
// the needle.
void TFrameDispenser::CommitRow(int32_t row) {
    if (row < 0 || row > 7)
        return;
    DispenserTool& t = DispenserToolTable[size_t(needle_ * 8 + row)];
    const bool mm = Millimetres();
    for (size_t i = 0; i < 5; ++i) {
        const double v = ParseDispenserField(kFields[i], editors[i]->currentText().toStdString(), mm);
        if (std::fabs(v - GetDispenserField(t, kFields[i])) >= kTolerance[i])
            ++(kCounter[i] == 0 ? changesA : changesB);
        SetDispenserField(t, kFields[i], v);
    }
    Post(3, row);
}

void TFrameDispenser::CommitSelectedRow() {
    if (selectedRow_ >= 0)
        CommitRow(selectedRow_);
}

// Commits first so that the list is built from what the editors show. A build over all needles
// also reads this needle's diameter limit again; a single-needle build leaves it alone. The result
// of BuildDispenserWorkList is passed on unchanged.
int32_t TFrameDispenser::BuildWorkList(bool singleNeedle) {
    CommitSelectedRow();
    const int32_t algorithm =
        TntComboBoxAlrogithm->currentIndex() == 1 ? kDispenserAlgorithmAdvanced : kDispenserAlgorithmBasic;
    const int32_t end = BuildDispenserWorkList(needle_, singleNeedle, algorithm);
    if (!singleNeedle)
        maxDiameter_ = NeedleMaxDiameter(needle_);
    return end;
}

void TFrameDispenser::PressRow(int32_t row, int x) {
    if (row < 0 || row > 7)
        return;
    if (row != ListBoxDispenserTools->currentRow()) {
        // Runs PlaceEditors through currentRowChanged before returning, so the previous row is
        // already committed and may have raised changesA by the test at the end.
        ListBoxDispenserTools->setCurrentRow(row);
        if (ListBoxDispenserTools->currentRow() != row)
            return;
    }
    if (x >= columns[0] && x < columns[0] + kImageWidth) {
        DispenserTool& t = DispenserToolTable[size_t(needle_ * 8 + row)];
        t.enabled = t.enabled ? 0 : 1;
        ++changesA;
        Repaint();
    }
    // Covers a toggle just made as well as a diameter or margin edit committed by the change of
    // row.
    if (changesA != 0)
        BuildWorkList(true);
}

bool TFrameDispenser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBoxDispenserTools->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* m = static_cast<QMouseEvent*>(event);
            const QModelIndex index = ListBoxDispenserTools->indexAt(m->position().toPoint());
            if (index.isValid()) {
                PressRow(index.row(), m->position().toPoint().x());
                // Swallows the press, so the list does not also apply its own selection handling.
                // A press below the last row has no valid index and goes on to the list.
                return true;
            }
        } else if (event->type() == QEvent::Leave) {
            // Leaving for one of the row's own editors is no leave.
            if (!ListBoxDispenserTools->viewport()->rect().contains(
                    ListBoxDispenserTools->viewport()->mapFromGlobal(QCursor::pos())))
                CommitSelectedRow();
        }
    }
    return QWidget::eventFilter(watched, event);
}
