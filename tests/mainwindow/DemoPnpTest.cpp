// The demo board's pick-and-place job in the window: its placement list opens with the project,
// the component panel shows its 23 parts in the groups an independent group-by gives, and marks
// set in the panel survive save and open byte for byte; the job's hooks reach the panel.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "board/ProjectObject.h"
#include "forms/TFormFilterPNP.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/MountStates.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpHost.h"
#include "project/ProjectFile.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

// (side, footprint, comment) -> count, from Python's csv reading of the demo list.
using GroupKey = std::tuple<char, std::string, std::string>;
std::map<GroupKey, int> PythonGroups() {
    std::ifstream in(VK_SOURCE_DIR "/tests/data/pnp/demo_Demo-pnp.csv.pyrows");
    std::map<GroupKey, int> groups;
    std::string line;
    std::getline(in, line); // header: Designator Comment Layer Footprint X Y Rotation
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');)
            f.push_back(field);
        ++groups[{f.at(2)[0] == 'B' ? 'B' : 'T', f.at(3), f.at(1)}];
    }
    return groups;
}

std::map<GroupKey, int> PanelGroups(const TFormFilterPNP& panel) {
    std::map<GroupKey, int> groups;
    const ComponentGroups& g = panel.Groups();
    for (size_t i = 0; i < g.groupStarts.size(); ++i) {
        const ComponentRecord& r = g.records[size_t(g.groupStarts[i])];
        groups[{r.layer, r.footprint, r.comment}] = panel.CountOfGroup(int32_t(i)).total;
    }
    return groups;
}

class DemoPnp : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
        PnpSide = 'T';
    }
};

} // namespace

TEST_F(DemoPnp, PanelShowsTheDemoPartsInTheirGroups) {
    TFormCNC form;
    form.setWindowState(Qt::WindowNoState);
    form.resize(1440, 900);
    form.show();
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    TFormFilterPNP* panel = form.FormFilterPNP;
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(CountPnpComponents(0), 23);

    std::map<GroupKey, int> shown = PanelGroups(*panel);
    const size_t topRecords = panel->Groups().records.size();
    panel->findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(1);
    for (const auto& [key, n] : PanelGroups(*panel))
        shown[key] = n;
    EXPECT_EQ(topRecords + panel->Groups().records.size(), 23u);
    EXPECT_EQ(shown, PythonGroups());

    // Back on the top side: the R0805 group with its six resistors, one marked mounted.
    panel->findChild<QComboBox*>("TntComboBoxLayer")->setCurrentIndex(0);
    ASSERT_TRUE(panel->FindDesignator("r3"));
    auto* designators = panel->findChild<QListWidget*>("ListBoxDesignator");
    ASSERT_EQ(designators->currentItem()->text().left(4), "R3 {");
    EXPECT_TRUE(panel->SetDesignatorStates(kMountMounted));
    const int32_t group = panel->findChild<QTreeWidget*>("ListBoxCommentFootPrint")
                              ->currentItem()
                              ->data(0, Qt::UserRole)
                              .toInt();
    EXPECT_EQ(panel->CountOfGroup(group).mounted, 1);
    EXPECT_EQ(panel->CountOfGroup(group).notMounted, 0);
    EXPECT_TRUE(panel->FindDesignator("C1"));
    EXPECT_TRUE(panel->SetDesignatorStates(kMountDisabled));

    // The picture shows the two 22p capacitors, one of them placed.
    ASSERT_TRUE(panel->FindDesignator("C4"));
    EXPECT_TRUE(panel->SetDesignatorStates(kMountMounted));
    ASSERT_TRUE(panel->FindDesignator("C5"));
    EXPECT_EQ(panel->findChild<QLabel*>("TntLabelCount")->text(), "1/2 pcs");
    EXPECT_EQ(panel->findChild<QLabel*>("TntLabelU1")->text(), "Unique: 19");
    EXPECT_EQ(panel->findChild<QLabel*>("TntLabelU2")->text(), "ID: 20");
    panel->resize(380, 520);
    const QImage shot = panel->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(VK_BUILD_DIR "/component_panel_demo.png")));
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(DemoPnp, MountStatesSurviveSaveAndOpenByteForByte) {
    const std::string saved = (env_->Root() / "Mounted.PNJ").string();
    std::string before;
    {
        TFormCNC form;
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        TFormFilterPNP* panel = form.FormFilterPNP;
        ASSERT_NE(panel, nullptr);
        for (const char* d : {"U1", "R2", "R6", "C4"}) {
            ASSERT_TRUE(panel->FindDesignator(d)) << d;
            ASSERT_TRUE(panel->SetDesignatorStates(kMountMounted)) << d;
        }
        ASSERT_TRUE(panel->FindDesignator("C6"));
        ASSERT_TRUE(panel->SetDesignatorStates(kMountDisabled));
        // A hidden list keeps its marks in the file.
        for (ProjectObject* o : ProjectObjectList)
            if (ListOfObject(*o) != nullptr)
                o->visible = 0;
        before = MountStateText();
        for (ProjectObject* o : ProjectObjectList)
            o->visible = 1;
        ASSERT_TRUE(SaveProjectFile(saved, false));
        form.SetNoPrompt(true);
        form.close();
    }
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 23);
    EXPECT_NE(before.find(",S{M},L{T},D{U1},F{SOIC8},C{NE555},**\r\n"), std::string::npos);
    EXPECT_NE(before.find(",S{D},L{T},D{C6},F{C0805},C{10u},**\r\n"), std::string::npos);
    ClearProjectObjects();
    TFormCNC form;
    ASSERT_TRUE(form.LoadProject(saved, false, false));
    EXPECT_EQ(MountStateText(), before);
    ASSERT_TRUE(form.FormFilterPNP->FindDesignator("U1"));
    const int row = form.FormFilterPNP->findChild<QListWidget*>("ListBoxDesignator")->currentRow();
    EXPECT_EQ(form.FormFilterPNP->StateOfItem(row), kMountMounted);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(DemoPnp, TheJobReachesThePanelThroughItsHooks) {
    {
        TFormCNC form;
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        TFormFilterPNP* panel = form.FormFilterPNP;
        EXPECT_TRUE(Pnp().panelExists());
        // The two 22p capacitors selected, C4 focused: the run's state change reaches C4 alone.
        ASSERT_TRUE(panel->FindDesignator("C4"));
        auto* designators = panel->findChild<QListWidget*>("ListBoxDesignator");
        const int c4 = designators->currentRow();
        const int other = c4 == 0 ? 1 : 0;
        ASSERT_EQ(designators->count(), 2);
        designators->item(other)->setSelected(true);
        ASSERT_EQ(designators->selectedItems().size(), 2);
        EXPECT_TRUE(Pnp().setSelectedState(kMountMounted));
        EXPECT_EQ(panel->StateOfItem(c4), kMountMounted);
        EXPECT_EQ(panel->StateOfItem(other), kMountNotMounted);
        // Outside machine mode the double-click reaches nothing and forgets the last component.
        LastComponentText = "R1 {1.1.0}";
        emit designators->itemDoubleClicked(designators->currentItem());
        EXPECT_TRUE(LastComponentText.empty());
        EXPECT_FALSE(Pnp().moveToLastComponent());
        // The selection handler loads the focused component.
        Pnp().refreshPnpSelection();
        EXPECT_STREQ(CurrentPnpComponent.record.designator, "C4");
        form.SetNoPrompt(true);
        form.close();
    }
    EXPECT_FALSE(Pnp().panelExists()) << "no hook outlives the window";
}
