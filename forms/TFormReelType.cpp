/*
 * Edits one reel type at a time against the files of a folder. A picked list entry is loaded and
 * put into the boxes, and Update reads the boxes back into edited_, the one copy that saving,
 * deleting and the preview work from. Filling the boxes runs through the same Update as a user's
 * edit, so the loading paths set changeCount_ back to zero afterwards. Saving refills the list and
 * loads the saved entry again, and deleting loads a neighbour. The tape sketch and the strip
 * preview are painted from the event filter.
 */
#include "forms/TFormReelType.h"

#include "base/Language.h"
#include "base/MessagePumps.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "board/QImageCanvas.h"
#include "platform/MessageBox.h"
#include "pnp/ReelStrip.h"
#include "ui_TFormReelType.h"

#include <QEvent>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cstdio>

TFormReelType* FormReelType = nullptr;

namespace {

QString Millimetres(double value) {
    return QString::asprintf("%.2fmm", value);
}

// A dimension line between two points with arrow heads and its letter beside the middle.
void DimensionLine(QPainter& p, QPointF a, QPointF b, const QString& label, QPointF labelOffset) {
    p.drawLine(a, b);
    // d points from a to b with length 1 and n is square to it: from (0,0) to (30,40) the length
    // is 50, d is (0.6, 0.8) and n is (-0.8, 0.6). The lower bound of 1 keeps coinciding points
    // from dividing by zero.
    const QPointF d = (b - a) / std::max(1.0, std::hypot(b.x() - a.x(), b.y() - a.y()));
    const QPointF n(-d.y(), d.x());
    // Each head has its tip on an end point and its base 6 further in, hence the reversed
    // direction at b; 3 to either side makes the base 6 wide.
    for (const auto& [tip, dir] : {std::pair{a, d}, std::pair{b, -d}}) {
        QPainterPath head(tip);
        head.lineTo(tip + dir * 6 + n * 3);
        head.lineTo(tip + dir * 6 - n * 3);
        head.closeSubpath();
        p.fillPath(head, p.pen().color());
    }
    const QPointF mid = (a + b) / 2 + labelOffset;
    p.drawText(QRectF(mid.x() - 15, mid.y() - 9, 30, 18), Qt::AlignCenter, label);
}

// What the letters of the dimension boxes measure, on a sketch of a piece of tape.
void PaintTapeSketch(QPainter& p, const QRect& box, const QPalette& palette) {
    p.setRenderHint(QPainter::Antialiasing);
    const double left = box.left() + 30, right = box.right() - 34;
    const double top = box.top() + 30, bottom = box.bottom() - 30; // room for the P0 and P1 lines
    const double holeY = top + 16, pocketY = top + (bottom - top) * 0.6;
    // Holes sit at half pitches and pockets at whole ones, so each pocket is centred between two
    // holes. A tape 200 wide has pitch 40, holes at 20, 60, 100, 140 and 180, and pockets at 40,
    // 80, 120 and 160.
    const double pitch = (right - left) / 5;
    p.fillRect(QRectF(left, top, right - left, bottom - top), palette.base());
    p.setPen(QPen(palette.text().color(), 1));
    p.drawRect(QRectF(left, top, right - left, bottom - top));
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(left + pitch * (i + 0.5), holeY), 5, 5);
    const double pocketW = pitch * 0.4, pocketH = (bottom - top) * 0.45;
    for (int i = 1; i < 5; ++i)
        p.drawRect(QRectF(left + pitch * i - pocketW / 2, pocketY - pocketH / 2, pocketW, pocketH));

    p.setPen(QPen(palette.highlight().color(), 1));
    // Centres of the first two holes and the first two pockets. P0 spans the holes, P1 the
    // pockets, and P2 the half pitch from the second pocket to the third hole at h1 + pitch.
    const double h0 = left + pitch * 0.5, h1 = h0 + pitch, c1 = left + pitch, c2 = c1 + pitch;
    DimensionLine(p, {h0, top - 10}, {h1, top - 10}, "P0", {0, -9});
    DimensionLine(p, {c1, bottom + 10}, {c2, bottom + 10}, "P1", {0, 9});
    const double p2Y = (holeY + pocketY - pocketH / 2) / 2;
    DimensionLine(p, {c2, p2Y}, {h1 + pitch, p2Y}, "P2", {0, -9});
    DimensionLine(p, {right + 12, top}, {right + 12, bottom}, "W", {12, 0});
    DimensionLine(p, {left - 10, top}, {left - 10, holeY}, "E", {-12, 0});
    DimensionLine(p, {left + 8, top}, {left + 8, pocketY}, "F", {10, 0});
    // A and B are measured on the third and fourth pocket, clear of the P1 and P2 lines at the
    // first two.
    const double a0 = left + pitch * 3 - pocketW / 2;
    DimensionLine(p, {a0, pocketY + pocketH / 2 + 8}, {a0 + pocketW, pocketY + pocketH / 2 + 8}, "A", {0, 9});
    const double bx = left + pitch * 4 + pocketW / 2 + 8;
    DimensionLine(p, {bx, pocketY - pocketH / 2}, {bx, pocketY + pocketH / 2}, "B", {11, 0});
    p.setPen(QPen(palette.text().color(), 1, Qt::DashLine));
    p.drawLine(QPointF(left, pocketY), QPointF(right, pocketY));
}

} // namespace

