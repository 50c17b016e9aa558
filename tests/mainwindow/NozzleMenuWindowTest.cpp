// The nozzle changer from the pick-and-place set-up panel on the simulated machine: the holder
// geometry and the second camera's zones come with the controller's set-up block, the holder
// contents from the INI; the "Nozzle Menu" checks all holders, gets a nozzle, shows the "Nozzles"
// list and returns the nozzle, and the INI keeps what was found.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "base/Settings.h"
#include "machine/link/MachineApi.h"
#include "machine/link/NozzleChanger.h"
#include "machine/link/SetupBlock.h"
#include "machine/sim/SimController.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/PnpRunState.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class NozzleMenuWindow : public ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        PnpMode = -1;
        // Four holders along Y at X 2 inch, Y 1..4 inch, the beam 0.3 inch right of a holder, the
        // spindle pad at (5, 1) inch; the second camera at (9, 8) inch.
        NozzleChangerGeometry g;
        g.magic = NozzleTableMagic;
        g.count = 4;
        g.firstX = g.lastX = 2.0f;
        g.firstY = 1.0f;
        g.lastY = 4.0f;
        g.pickZ = -1.8f;
        g.returnZ = -1.5f;
        g.testOffsetX = 0.3f;
        g.spindleTestX = 5.0f;
        g.spindleTestY = 1.0f;
        g.spindleTestZ = -1.5f;
        MachineSetupBlock block;
        const std::vector<uint8_t> served = sim::DefaultSetupBlock();
        std::copy(served.begin(), served.end(), block.bytes.begin());
        WriteNozzleGeometry(block, g);
        const int camera = SetupField::Camera1;
        block.bytes[size_t(camera + SetupField::CameraFlags)] = 1;
        block.SetF32(camera + SetupField::CameraOffsetX, 9.0f);
        block.SetF32(camera + SetupField::CameraOffsetY, 8.0f);
        machine_.controller->SetSetupBlock({block.bytes.begin(), block.bytes.end()});
        sim::SimChangerSpec& c = changer_;
        const bool full[] = {true, true, false, true};
        for (int k = 0; k < 4; ++k)
            c.holders.push_back({20000, 10000 + 10000 * k, full[k]});
        c.irDx = 3000;
        c.pickZ = 7000;
        c.returnZ = 10000;
        c.padX = 50000;
        c.padY = 10000;
        c.padZ = 7000;
        c.nozzleLength = 1000;
        machine_.controller->SetChanger(c);
        // The holders' contents as the last session left them: names known, states not.
        std::ofstream(GetMainIniPath()) << "[NozzleHolders]\nN=4\nTH0.Status=-1\nTH0.Holder=-1\n"
                                           "TH1.Status=-1\nTH1.Name=503\nTH1.Speed=3\n"
                                           "TH2.Status=-1\nTH2.Name=500\nTH2.Comment=fine pitch\n"
                                           "TH3.Status=-1\nTH4.Status=-1\nTH4.Name=505\n";
    }
    sim::SimChangerSpec changer_;
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        PnpMode = -1;
        for (int i = 0; i <= MaxNozzleHolders; ++i)
            SetNozzleRecord(i, NozzleHolderRecord{});
        SetNozzleGeometry(NozzleChangerGeometry{});
        LoadSoftLimitZones(false, false, 0, 0);
        ProjectWindowTest::TearDown();
    }

    // The menu as the button opens it, then closed again: its actions stay until the next opening.
    static QMenu* OpenMenu(TFormCNC& form) {
        auto* button = Find<QToolButton>(form, "TntSpeedButtonSelectJuki");
        auto* menu = form.findChild<QMenu*>(QStringLiteral("PopupMenuJukiSelector"));
        if (button == nullptr || menu == nullptr)
            return nullptr;
        button->click();
        if (!PumpUntil([&] { return menu->isVisible(); }))
            return nullptr;
        return menu;
    }
    static QAction* Item(QMenu* menu, const char* name) {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }
    static std::vector<std::string> VisibleGets(QMenu* menu) {
        std::vector<std::string> texts;
        for (QAction* a : menu->actions())
            if (a->objectName().startsWith(QLatin1String("ControlJUKI")) && a->isVisible() &&
                a->text().startsWith(QLatin1String("Get")))
                texts.push_back(a->text().toStdString());
        return texts;
    }
    // Runs a menu command after the menu has closed (commands wait on the machine).
    static void Run(QMenu* menu, const char* name) {
        QAction* a = Item(menu, name);
        ASSERT_NE(a, nullptr) << name;
        ASSERT_TRUE(a->isEnabled()) << name;
        menu->close();
        a->trigger();
    }
    static std::vector<int> States() {
        std::vector<int> s;
        for (int i = 0; i <= 4; ++i)
            s.push_back(NozzleRecord(i).state);
        return s;
    }
};

