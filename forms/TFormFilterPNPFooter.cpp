// The component panel's lower parts: the preview of the selected group's footprint with its size
// and pitch, and the footer strip with the spindle's nozzle and the machine speed button.
#include "forms/TFormFilterPNP.h"

#include "base/Language.h"
#include "base/Units.h"
#include "pnp/FootprintPreview.h"
#include "pnp/NozzleTypes.h"
#include "pnp/PnpRunState.h"
#include "ui_TFormFilterPNP.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// QPointer turns null by itself when the panel is destroyed, so EnablePnpSpeedButton can be called
// before a panel exists or after it is gone. BuildFooter sets it, so the panel built last is the
// one reached.
QPointer<TFormFilterPNP> ThePanel;

// A widget that hands its painting to a function (the paint boxes).
class PaintBox : public QWidget {
public:
    PaintBox(QWidget* parent, std::function<void(QPainter&)> paint)
        : QWidget(parent), paint_(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // The painter lives only for this call, so the paint function must not keep it. paint_
        // must hold a function: calling an empty std::function throws.
        QPainter p(this);
        paint_(p);
    }

private:
    std::function<void(QPainter&)> paint_;
};

// The pictures of the spindle states: 3 nozzle in the spindle, 4 no nozzle, 5 unknown.
void DrawSpindleImage(QPainter& p, int image, const QRect& r) {
    // Saved here and restored at the end, so that the pen, brush and antialiasing do not carry
    // over into what the caller draws next with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Numbers other than 3 and 4 get the gray body, but only 5 adds the question mark.
    const QColor body = image == 3   ? QColor(0x30, 0x60, 0xC0)
                        : image == 4 ? QColor(0x80, 0x20, 0x20)
                                     : Qt::gray;
    p.setPen(QPen(body.darker(), 1));
    p.setBrush(body);
    const int cx = r.center().x();
    p.drawRect(QRect(cx - 6, r.top() + 1, 12, r.height() / 2));
    if (image == 3) {
        const int mid = r.top() + r.height() / 2 + 1;
        QPolygon tip;
        tip << QPoint(cx - 4, mid) << QPoint(cx + 4, mid) << QPoint(cx + 1, r.bottom() - 1)
            << QPoint(cx - 1, r.bottom() - 1);
        p.drawPolygon(tip);
    }
    else if (image == 5)
        p.drawText(r, Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("?"));
    p.restore();
}

} // namespace

// A plain function, so callers need no pointer to the form; without a panel the call does nothing.
void EnablePnpSpeedButton(bool on) {
    if (ThePanel)
        ThePanel->EnableSpeedButton(on);
}

// Needs the generated ui with PanelBottom and the form's own layout to be in place. A cast gives
// null when a layout is of another kind; the widgets are then still created but not put into a
// layout.
void TFormFilterPNP::BuildFooter() {
    ThePanel = this;
    // With nothing selected PaintFootprint draws nothing until ShowFootprintInfo finds a group.
    SelectedFootprint.Clear();
    auto* column = qobject_cast<QVBoxLayout*>(layout());
    PanelFootPrint = new QWidget(this);
    PanelFootPrint->setObjectName(QStringLiteral("PanelFootPrint"));
    auto* fp = new QVBoxLayout(PanelFootPrint);
    fp->setContentsMargins(2, 2, 2, 2);
    LabelFootPrint = new QLabel(PanelFootPrint);
    LabelFootPrint->setObjectName(QStringLiteral("LabelFootPrint"));
    PaintBoxFootPrint = new PaintBox(PanelFootPrint, [this](QPainter& p) { PaintFootprint(p); });
    PaintBoxFootPrint->setObjectName(QStringLiteral("PaintBoxFootPrint"));
    PaintBoxFootPrint->setMinimumHeight(100);
    TntLabelFootPrintDimensions = new QLabel(PanelFootPrint);
    TntLabelFootPrintDimensions->setObjectName(QStringLiteral("TntLabelFootPrintDimensions"));
    fp->addWidget(LabelFootPrint);
    fp->addWidget(PaintBoxFootPrint, 1);
    fp->addWidget(TntLabelFootPrintDimensions);
    // Stays hidden until ShowFootprintInfo finds a footprint.
    PanelFootPrint->setVisible(false);
    // Inserting at PanelBottom's own index pushes it down by one, so the preview sits directly
    // above the footer.
    if (column)
        column->insertWidget(column->indexOf(ui->PanelBottom), PanelFootPrint);

    auto* bottom = qobject_cast<QHBoxLayout*>(ui->PanelBottom->layout());
    PaintBoxNozzleInfo = new PaintBox(ui->PanelBottom, [this](QPainter& p) { PaintNozzleInfo(p); });
    PaintBoxNozzleInfo->setObjectName(QStringLiteral("PaintBoxNozzleInfo"));
    PaintBoxNozzleInfo->setMinimumHeight(30);
    auto* right = new QWidget(ui->PanelBottom);
    right->setObjectName(QStringLiteral("PanelFooter_Right"));
    auto* rightLayout = new QHBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    TntSpeedButtonMachineSpeed = new QToolButton(right);
    TntSpeedButtonMachineSpeed->setObjectName(QStringLiteral("TntSpeedButtonMachineSpeed"));
    TntSpeedButtonMachineSpeed->setText(QStringLiteral("Normal"));
    TntSpeedButtonMachineSpeed->setToolTip(QStringLiteral("Machine Speed "));
    rightLayout->addWidget(TntSpeedButtonMachineSpeed);
    if (bottom) {
        // The stretch of 1 gives the spare width to the nozzle strip and keeps the speed button at
        // the right edge.
        bottom->addWidget(PaintBoxNozzleInfo, 1);
        bottom->addWidget(right);
    }
    TntPopupMenuMachineSpeed = new QMenu(this);
    TntPopupMenuMachineSpeed->setObjectName(QStringLiteral("TntPopupMenuMachineSpeed"));
    // The object names and modes here are matched again by the aboutToShow handler below, so a
    // change to either must be made in both places.
    const struct {
        const char* name;
        const char* text;
        int mode;
    } items[] = {{"SlowSpeed1", "Slow Speed", 1},
                 {"NormalSpeed1", "Normal Speed", 2},
                 {"FastSpeed1", "Fast Speed", 3}};
    for (const auto& item : items) {
        QAction* a = TntPopupMenuMachineSpeed->addAction(QString::fromUtf8(item.text));
        a->setObjectName(QString::fromUtf8(item.name));
        a->setCheckable(true);
        // The mode is captured by value because the items array is gone once BuildFooter returns.
        connect(a, &QAction::triggered, this, [this, mode = item.mode] { ChooseMachineSpeed(mode); });
    }
    // A click toggles a checkable action's own mark, even when ChooseMachineSpeed refuses the
    // choice. Setting all marks from the stored mode at each opening corrects that: mode 2 leaves
    // only "Normal Speed" checked.
    connect(TntPopupMenuMachineSpeed, &QMenu::aboutToShow, this, [this] {
        const int mode = machineSpeedMode();
        for (QAction* a : TntPopupMenuMachineSpeed->actions())
            a->setChecked((a->objectName() == QLatin1String("SlowSpeed1") && mode == 1) ||
                          (a->objectName() == QLatin1String("NormalSpeed1") && mode == 2) ||
                          (a->objectName() == QLatin1String("FastSpeed1") && mode == 3));
    });
    connect(TntSpeedButtonMachineSpeed, &QToolButton::clicked, this, [this] {
        TntPopupMenuMachineSpeed->popup(
            TntSpeedButtonMachineSpeed->mapToGlobal(TntSpeedButtonMachineSpeed->rect().bottomLeft()));
    });
}