// The name is checked before the question, so a refused name never reaches the user or the file
// system.
bool DeleteReelType(QWidget* window, std::string_view name, std::string_view folder) {
    if (window == nullptr || !ReelNameRefusal(name).empty())
        return false;
    const std::string question = TranslateText("[S619]", "Do you want to delete '%s'?");
    // The question with its two-character %s replaced always fits: 27 characters and a name of 5
    // give a buffer of 33 for a text of 30. snprintf returns the length without the terminator, to
    // which the string is then cut; a negative result gives an empty text. A translation has to
    // keep the single %s.
    std::string text(question.size() + name.size() + 1, '\0');
    text.resize(static_cast<std::size_t>(
        std::max(0, std::snprintf(text.data(), text.size(), question.c_str(), std::string(name).c_str()))));
    if (platform::ShowMessageBox(text, "VkPNP", platform::MsgButtons::YesNo, platform::MsgIcon::Question) !=
        platform::MsgYes)
        return false;
    return DeleteReelTypeFile(name, folder);
}

TFormReelType::TFormReelType(QWidget* owner, const ReelType& reelType, const std::string& currentName,
                             std::string folder)
    : QDialog(owner), ui(std::make_unique<Ui::TFormReelType>()), folder_(std::move(folder)),
      edited_(reelType) {
    FormReelType = this;
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    TranslateForm(this);
    ApplyFormAppearance(this);
    ui->ComboBoxFootprintName->setCurrentText(QStringLiteral("FOOTPRINT"));
    QPalette list = ui->ListBoxReelTypes->palette();
    list.setColor(QPalette::Base, palette().color(QPalette::Button));
    ui->ListBoxReelTypes->setPalette(list);
    QPalette refusal = ui->LabelRefusal->palette();
    refusal.setColor(QPalette::WindowText, Qt::red);
    ui->LabelRefusal->setPalette(refusal);
    ui->PaintBoxRT->installEventFilter(this);
    ui->ImageTapeDimensions->installEventFilter(this);

    connect(ui->ListBoxReelTypes, &QListWidget::itemClicked, this, &TFormReelType::ListBoxReelTypesClick);
    // This signal also comes when code sets a box's text, which is why ShowReelType has to hold
    // Update off.
    for (const auto& dimension : DimensionBoxes())
        connect(dimension.first, &QComboBox::currentTextChanged, this, &TFormReelType::Update);
    connect(ui->TntSpeedButtonAdd, &QToolButton::clicked, this, &TFormReelType::TntSpeedButtonAddClick);
    connect(ui->TntSpeedButtonDelete, &QToolButton::clicked, this, &TFormReelType::TntSpeedButtonDeleteClick);

    FillList();
    ShowReelType(reelType);
    // The given type is shown first and stays only when the folder lists nothing. Selecting in
    // code emits no itemClicked, so the load is called by hand.
    if (ui->ListBoxReelTypes->count() > 0) {
        if (!SelectName(QString::fromStdString(currentName)))
            ui->ListBoxReelTypes->setCurrentRow(0);
        ListBoxReelTypesClick();
    }
    // Showing a type counted as a change; with an empty list no load has reset that.
    changeCount_ = 0;
    UpdateButtons();
}

TFormReelType::~TFormReelType() {
    // A newer dialog may have taken the pointer over, and it must keep it.
    if (FormReelType == this)
        FormReelType = nullptr;
}

// Clearing also drops the selection, so a caller that needs one selects again afterwards.
void TFormReelType::FillList() {
    QListWidget* list = ui->ListBoxReelTypes;
    list->setUpdatesEnabled(false);
    list->clear();
    for (const std::string& name : ListReelTypeFiles(folder_))
        list->addItem(QString::fromStdString(name));
    list->setUpdatesEnabled(true);
}

bool TFormReelType::SelectName(const QString& name) {
    const QList<QListWidgetItem*> found = ui->ListBoxReelTypes->findItems(name, Qt::MatchExactly);
    if (found.isEmpty())
        return false;
    ui->ListBoxReelTypes->setCurrentItem(found.front());
    return true;
}

// Showing and reading both walk this table, so a box cannot be filled from one field and read into
// another.
std::array<std::pair<QComboBox*, double ReelType::*>, 8> TFormReelType::DimensionBoxes() const {
    return {{{ui->ComboBoxW, &ReelType::W},
             {ui->ComboBoxP1, &ReelType::P1},
             {ui->ComboBoxE, &ReelType::E},
             {ui->ComboBoxF, &ReelType::F},
             {ui->ComboBoxP0, &ReelType::P0},
             {ui->ComboBoxP2, &ReelType::P2},
             {ui->ComboBoxA, &ReelType::A},
             {ui->ComboBoxB, &ReelType::B}}};
}

