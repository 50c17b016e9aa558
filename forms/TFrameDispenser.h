#pragma once
// The dispenser's tool list: the eight tools of one needle in an owner-drawn list, the selected
// row edited in place by five editable drop-downs, the on/off image toggling a tool, and the
// choice of the dot layout's algorithm. It tells its owner window what changed by private message
// (UM_FORM_COMMAND: 1 move to a tool's test dots, 2 needle changed, 3 row committed).
#include <QEvent>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QToolButton;

inline constexpr uint32_t UM_FORM_COMMAND = 3356;

class TFrameDispenser : public QWidget {
    Q_OBJECT
public:
    explicit TFrameDispenser(QWidget* parent = nullptr);

    // The window that receives the notifications (posted to it as UM_FORM_COMMAND events).
    void SetOwnerWindow(QObject* owner) { owner_ = owner; }
    // Millimetres or mil; read on every unit check.
    void SetUnitSource(std::function<bool()> millimetres) { millimetres_ = std::move(millimetres); }
    void SelectNeedle(int32_t needle);
    void UpdateUnitCaptions(bool force);
    void HideEditors();
    void CommitSelectedRow();
    int32_t BuildWorkList(bool singleNeedle);
    void Repaint();

    int32_t Needle() const { return needle_; }
    double MaxDiameter() const { return maxDiameter_; }
    int32_t SelectedRow() const { return selectedRow_; }
    int32_t changesA = 0; // dot layout
    int32_t changesB = 0; // program only

    QWidget* PanelTop0 = nullptr;
    QWidget* PanelTop1 = nullptr;
    QComboBox* TntComboBoxAlrogithm = nullptr;
    QComboBox* ComboBoxNeedles = nullptr;
    QListWidget* ListBoxDispenserTools = nullptr;
    std::array<QComboBox*, 5> editors{}; // ComboBox2 .. ComboBox6
    QToolButton* TntSpeedButtonMoveTo = nullptr;
    std::array<QLabel*, 8> captions{}; // TntLabelC1 .. TntLabelC8

    // The columns' left edges and widths (8 columns), from the captions.
    std::array<int, 9> columns{};
    // A press on a row at x (list coordinates): selects it, toggles the tool on the on/off image.
    void PressRow(int32_t row, int x);
    void PlaceEditors();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ComboBoxNeedlesChange(int index);
    void ComputeColumns();
    void FillValueLists();
    void LoadRow(int32_t row);
    void CommitRow(int32_t row);
    void UpdateDiameterCaption();
    void Post(int wParam, intptr_t lParam);
    bool Millimetres() const { return millimetres_ && millimetres_(); }

    QObject* owner_ = nullptr;
    std::function<bool()> millimetres_;
    int32_t needle_ = 0;
    double maxDiameter_ = 0.161;
    int32_t selectedRow_ = -1;
    int32_t topRow_ = -1;
    int unitShown_ = -1;
    friend class DispenserRowDelegate;
};

// The private message a frame or dialog sends its owner window.
class FormCommandEvent : public QEvent {
public:
    FormCommandEvent(int wParam, intptr_t lParam)
        : QEvent(static_cast<QEvent::Type>(UM_FORM_COMMAND)), wParam(wParam), lParam(lParam) {}
    int wParam;
    intptr_t lParam;
};
