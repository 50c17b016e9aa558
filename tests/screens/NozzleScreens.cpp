/*
 * Fills the shared nozzle holder table and pictures three views of it: the nozzles dialog, the
 * nozzle menu and the component panel. The panel also needs a footprint source, so a small
 * provider is registered just for it. The order matters, because the menu step changes one
 * holder's state in the table. At the end the providers, records and geometry are put back to
 * empty defaults.
 */
#include "tests/screens/NozzleScreens.h"

#include "forms/TFormFilterPNP.h"
#include "forms/TFormNozzles.h"
#include "machine/link/NozzleChanger.h"
#include "machine/ui/NozzleMenu.h"
#include "pnp/FootprintPreview.h"

#include <QMenu>
#include <QPainter>

namespace {

// A package of 2 x 1.25 mm with two pads, standing in for a list's footprint data.
class ChipData : public FootprintOutlineProvider {
public:
    // Every package name is answered with index 0 and the same outline, so the preview does not
    // depend on a footprint library.
    int FindPackage(std::string_view, FootprintGeometry& g) const override {
        g = {-0.04, -0.025, 0.04, 0.025, 0.05};
        return 0;
    }
    // Sizes are in inches and scaled by ppi around the centre c. At 1000 ppi the body is 80 x 50
    // pixels and each pad 20 x 40, centred 30 pixels to either side, so a pad's outer edge falls
    // on the body's edge.
    bool DrawPackage(int, QPainter& p, const QRectF& target, QPointF c, double ppi, double, bool fill,
                     bool) const override {
        if (fill)
            p.fillRect(target, Qt::black);
        p.setPen(Qt::white);
        p.drawRect(QRectF(c.x() - 0.04 * ppi, c.y() - 0.025 * ppi, 0.08 * ppi, 0.05 * ppi));
        p.setBrush(QColor(0xC0, 0x80, 0x30));
        for (double side : {-1.0, 1.0})
            p.drawRect(
                QRectF(c.x() + side * 0.03 * ppi - 0.01 * ppi, c.y() - 0.02 * ppi, 0.02 * ppi, 0.04 * ppi));
        return true;
    }
};

void FillTable() {
    NozzleChangerGeometry g;
    g.magic = NozzleTableMagic;
    g.count = 6;
    g.firstX = g.lastX = 2.0f;
    g.firstY = 1.0f;
    g.lastY = 6.0f;
    SetNozzleGeometry(g);
    SetNozzleHolderCountN(6);
    const struct {
        int state;
        const char* name;
        const char* comment;
        int speed;
    } rows[] = {{1, "503", "0.6mm(1.0mm) 0603, 0805, SOT23", 3},
                {1, "500", "2x0.40mm(1.0x0.5mm) 0402", 3},
                {0, "", "", 0},
                {1, "505", "1.7mm(3.5mm) 1210, 2010, 2512", 3},
                {-1, "507", "5.0mm(8.5mm) SSOP16, TQFP32", 1},
                {1, "511", "1.2mm(2.0mm) MELF", 2},
                {0, "", "", 0}};
    // Record 0 is not a holder: it gets no position and carries holder 3, while records 1 to 6
    // carry -1. That is why there are seven rows for six holders.
    for (int i = 0; i <= 6; ++i) {
        NozzleHolderRecord r;
        double x = 0, y = 0;
        if (i > 0)
            NozzleHolderPosition(i, x, y);
        r.x = x;
        r.y = y;
        r.state = rows[i].state;
        r.name = rows[i].name;
        r.comment = rows[i].comment;
        r.speed = rows[i].speed;
        r.holder = i == 0 ? 3 : -1;
        SetNozzleRecord(i, r);
    }
}

} // namespace

void ShootNozzleForms(const std::function<void(QWidget& form, const std::string& name)>& shoot) {
    FillTable();
    {
        auto* dialog = new TFormNozzles(nullptr);
        shoot(*dialog, "dialog-nozzles");
        dialog->close();
    }
    {
        // The nozzle menu with every holder's state known: one Get item per full holder.
        NozzleHolderRecord r = NozzleRecord(5);
        r.state = 1;
        SetNozzleRecord(5, r);
        QMenu menu;
        FillNozzleMenu(&menu, false, true, NozzleMenuActions{});
        shoot(menu, "menu-nozzles");
        menu.close();
    }
    SetFootprintProviders({std::make_shared<ChipData>()});
    {
        TFormFilterPNP panel(nullptr);
        panel.ShowMachinePanel(true);
        panel.ShowFootprintInfo("0805");
        panel.resize(320, 640);
        shoot(panel, "panel-components-footer");
    }
    SetFootprintProviders({});
    // The loop runs to the table's limit, not just to the six holders filled here.
    for (int i = 0; i <= MaxNozzleHolders; ++i)
        SetNozzleRecord(i, NozzleHolderRecord{});
    SetNozzleGeometry(NozzleChangerGeometry{});
}