void TFormReelType::ShowReelType(const ReelType& t) {
    // Without this the first changed box would run Update while the others still hold the previous
    // type, and mix the two in edited_. One Update follows when all boxes are set.
    suppress_ = true;
    ui->ComboBoxFootprintName->setCurrentText(QString::fromStdString(t.Name));
    for (const auto& [box, field] : DimensionBoxes())
        box->setCurrentText(Millimetres(t.*field));
    suppress_ = false;
    Update();
}

void TFormReelType::Update() {
    if (suppress_)
        return;
    // Starting from the current type carries over what has no box here and is not set by
    // SetPreviewGeometry.
    ReelType t = edited_;
    // The cut counts UTF-8 bytes, not characters.
    t.Name = ui->ComboBoxFootprintName->currentText().toStdString().substr(0, 126);
    for (const auto& [box, field] : DimensionBoxes())
        t.*field = LeadingNumber(box->currentText().toStdString());
    SetPreviewGeometry(t);
    edited_ = std::move(t);
    ++changeCount_;
    ui->PaintBoxRT->update();
    UpdateButtons();
}

// Add needs a change since the last load or save. Delete goes by the edited name, not by the
// list's selection.
void TFormReelType::UpdateButtons() {
    ui->TntSpeedButtonAdd->setEnabled(changeCount_ > 0);
    ui->TntSpeedButtonDelete->setEnabled(!edited_.Name.empty());
}

void TFormReelType::ShowRefusal(const std::string& text) {
    ui->LabelRefusal->setText(QString::fromStdString(text));
    ui->LabelRefusal->setVisible(!text.empty());
}

// A file that fails to load leaves the boxes and edited_ as they were and only shows the reason; a
// good load hides the previous one.
void TFormReelType::ListBoxReelTypesClick() {
    const QListWidgetItem* item = ui->ListBoxReelTypes->currentItem();
    if (item != nullptr) {
        ReelType t;
        t.Name = item->text().toStdString().substr(0, kReelNameLength);
        std::string refusal;
        if (LoadReelType(t, folder_, &refusal))
            ShowReelType(t);
        ShowRefusal(refusal);
    }
    changeCount_ = 0;
    UpdateButtons();
}

void TFormReelType::TntSpeedButtonAddClick() {
    std::string refusal;
    // On success the file is read back through the list, so the boxes show what was stored. On
    // refusal the boxes and the change count stay, so the user can correct the input and add
    // again.
    if (SaveReelType(edited_, folder_, &refusal)) {
        FillList();
        SelectName(QString::fromStdString(edited_.Name));
        ListBoxReelTypesClick();
        changeCount_ = 0;
    } else {
        PlayBeep(0);
    }
    ShowRefusal(refusal);
    UpdateButtons();
}

void TFormReelType::TntSpeedButtonDeleteClick() {
    QListWidget* list = ui->ListBoxReelTypes;
    if (DeleteReelType(this, edited_.Name, folder_)) {
        const QList<QListWidgetItem*> found =
            list->findItems(QString::fromStdString(edited_.Name), Qt::MatchExactly);
        if (!found.isEmpty()) {
            const int row = list->row(found.front());
            // takeItem hands the item over to the caller, who must delete it.
            delete list->takeItem(row);
            if (list->count() > 0) {
                // The entry that moved up into the row is loaded, or the new last one: deleting
                // row 2 of three leaves two entries and selects row 1.
                list->setCurrentRow(std::min(row, list->count() - 1));
                ListBoxReelTypesClick();
            }
        }
        changeCount_ = 0;
    }
    UpdateButtons();
}

// A widget may only be painted while its paint event is being delivered, as it is here. Returning
// true keeps the widget's own painting from following.
bool TFormReelType::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        if (watched == ui->PaintBoxRT) {
            QPainter painter(ui->PaintBoxRT);
            PaintBoxRTPaint(painter);
            return true;
        }
        if (watched == ui->ImageTapeDimensions) {
            QPainter painter(ui->ImageTapeDimensions);
            PaintTapeSketch(painter, ui->ImageTapeDimensions->rect(), palette());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormReelType::PaintBoxRTPaint(QPainter& painter) {
    const QSize size = ui->PaintBoxRT->size();
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before the strip is drawn. The block ends
    // the canvas before the image goes to the widget.
    image.fill(Qt::black);
    {
        QImageCanvas canvas(image);
        ReelStrip strip(edited_, true);
        strip.Draw(canvas, PreviewStripView(edited_, size.height()), 0xFFFFFF, true, 1);
        canvas.Finish();
    }
    painter.drawImage(0, 0, image);
}
