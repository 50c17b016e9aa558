#pragma once
// "Pick & Place": the component panel. It groups the components of the visible component lists of
// one board side by footprint, comment and side, shows each group with a bar of its progress and
// lists the designators of the selected group with their mount states. The grouping, the states
// and the item texts are the pick-and-place job's (pnp/MountStates.h); this panel only shows them
// and hands the operator's commands back.
#include "pnp/MountStates.h"
#include "pnp/PnpRunState.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormFilterPNP;
}
class QLabel;
class QMenu;
class QPainter;
class QTimer;
class QToolButton;

class TFormFilterPNP : public QWidget {
    Q_OBJECT
public:
    explicit TFormFilterPNP(QWidget* parent);
    ~TFormFilterPNP() override;

    // Rebuilds groups and lists from the project; true when any component was gathered.
    bool RebuildComponentGroups();
    // Rebuilt, the group and the designators chosen kept where they are still listed.
    void RefreshComponentList();
    // Re-reads the states of the shown group and the counts of all groups, and repaints.
    void RefreshStates();
    void SelectSide(char side);
    void ShowMachinePanel(bool on);
    // The run test of the three runs: one selected designator, not mounted, inside the windows,
    // and a calibrated nozzle.
    bool CanRunFreeStyle(bool nozzleCalibrated);
    // What the runs' guards read of the designator list (the focused designator selected, as a
    // press of a run button would).
    PnpReadiness Readiness(bool nozzleCalibrated);
    // Sets the state (1 not mounted, 2 mounted, 3 disabled) of the selected designators; true when
    // a set changed.
    bool SetDesignatorStates(int32_t state);
    bool SelectNextNotMounted();
    // The items a run started now visits, in order: the focused one and, unless focusedOnly, every
    // one after it not mounted (as SelectNextNotMounted steps through them).
    std::vector<std::string> RunItemTexts(bool focusedOnly) const;
    // The state of the focused designator alone. The runs mark a component mounted only after its
    // place succeeded.
    bool SetSelectedState(int32_t state);
    // The state of one designator by its item text, listed or not.
    bool SetItemState(const std::string& itemText, int32_t state);
    // The focused designator's component becomes the current component (no move).
    bool LoadSelectedComponent();
    // Brings the top camera (centreCamera) or the nozzle over the focused designator's component.
    bool PrepareSelectedComponent(bool centreCamera);
    // Back over the last component reached; not with the bottom camera.
    bool MoveToLastComponent();
    // The selection handler: loads the focused component, marks the selected ones on the desk
    // and, with the bottom camera, turns the nozzle to the component. True when any was marked.
    bool ApplyDesignatorSelection();
    // Designators selected in the list (the readiness checklist asks for a first one).
    int32_t SelectedDesignatorCount() const;
    void ClearDesignatorSelection();
    // Selects the group that holds the designator (letter case ignored) and the designator in it.
    bool FindDesignator(const QString& text);

    const ComponentGroups& Groups() const { return groups_; }
    GroupCount CountOfGroup(int32_t group) const;
    int32_t StateOfItem(int32_t item) const;
    // The enabled state follows the ticks of a timer of the owner (every fourth of a 50 ms one)
    // instead of its own 200 ms timer: the program wakes once for both.
    void FollowTicksOf(QTimer* ownerTimer, int everyTicks);

    // Called after a state change (the window autosaves) and after each selection change.
    std::function<void()> onStatesChanged;
    std::function<void()> onSelectionChanged;
    // After the side changed: the board view shows that side ('T' or 'B'), so the components of
    // the side are the ones handed to the runs.
    std::function<void(char side)> onSideChanged;

    // The footprint preview: the group's footprint drawn when a footprint source knows it; the
    // preview hides otherwise. True when found and shown.
    bool ShowFootprintInfo(const std::string& name);
    // Repaints the spindle's nozzle strip of the footer.
    void InvalidateNozzleInfo();
    void EnableSpeedButton(bool on);
    // The machine speed mode (1 slow, 2 normal, 3 fast) and the switch to another; the window sets
    // them.
    std::function<int()> machineSpeedMode = [] { return 2; };
    std::function<void(int mode)> setMachineSpeedMode = [](int) {};

public slots:
    void TntComboBoxLayerChange();
    void ListBoxCommentFootPrintClick();
    void ListBoxDesignatorClick();
    void ListBoxDesignatorDblClick();
    void ComboBoxDesignatorChange();
    void TntCheckBoxShowCommentClick();
    void TntCheckBoxShowFootprintClick();
    void Timer1Timer();
    // The focused designator item's text; empty when none is focused.
    std::string FocusedItemText() const;

private:
    void BuildFooter();
    void PaintFootprint(QPainter& painter);
    void PaintNozzleInfo(QPainter& painter);
    void ChooseMachineSpeed(int mode);
    void FillDesignatorList();
    void UpdateDesignatorStates();
    void UpdateCountLabel();
    void UpdateSummaryLabels();
    // Placed and left of both sides, on one line.
    void UpdatePlacedLabel();
    void ShowDesignatorMenu(const QPoint& at);
    void ShowFootprintMenu(const QPoint& at);
    bool ApplyStates(const std::vector<DesignatorItem>& items, int32_t state);

    std::unique_ptr<Ui::TFormFilterPNP> ui;
    ComponentGroups groups_;
    std::vector<GroupCount> counts_;
    std::vector<int32_t> itemStates_;
    QTimer* Timer1 = nullptr;
    QWidget* PanelFootPrint = nullptr;
    QLabel* LabelFootPrint = nullptr;
    QWidget* PaintBoxFootPrint = nullptr;
    QLabel* TntLabelFootPrintDimensions = nullptr;
    QWidget* PaintBoxNozzleInfo = nullptr;
    QToolButton* TntSpeedButtonMachineSpeed = nullptr;
    QMenu* TntPopupMenuMachineSpeed = nullptr;
    // Shared by the selection and the double-click handlers: their machine waits pump messages.
    bool inSelection_ = false;
};

// Process-wide display flags of the pick-and-place layer drawing, bound to the panel's boxes.
extern bool ShowPnpComments;
extern bool ShowPnpFootprints;
extern bool PnpSelectionShown;

// Enables or disables the panel's machine speed button when the panel exists.
void EnablePnpSpeedButton(bool on);
