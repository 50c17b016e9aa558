/*
 * Fills the shared dispenser tool table with a mix of tool states, then hands the wizard and its
 * needle offset dialog to the caller's shoot function in turn. The table is reset before and
 * after, so no earlier values show in the pictures and none stay for later tests.
 */
#include "tests/screens/DispenserScreens.h"

#include "mainwindow/DispenserSetup.h"
#include "pnp/DispenserTools.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QTimer>

void ShootDispenserForms(const std::function<void(QWidget& form, const std::string& name)>& shoot) {
    ResetDispenserTools();
    const double measured[8] = {0.05, 0.041, 0.032, 0.021, 0, 0, 0, 0};
    for (int t = 0; t < 8; ++t)
        DispenserToolTable[size_t(t)].diameter = measured[t];
    DispenserToolTable[2].processed = 1;
    DispenserToolTable[3].enabled = 0;
    DispenserToolTable[9].diameter = 0.04; // beyond needle 2's maximum
    {
        auto* wizard = new TFormDispenserSetup(nullptr);
        // A stopped timer cannot change the form while shoot lets events run.
        wizard->Timer1->stop();
        wizard->FrameDispenser1->ListBoxDispenserTools->setCurrentRow(1);
        shoot(*wizard, "dialog-dispenser-setup");
        wizard->FrameDispenser1->SelectNeedle(1);
        QCoreApplication::processEvents();
        shoot(*wizard, "dialog-dispenser-setup-needle2");
        wizard->ShowNeedleOffset();
        TFormNeedleOffset* offset = wizard->NeedleOffset();
        offset->Timer1->stop();
        shoot(*offset, "dialog-needle-offset");
        wizard->CloseNeedleOffset();
        wizard->close();
    }
    ResetDispenserTools();
}
