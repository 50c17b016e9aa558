#pragma once
// "Camera Settings": one row per image property of a camera (label, slider, "Auto" toggle) and
// "Default Settings". Edits the device live; when it closes, the device's values go into the
// camera slot's settings. At most one instance.
#include <QDialog>

#include <memory>

namespace Ui {
class TFormVideoControl;
}
class CaptureCamera;
class QSlider;
class QTimer;
class QToolButton;
class QWidget;

class TFormVideoControl : public QDialog {
    Q_OBJECT
public:
    TFormVideoControl(QWidget* owner, CaptureCamera* capture);
    ~TFormVideoControl() override;

    bool PropertiesAvailable() const { return propertiesAvailable_; }
    // Rows set up by the last SetupAllSliders.
    int VisibleRows() const;
    QSlider* Slider(int property) const;
    QToolButton* AutoButton(int property) const;
    QWidget* Row(int property) const;

    void SetupAllSliders();
    void SpeedButtonDefaultClick();
    void Timer1Timer();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct RowWidgets {
        QWidget* panel;
        QSlider* slider;
        QToolButton* button;
    };
    void RowChanged(int property);
    void ApplySlider(int property, int32_t value, bool automatic);
    void LayoutRows();
    const RowWidgets& RowOf(int property) const;

    std::unique_ptr<Ui::TFormVideoControl> ui;
    CaptureCamera* capture_;
    bool propertiesAvailable_ = false;
    bool updating_ = false;
    bool closed_ = false;
    RowWidgets rows_[10]{};
    QTimer* timer_ = nullptr;
};

bool ShowVideoControlForm(QWidget* owner, CaptureCamera* capture);
bool CloseVideoControlForm();
bool IsVideoControlFormOpen();
TFormVideoControl* VideoControlForm();
