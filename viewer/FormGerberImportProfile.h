#pragma once
// "Gerber Import Profiles": lists, shows, saves and deletes the ".CGIC" profiles of a folder.
#include "viewer/ImportProfile.h"

#include <QDialog>

#include <array>

class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

class TTntFormGerberImportProfile : public QDialog {
    Q_OBJECT
public:
    TTntFormGerberImportProfile(QWidget* owner, std::string folder, const ImportProfilePatterns* patterns,
                                const ImportNumberFormat* format);

    void ShowProfile();
    void TakeProfile();
    void ListProfiles(const std::string& select);
    // False (with a beep) when the name is blank after making it file-safe.
    bool Save();
    void DeleteSelected();
    void OpenSelected();

    QListWidget* ListBoxProfiles = nullptr;
    QLineEdit* EditName = nullptr;
    std::array<QLineEdit*, ImportProfilePatterns::kSlots> slotEdits{};

private:
    std::string folder_;
    ImportProfilePatterns patterns_;
    ImportNumberFormat format_;
    std::string name_;
    QRadioButton* inch_ = nullptr;
    QRadioButton* metric_ = nullptr;
    QRadioButton* absolute_ = nullptr;
    QRadioButton* incremental_ = nullptr;
    QRadioButton* leading_ = nullptr;
    QRadioButton* trailing_ = nullptr;
    QRadioButton* none_ = nullptr;
    QComboBox* digitsInt_ = nullptr;
    QComboBox* digitsDec_ = nullptr;
};

// Shows the editor modally on copies of the block and the format (either may be null); the
// caller's are never changed.
int ShowImportProfileEditor(QWidget* owner, const std::string& folder, const ImportProfilePatterns* patterns,
                            const ImportNumberFormat* format);
