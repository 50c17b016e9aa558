/*
 * Moves window geometry between Qt widgets and the placement core, and inch values between the
 * core's text form and edits or combo boxes. Saving reads position and size off the form;
 * restoring lets the core compute a placement and touches the form only when that succeeds. The
 * core learns the screen size through a global function pointer, which both restore functions fill
 * in if it is still empty.
 */
#include "base/ui/FormPlacementUi.h"

#include "base/FormPlacement.h"
#include "base/Units.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

namespace {

// Without a primary screen the empty QRect yields 0 x 0.
void PrimaryScreenSize(int32_t& width, int32_t& height) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    width = area.width();
    height = area.height();
}

// move() positions the window frame while resize() sets the client area, the same pair that pos()
// and width()/height() deliver in SaveFormPlacement, so a saved form comes back without drifting
// by its border.
void Apply(QWidget* form, const FormPlacement& p) {
    form->move(p.left, p.top);
    form->resize(p.width, p.height);
}

} // namespace

void InstallScreenSizeProvider() {
    FullScreenClientSizeProvider = PrimaryScreenSize;
}

int32_t SaveFormPlacement(const QWidget* form, std::string_view section) {
    const QPoint at = form->pos();
    return WriteFormPlacement(section, at.x(), at.y(), form->width(), form->height());
}

bool RestoreFormPlacement(QWidget* form, std::string_view section, bool useScreenDefaults) {
    if (!FullScreenClientSizeProvider)
        InstallScreenSizeProvider();
    FormPlacement p;
    // The form's minimum size goes in as input; on false the form keeps its present geometry.
    if (!ComputeRestoredPlacement(section, useScreenDefaults, form->minimumWidth(), form->minimumHeight(), p))
        return false;
    Apply(form, p);
    return true;
}

bool RestoreFormPlacementWithin(QWidget* form, std::string_view section, const QWidget* bounding) {
    if (!FullScreenClientSizeProvider)
        InstallScreenSizeProvider();
    FormPlacement p;
    // Without a bounding widget the zeros are only fillers; the separate flag tells the core that
    // no bounds apply.
    const int32_t bw = bounding ? bounding->width() : 0, bh = bounding ? bounding->height() : 0;
    if (!ComputeRestoredPlacementWithin(section, form->minimumWidth(), form->minimumHeight(), bw, bh,
                                        bounding != nullptr, p))
        return false;
    Apply(form, p);
    return true;
}

// Widgets that are neither a line edit nor a combo box are silently left alone.
void SetControlInchValue(QWidget* control, double inch) {
    const QString text = QString::fromStdString(InchValueText(inch));
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* box = qobject_cast<QComboBox*>(control))
        box->setEditText(text);
}

// On false, for other kinds of widget, inch is not written, so the caller's value survives.
bool GetControlInchValue(const QWidget* control, double& inch) {
    QString text;
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        text = edit->text();
    else if (const auto* box = qobject_cast<const QComboBox*>(control))
        text = box->currentText();
    else
        return false;
    inch = InchValueFromText(text.toStdString());
    return true;
}

// Items are appended without clearing the box, so a second call would duplicate the list. In a box
// that starts empty, the item index equals the size index i.
void FillMilSizeItems(QComboBox* box) {
    for (int32_t i = 0; i < kMilSizeItems; ++i)
        box->addItem(QString::fromStdString(MilSizeItemText(i)));
}
