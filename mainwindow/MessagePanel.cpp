/*
 * Shows a message panel floating over the board view, with an icon chosen from the high bits of
 * the message's kind. SetupMessagePanel creates the icon and close labels and installs the event
 * filters that handle clicks and resizing. ShowStatusMessage then records the kind, sets text and
 * icon, sizes and centres the panel, and shows it in machine mode. The stored kind and the
 * dismissed flag together decide whether a repeated message may reappear; ClearMessagePanel resets
 * both.
 */
#include "mainwindow/MessagePanel.h"

#include "mainwindow/VkCNCu.h"
#include "ui_TFormCNC.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QtMath>

namespace {

// Hides the panel on a press on any of its parts.
class PanelClicks : public QObject {
public:
    PanelClicks(QObject* parent, std::function<void()> onClick)
        : QObject(parent), onClick_(std::move(onClick)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            onClick_();
            // Consuming the press keeps it from travelling on from a label to the panel, where the
            // same filter would run the callback again.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
};

// Keeps the close box in the top right corner of the panel.
class PanelResize : public QObject {
public:
    PanelResize(QObject* parent, std::function<void()> onResize)
        : QObject(parent), onResize_(std::move(onResize)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            onResize_();
        // The resize is only observed; the widget must still receive it to handle its own new
        // size.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onResize_;
};

// Corners are spaced evenly on a circle, starting at turnDeg. Since y grows downwards on the
// screen, a positive turn runs clockwise. Eight corners turned by 22.5 degrees give an octagon
// with a flat top, since its corners fall at 22.5, 67.5, 112.5 and so on.
QPolygonF RegularPolygon(int corners, QPointF centre, double radius, double turnDeg) {
    QPolygonF p;
    for (int i = 0; i < corners; ++i) {
        const double a = qDegreesToRadians(turnDeg + 360.0 * i / corners);
        p << centre + QPointF(radius * std::cos(a), radius * std::sin(a));
    }
    return p;
}

} // namespace

int MessagePanelIconIndex(int32_t kind) {
    // Bit 31 is the sign bit, hence the test for a negative value. The bits are tried from the
    // highest down, so with several set the highest decides: 0x60000000 has bits 30 and 29 and
    // gives 1. With none of the four set the answer is -1, no icon.
    if (kind < 0)
        return 0;
    if (kind & (1 << 30))
        return 1;
    if (kind & (1 << 29))
        return 2;
    if (kind & (1 << 28))
        return 3;
    return -1;
}

QPixmap MessagePanelIcon(int index, int side) {
    QPixmap pixmap(side, side);
    // A new pixmap has undefined content, so it is cleared first; an index without a drawing then
    // gives a fully transparent picture.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes and pen widths below are fractions of the side, so the icon scales as a whole.
    const double s = side;
    const QPointF c(s / 2, s / 2);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qRound(s * 0.55));
    p.setFont(font);
    switch (index) {
    case 0: { // spindle fault: a red gear-like disc with a cross
        p.setPen(QPen(QColor(120, 0, 0), s / 16));
        p.setBrush(QColor(220, 40, 30));
        p.drawPolygon(RegularPolygon(16, c, s * 0.46, 0));
        p.setBrush(QColor(255, 235, 230));
        p.drawEllipse(c, s * 0.26, s * 0.26);
        p.setPen(QPen(QColor(170, 0, 0), s / 10, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-s * 0.13, -s * 0.13), c + QPointF(s * 0.13, s * 0.13));
        p.drawLine(c + QPointF(-s * 0.13, s * 0.13), c + QPointF(s * 0.13, -s * 0.13));
        break;
    }
    case 1: { // wait: an hourglass on a blue disc
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 100, 200));
        p.drawEllipse(c, s * 0.47, s * 0.47);
        QPainterPath glass;
        // The outline narrows from 0.36 of the side at top and bottom to a neck of 0.04 at half
        // height.
        glass.moveTo(s * 0.32, s * 0.24);
        glass.lineTo(s * 0.68, s * 0.24);
        glass.lineTo(s * 0.52, s * 0.5);
        glass.lineTo(s * 0.68, s * 0.76);
        glass.lineTo(s * 0.32, s * 0.76);
        glass.lineTo(s * 0.48, s * 0.5);
        glass.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(glass);
        break;
    }
    case 2: { // notice: an exclamation mark on a yellow triangle
        p.setPen(QPen(QColor(120, 90, 0), s / 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(250, 200, 30));
        p.drawPolygon(
            QPolygonF{QPointF(s / 2, s * 0.05), QPointF(s * 0.96, s * 0.92), QPointF(s * 0.04, s * 0.92)});
        p.setPen(Qt::black);
        p.drawText(QRectF(0, s * 0.25, s, s * 0.7), Qt::AlignCenter, QStringLiteral("!"));
        break;
    }
    case 3: { // stop: a red octagon with a white bar
        p.setPen(QPen(Qt::white, s / 16));
        p.setBrush(QColor(200, 20, 20));
        p.drawPolygon(RegularPolygon(8, c, s * 0.47, 22.5));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.22, s * 0.42, s * 0.56, s * 0.16));
        break;
    }
    default:
        break;
    }
    return pixmap;
}

