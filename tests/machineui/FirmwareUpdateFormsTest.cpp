// The firmware update windows: their steps, the close refused until the update has ended, and the
// outcome popup of each family.
#include "machine/ui/FirmwareUpdateForms.h"

#include "TestApp.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs the windows of both firmware families through a whole update by calling the functions that
// show, advance and finish them, and checks captions, refused closing and the final popup. The
// fixture replaces the forms' hooks with recorders that write into an Outcome. Its modal count
// rises on begin and falls on end, so 0 after a run means the two were balanced. Closed windows
// are deleted later, and the tests therefore flush the deferred deletes before they look at the
// outcome.
struct Outcome {
    std::vector<std::pair<int, std::u16string>> popups;
    int beeps = 0;
    int modal = 0;
};

class FirmwareUpdateForms : public ::testing::Test {
protected:
    Outcome out;
    void SetUp() override {
        // Qt needs an application object before the first widget is created, so this comes before
        // everything else.
        TestApp();
        auto& h = GetFirmwareUpdateFormHooks();
        h.popup = [this](int icon, int, const std::u16string& text) { out.popups.emplace_back(icon, text); };
        h.beep = [this] { ++out.beeps; };
        h.beginModal = [this] { ++out.modal; };
        h.endModal = [this] { --out.modal; };
    }
    // The hooks hold a pointer to this fixture. They must be cleared before it is destroyed, or a
    // later call would write through a dangling pointer.
    void TearDown() override { GetFirmwareUpdateFormHooks() = {}; }

    // Looks the label up by its object name. The result is used unchecked, so the name must exist
    // in the form.
    template <class Form> static QString Label(Form* form, const char* name) {
        return form->template findChild<QLabel*>(name)->text();
    }
};

TEST_F(FirmwareUpdateForms, ControllerWindowRunsFromBeginToEnd) {
    // Shown as the main window's begin handler shows it; the steps arrive as messages.
    std::vector<QString> labels;
    // A QPointer turns null by itself when the form is deleted, where a plain pointer would
    // dangle.
    QPointer<TFormFirmwareUpdate> seen;
    EXPECT_TRUE(ShowFirmwareUpdateForm(nullptr, 0x1266));
    EXPECT_EQ(out.modal, 1);
    {
        seen = OpenFirmwareUpdateForm();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->windowTitle(), QStringLiteral(" VkPNP-V2 Firmware update: v1.2.2.102 -> v1.2.2.103"));
        // 150 is beyond the end and is held at 100, both in the bar and in the label.
        for (int step : {0, 33, 100, 150})
            SetFirmwareUpdateProgress(step);
        labels.push_back(Label(seen.data(), "LabelInfo"));
        EXPECT_EQ(seen->findChild<QProgressBar*>("ProgressBarUpdate")->value(), 100);
        // Alt+F4 and Escape are refused while the update runs.
        EXPECT_FALSE(seen->close());
        // Escape normally rejects a dialog without going through the window's close button, so it
        // needs a check of its own.
        QTest::keyClick(seen.data(), Qt::Key_Escape);
        EXPECT_TRUE(seen->isVisible());
        // 101 is not a percentage: it switches the label to the restart text, unlike 150 above.
        SetFirmwareUpdateProgress(101);
        labels.push_back(Label(seen.data(), "LabelInfo"));
        // True means that the update failed. The return value tells whether a window was open to
        // be finished.
        EXPECT_TRUE(FinishFirmwareUpdateForm(true));
    }
    // No event loop runs here, so the deferred deletes have to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("100 %"), QStringLiteral("RESTART IN PROGRESS")}));
    EXPECT_EQ(out.modal, 0);
    EXPECT_EQ(OpenFirmwareUpdateForm(), nullptr);
    ASSERT_EQ(out.popups.size(), 1u);
    EXPECT_EQ(out.popups[0].first, 13000);
    EXPECT_EQ(out.popups[0].second, u" VkPNP-V2 Firmware update (v1.2.2.103) FAILED! ");
    EXPECT_EQ(out.beeps, 1);
    // Without a window the calls do nothing.
    SetFirmwareUpdateProgress(5);
    EXPECT_FALSE(FinishFirmwareUpdateForm(false));
}

TEST_F(FirmwareUpdateForms, SecondFamilyWindowEndsOnAFailedProgressOrItsEnd) {
    struct Case {
        const char* name;
        bool failInProgress;
        bool failedEnd;
        int icon;
        std::u16string text;
    } cases[] = {
        {"success", false, false, 13001, u"   VkPNP-V2 firmware update (v1.1.3.111) finished successfully! "},
        {"failed end", false, true, 13000, u"   VkPNP-V2 firmware update (v1.1.3.111) FAILED! "},
        {"failed progress", true, false, 13000, u"   VkPNP-V2 firmware update (v1.1.3.111) FAILED! "},
    };
    for (const Case& c : cases) {
        // This clears the record and leaves the hooks in place, since they refer to the member
        // itself. Without it the popup count of 1 would fail from the second case on.
        out = {};
        EXPECT_TRUE(ShowControllerFirmwareUpdate(nullptr, 0x0000)) << c.name;
        {
            TFormVkPNPFirmwareUpdate* form = OpenControllerFirmwareUpdate();
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->windowTitle(),
                      QStringLiteral("VkPNP-V2 firmware update: v1.0.0.000 -> v1.1.3.111"));
            // The second argument is the failure flag, and with 0 the window stays open.
            EXPECT_TRUE(SetControllerFirmwareUpdateProgress(50, 0));
            EXPECT_EQ(Label(form, "LabelInfo"), QStringLiteral("50 %"));
            EXPECT_FALSE(form->close());
            // A progress call with the flag set ends the window by itself, so no finish call
            // follows in that branch.
            if (c.failInProgress)
                SetControllerFirmwareUpdateProgress(60, 1);
            else
                FinishControllerFirmwareUpdate(c.failedEnd);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(out.modal, 0) << c.name;
        ASSERT_EQ(out.popups.size(), 1u) << c.name;
        EXPECT_EQ(out.popups[0].first, c.icon) << c.name;
        EXPECT_EQ(out.popups[0].second, c.text) << c.name;
        // The beep belongs to the failure popup, and success stays silent.
        EXPECT_EQ(out.beeps, c.icon == 13000 ? 1 : 0) << c.name;
    }
    EXPECT_FALSE(SetControllerFirmwareUpdateProgress(10, 0));
}

} // namespace
