/*
 * Opens the reel-type dialog from a menu action and a tool button, and fills the main window's
 * reel-type box from the listed files. Both clicks run the same modal function, which posts a
 * reload command once the dialog has closed.
 */
#include "mainwindow/ReelTypeCommands.h"

#include "forms/TFormReelType.h"
#include "machine/link/LinkHooks.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/MessageMap.h"
#include "mainwindow/VkCNCu.h"
#include "project/MainSettings.h"
#include "ui_TFormCNC.h"

#include <QSignalBlocker>

void ShowReelTypeDialog(QWidget* owner, const ReelType& reelType) {
    BeginModalDialog();
    {
        TFormReelType form(owner, reelType, CurrentSettings.ReelTypeName);
        form.exec();
    }
    EndModalDialog();
    PostMainFormMessage(UM_MAIN_COMMAND, static_cast<intptr_t>(MainCommandKind::ReloadReelTypes), 0);
}

void TFormCNC::WireReelTypeCommands() {
    connect(ui->ReelTypeSetup1, &QAction::triggered, this, &TFormCNC::ReelTypeSetup1Click);
    connect(ui->TntSpeedButtonRellTypeEditor, &QToolButton::clicked, this,
            &TFormCNC::TntSpeedButtonRellTypeEditorClick);
    ReloadReelTypeBox();
}

void TFormCNC::ReelTypeSetup1Click() {
    ShowReelTypeDialog(this, DefaultReelType());
}

void TFormCNC::TntSpeedButtonRellTypeEditorClick() {
    ShowReelTypeDialog(this, DefaultReelType());
}

void TFormCNC::ReloadReelTypeBox() {
    QComboBox* box = ui->ComboBoxReelType;
    // Clearing and refilling would otherwise emit index changes as if the user had picked a type.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const std::string& name : ListReelTypeFiles())
        box->addItem(QString::fromStdString(name));
    // findText gives -1 for a name that is not listed, which leaves the box with nothing selected.
    box->setCurrentIndex(box->findText(QString::fromStdString(CurrentSettings.ReelTypeName)));
}