TEST_F(NozzleMenuWindow, NozzleMenuChecksGetsListsAndReturns) {
    TFormCNC form;
    form.resize(1440, 900);
    form.show();
    ASSERT_TRUE(PumpUntil([] { return IsMachineConnected(); }));
    ClickWhenEnabled(form, "TntSpeedButtonCNCMachine");
    ASSERT_TRUE(form.MachineMode());
    // The set-up block read on entering machine mode brought the holder geometry and the second camera's
    // zones.
    ASSERT_TRUE(PumpUntil([] { return IsNozzleTableUsable() && GetSoftLimitZone(2).enabled; }));
    EXPECT_DOUBLE_EQ(GetSoftLimitZone(1).xMin, 8.5);
    EXPECT_DOUBLE_EQ(GetSoftLimitZone(2).yMin, 8.0 - 1.7);
    EXPECT_TRUE(GetSoftLimitZone(0).enabled);
    ASSERT_EQ(PnpMode, 0) << "the set-up panel carries the nozzle menu";
    EXPECT_TRUE(Find<QToolButton>(form, "TntSpeedButtonSelectJuki")->isVisible());
    // In emergency stop, unhomed: nothing to get (states unknown), no check.
    QMenu* menu = OpenMenu(form);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(VisibleGets(menu).empty());
    EXPECT_FALSE(Item(menu, "ControlJUKICheckAll")->isEnabled());
    EXPECT_FALSE(Item(menu, "ControlJUKIReturn")->isEnabled());
    menu->close();

    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    Find<QAbstractButton>(form, "TntSpeedButtonEmStop")->click();
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); });
    ASSERT_TRUE(PumpUntil([] { return !IsEmStop(); }));
    ClickWhenEnabled(form, "TntSpeedButtonHomeXY");
    ASSERT_TRUE(PumpUntil([&] {
        return !machine_.controller->Snapshot().moving && Machine().homed && Machine().zReferenceKnown;
    }));
    // Homing moves the simulator's registers: the changer stands where the homed registers put it.
    machine_.controller->SetChanger(changer_);

    // Check all: the beam finds holders 1, 2 and 4 full, the pad an empty spindle.
    menu = OpenMenu(form);
    ASSERT_NE(menu, nullptr);
    ASSERT_NO_FATAL_FAILURE(Run(menu, "ControlJUKICheckAll"));
    // The check runs from the event loop after the menu closes: wait for its result.
    EXPECT_TRUE(PumpUntil([&] {
        return !IsNozzleOperationActive() && States() == std::vector<int>{0, 1, 1, 0, 1};
    }));
    EXPECT_EQ(States(), (std::vector<int>{0, 1, 1, 0, 1}));

    menu = OpenMenu(form);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(VisibleGets(menu),
              (std::vector<std::string>{"Get\t#1   503", "Get\t#2   500   fine pitch", "Get\t#4   505"}));
    EXPECT_FALSE(Item(menu, "ControlJUKIReturn")->isEnabled()) << "nothing in the spindle";
    fs::create_directories(VK_BUILD_DIR "/screens");
    menu->grab().save(QStringLiteral(VK_BUILD_DIR "/screens/nozzle_menu.png"));
    // The second full holder is holder 2.
    ASSERT_NO_FATAL_FAILURE(Run(menu, "ControlJUKI2"));
    EXPECT_TRUE(PumpUntil([&] {
        return !IsNozzleOperationActive() && States() == std::vector<int>{1, 1, 0, 0, 1};
    }));
    EXPECT_EQ(States(), (std::vector<int>{1, 1, 0, 0, 1}));
    EXPECT_EQ(NozzleRecord(0).name, "500");
    EXPECT_EQ(NozzleRecord(0).holder, 2);
    EXPECT_TRUE(machine_.controller->Changer().spindleFull);

    // "Nozzles" lists the spindle's nozzle and every holder; it is modal, so it is read and closed
    // from inside its own loop.
    menu = OpenMenu(form);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(VisibleGets(menu).size(), 2u);
    EXPECT_TRUE(Item(menu, "ControlJUKIReturn")->isEnabled());
    std::vector<std::string> rows;
    bool listed = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != QLatin1String("TFormNozzles") || listed)
            return;
        listed = true;
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("TntListBoxNozzles"));
        if (list != nullptr)
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* item = list->topLevelItem(i);
                rows.push_back(
                    (item->text(1) + "|" + item->text(2) + "|" + item->text(3) + "|" + item->text(4))
                        .toStdString());
            }
        dialog->grab().save(QStringLiteral(VK_BUILD_DIR "/screens/nozzle_menu_list.png"));
        dialog->close();
    });
    poll.start();
    ASSERT_NO_FATAL_FAILURE(Run(menu, "ControlJUKISetup"));
    poll.stop();
    ASSERT_TRUE(listed);
    EXPECT_EQ(rows, (std::vector<std::string>{"[#2]|500|Normal|fine pitch", "#1|503|Fast|", "#2|||", "#3|||",
                                              "#4|505|Normal|"}));

    // Return: the nozzle goes back to its own holder.
    menu = OpenMenu(form);
    ASSERT_NE(menu, nullptr);
    ASSERT_NO_FATAL_FAILURE(Run(menu, "ControlJUKIReturn"));
    EXPECT_TRUE(PumpUntil([&] {
        return !IsNozzleOperationActive() && States() == std::vector<int>{0, 1, 1, 0, 1};
    }));
    EXPECT_EQ(States(), (std::vector<int>{0, 1, 1, 0, 1}));
    EXPECT_FALSE(machine_.controller->Changer().spindleFull);

    // The INI keeps what the check and the pick found.
    std::ostringstream ini;
    ini << std::ifstream(GetMainIniPath()).rdbuf();
    EXPECT_NE(ini.str().find("TH3.Status=0"), std::string::npos) << ini.str();
    EXPECT_NE(ini.str().find("TH2.Status=0"), std::string::npos) << ini.str();
    form.SetNoPrompt(true);
    form.close();
}

} // namespace