void TFormFilterPNP::ChooseMachineSpeed(int mode) {
    // While the machine is working the choice is dropped and the stored mode stays as it was.
    if (IsMachineOperationActive())
        return;
    setMachineSpeedMode(mode);
    // The strip is composed from the speed mode, so it is out of date as soon as the mode changes.
    InvalidateNozzleInfo();
}

void TFormFilterPNP::EnableSpeedButton(bool on) {
    if (TntSpeedButtonMachineSpeed && TntSpeedButtonMachineSpeed->isEnabled() != on)
        TntSpeedButtonMachineSpeed->setEnabled(on);
}

void TFormFilterPNP::InvalidateNozzleInfo() {
    // update() only schedules a paint, so several calls in a row end in one repaint by
    // PaintNozzleInfo.
    if (PaintBoxNozzleInfo)
        PaintBoxNozzleInfo->update();
}

// Clears the old selection before looking up the new one, so a failed lookup cannot leave the
// previous footprint to be painted. The result tells whether a footprint is shown.
bool TFormFilterPNP::ShowFootprintInfo(const std::string& name) {
    SelectedFootprint.Clear();
    if (name.empty())
        return false;
    // SelectFootprint has to fill SelectedFootprint, which was just cleared: the texts below and
    // PaintFootprint read from it.
    const bool found = SelectFootprint(name);
    if (found) {
        TntLabelFootPrintDimensions->setText(
            QString::fromStdString(FootprintSizeText(SelectedFootprint.geometry, IsMetricDisplay())));
        LabelFootPrint->setText(QString::fromStdString(SelectedFootprint.name));
        PanelFootPrint->update();
    }
    PanelFootPrint->setVisible(found);
    return found;
}

void TFormFilterPNP::PaintFootprint(QPainter& p) {
    // A cleared selection or a package index below 0 leaves the box blank.
    if (!SelectedFootprint.data || SelectedFootprint.package < 0)
        return;
    const QRectF r = PaintBoxFootPrint->rect();
    // Worked out at each paint from the current box size, so the drawing follows when the panel is
    // resized.
    const double scale = FootprintPreviewScale(SelectedFootprint.geometry, r.width(), r.height());
    SelectedFootprint.data->DrawPackage(SelectedFootprint.package, p, r, r.center(), scale, 0, true, false);
}

void TFormFilterPNP::PaintNozzleInfo(QPainter& p) {
    const NozzleStripText strip = NozzleStrip(machineSpeedMode());
    const QRect r = PaintBoxNozzleInfo->rect();
    // State 1 uses the normal text colour, state 0 dark red and other states gray.
    const QColor font = strip.state == 1   ? palette().color(QPalette::WindowText)
                        : strip.state == 0 ? QColor(0x80, 0, 0)
                                           : QColor(Qt::gray);
    p.fillRect(r, palette().color(QPalette::Button));
    constexpr int kImageW = 24, kImageH = 27;
    // Centred vertically by whole pixels: in a box 30 high, (30 - 27) / 2 + 1 puts the picture at
    // row 2, ending at row 28.
    DrawSpindleImage(p, strip.image,
                     QRect(r.left() + 2, r.top() + (r.height() - kImageH) / 2 + 1, kImageW, kImageH));
    p.setPen(font);
    // The text starts 26 pixels in, just past the picture, and its width is cut by the same 26 so
    // that it ends at the box's right edge.
    p.drawText(QRect(r.left() + kImageW + 2, r.top(), r.width() - kImageW - 2, r.height()),
               Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(strip.text));
}
