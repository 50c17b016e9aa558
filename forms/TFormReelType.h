#pragma once
// "Reel Type": lists the registered reel types, edits one (name and tape dimensions), saves and
// deletes them and previews the tape as a strip. The files and the strip are the pick-and-place
// job's (pnp/ReelType.h, pnp/ReelStrip.h); this dialog only edits a ReelType and shows it.
#include "pnp/ReelType.h"

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace Ui {
class TFormReelType;
}
class QComboBox;
class QPainter;

// Asks "Do you want to delete '<name>'?" and deletes the type's file on Yes; true when it is gone.
// False without a window, for a name that is no plain file name, or on No.
bool DeleteReelType(QWidget* window, std::string_view name, std::string_view folder);

class TFormReelType : public QDialog {
    Q_OBJECT
public:
    // Shows reelType, lists the files of folder and selects currentName when listed (else the
    // first entry) and loads it.
    TFormReelType(QWidget* owner, const ReelType& reelType, const std::string& currentName,
                  std::string folder = ReelTypeFolder());
    ~TFormReelType() override;

    const ReelType& Edited() const { return edited_; }
    int ChangeCount() const { return changeCount_; }

public slots:
    void ListBoxReelTypesClick();
    void TntSpeedButtonAddClick();
    void TntSpeedButtonDeleteClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillList();
    // Selects the name in the list; false when it is not listed.
    bool SelectName(const QString& name);
    // The boxes of the tape dimensions, each with the field it edits.
    std::array<std::pair<QComboBox*, double ReelType::*>, 8> DimensionBoxes() const;
    void ShowReelType(const ReelType& reelType);
    // The controls into the edited type (with the preview's geometry), counted as a change.
    void Update();
    void UpdateButtons();
    void ShowRefusal(const std::string& text);
    void PaintBoxRTPaint(QPainter& painter);

    std::unique_ptr<Ui::TFormReelType> ui;
    std::string folder_;
    ReelType edited_;
    bool suppress_ = false;
    int changeCount_ = 0;
};

// The dialog while it exists (one at a time), else null.
extern TFormReelType* FormReelType;