void TFormCNC::SetupMessagePanel() {
    QWidget* panel = ui->PanelMessage;
    // The panel floats over the board view instead of taking a row of the window.
    panel->setParent(ui->PanelPaint);
    // Lets the widget paint the background and border given by the style sheet.
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("QWidget#PanelMessage{background:#FFFFE1;border:1px solid #7F7F7F}"
                                        "QLabel{color:black;background:transparent}"));
    PaintBoxMessage = new QLabel(panel);
    PaintBoxMessage->setObjectName(QStringLiteral("PaintBoxMessage"));
    PaintBoxMessage->setFixedSize(MessagePanelIconSide, MessagePanelIconSide);
    PaintBoxMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The cast is unchecked: the form must give this panel a box layout.
    auto* layout = static_cast<QBoxLayout*>(panel->layout());
    layout->insertWidget(0, PaintBoxMessage, 0, Qt::AlignTop);
    // The close box is outside the layout, so the right margin reserves its width and the text
    // does not run under it.
    layout->setContentsMargins(6, 6, MessagePanelCloseSide + 6, 6);
    layout->setSpacing(8);
    ImageMessageClose = new QLabel(panel);
    ImageMessageClose->setObjectName(QStringLiteral("ImageMessageClose"));
    ImageMessageClose->setFixedSize(MessagePanelCloseSide, MessagePanelCloseSide);
    ImageMessageClose->setAlignment(Qt::AlignCenter);
    ImageMessageClose->setText(QStringLiteral("\u00D7"));
    ImageMessageClose->setToolTip(QStringLiteral("Close"));
    ImageMessageClose->setCursor(Qt::PointingHandCursor);
    // One filter serves the panel and its three labels, so a press anywhere on them dismisses the
    // message. The panel is its parent and deletes it.
    auto* clicks = new PanelClicks(panel, [this] { HideMessagePanelByClick(); });
    for (QWidget* w :
         {panel, static_cast<QWidget*>(PaintBoxMessage), static_cast<QWidget*>(ui->TntLabelStatusMessage),
          static_cast<QWidget*>(ImageMessageClose)})
        w->installEventFilter(clicks);
    panel->installEventFilter(new PanelResize(panel, [this] { PanelMessageResize(); }));
    ui->PanelPaint->installEventFilter(new PanelResize(panel, [this] { PlaceMessagePanel(); }));
    panel->hide();
}

void TFormCNC::PanelMessageResize() {
    if (ImageMessageClose == nullptr)
        return;
    // The box sits flush right: in a panel 200 wide, a box 16 wide goes to x = 184.
    ImageMessageClose->move(ui->PanelMessage->width() - ImageMessageClose->width(), 0);
    ImageMessageClose->raise();
}

void TFormCNC::PlaceMessagePanel() {
    QWidget* panel = ui->PanelMessage;
    const QRect area = ui->BoardView->geometry();
    // The text may just have changed: the size follows it now, not at the next layout pass.
    panel->layout()->invalidate();
    // Activating the layout at once makes sizeHint below count the new text and the icon's
    // visibility.
    panel->layout()->activate();
    // Capping the size at the view's keeps the centring offsets from going negative. A panel 300
    // wide in a view 800 wide is moved in by 250.
    const QSize size = panel->sizeHint().boundedTo(area.size());
    panel->resize(size);
    panel->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void TFormCNC::PaintBoxMessagePaint() {
    const int index = MessagePanelIconIndex(static_cast<int32_t>(messageKinds_));
    ui->PanelMessage->setProperty("image", index);
    if (PaintBoxMessage == nullptr)
        return;
    // Without an icon the text takes its room.
    PaintBoxMessage->setVisible(index >= 0);
    if (index < 0)
        PaintBoxMessage->clear();
    else
        PaintBoxMessage->setPixmap(MessagePanelIcon(index, MessagePanelIconSide));
}

void TFormCNC::ShowStatusMessage(const QString& text, int32_t kind) {
    QWidget* panel = ui->PanelMessage;
    // A message the operator closed stays away until another one comes.
    if (static_cast<uint32_t>(kind) == messageKinds_ && (!panel->isHidden() || messageDismissed_))
        return;
    // Repeats are recognised by kind alone. Outside machine mode the panel stays hidden without
    // being dismissed, so the same kind passes the test above again and can appear once machine
    // mode is on.
    messageKinds_ = static_cast<uint32_t>(kind);
    messageDismissed_ = false;
    ui->TntLabelStatusMessage->setText(text);
    PaintBoxMessagePaint();
    // This comes after text and icon are set, since both affect the size, and before the panel is
    // shown, so it appears in its final place.
    PlaceMessagePanel();
    panel->raise();
    panel->setVisible(machineMode_);
    if (machineMode_)
        panel->repaint();
}

void TFormCNC::ClearMessagePanel() {
    // Forgetting the kind lets the same message show again after a clear, even if it had been
    // dismissed.
    messageKinds_ = 0;
    messageDismissed_ = false;
    ui->PanelMessage->hide();
}

bool TFormCNC::IsMessagePanelVisible() const {
    // isHidden reflects the panel's own state, so the answer stays true while a parent window is
    // hidden.
    return !ui->PanelMessage->isHidden();
}

void TFormCNC::HideMessagePanelByClick() {
    // The kind is kept, unlike in ClearMessagePanel, so that ShowStatusMessage can recognise a
    // repeat of the dismissed message.
    messageDismissed_ = true;
    ui->PanelMessage->hide();
}
