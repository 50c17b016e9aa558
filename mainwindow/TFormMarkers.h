#pragma once
// "Registration pins & Thumbtacks": the markers of the desk listed with a visibility check each,
// added or updated from the edits and deleted; the list is saved to "Default.tck" on closing when
// something changed.
#include "project/Markers.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TFormMarkers;
}

class TFormMarkers : public QDialog {
    Q_OBJECT
public:
    // The central line's Y (inch) is offered for a registration pin; millimetres by "Units[mm]".
    TFormMarkers(QWidget* owner, MarkerList& list, bool millimetres, double centralLineY);
    ~TFormMarkers() override;
    int ChangeCount() const { return changes_; }

public slots:
    void TntSpeedButtonAddClick();
    void TntSpeedButtonDelClick();
    void CheckListBoxMarkersClick();
    void CheckListBoxMarkersClickCheck();
    void ComboBoxTypeClick();

    // Closing saves the list when the dialog changed something.
    void done(int result) override;

private:
    void Fill();
    void UpdateButtons();
    QString Unit(double tenThousandths) const;

    std::unique_ptr<Ui::TFormMarkers> ui;
    MarkerList& list_;
    bool mm_;
    double centralLineY_;
    int changes_ = 0;
    bool filling_ = false;
};

// Shows the dialog modally for the process's marker list.
bool ShowMarkersDialog(QWidget* owner, bool millimetres, double centralLineY);
