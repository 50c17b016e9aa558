// The "CAM350 Import" dialog offscreen: its thumbnail shows the selected layer and its viewer
// opens fitted to the chosen layers, with and without a drill file in the export.
#include "base/ColorMap.h"
#include "base/Settings.h"
#include "board/QImageCanvas.h"
#include "import/cam350/ui/FormCAM350u.h"
#include "viewer/FormPaintViewu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

void EnsureWidgets() {
    static int argc = 1;
    static char name[] = "viewer_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
}

int PixelsOtherThan(const QImage& image, QRgb background) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xffffff) != (background & 0xffffff) ? 1 : 0;
    return n;
}

} // namespace

TEST(Cam350Dialog, ThumbnailShowsTheLayerAndViewerOpensFitted) {
    EnsureWidgets();
    const fs::path dir = fs::temp_directory_path() / ("vk-cam350-view-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ResetSettingsPathsForTest();
    const QRgb desktop = QImageCanvas::ToQColor(ColorMapColour("Desktop")).rgb();
    for (const char* name : {"shapes.cam", "basic.cam"}) {
        SCOPED_TRACE(name);
        TFormCAM350 dialog(nullptr, std::string(VK_TEST_DATA_DIR "/cam350/") + name, 0, dir.string());
        dialog.resize(1100, 700);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_FALSE(dialog.ConversionFailed());
        ASSERT_EQ(dialog.SelectedItem(), 0);
        ASSERT_TRUE(dialog.Preview(0) != nullptr && dialog.Preview(0)->loaded);

        auto* thumbnail = dialog.findChild<QWidget*>("PaintBoxGerberViewSmall");
        ASSERT_NE(thumbnail, nullptr);
        // More than the origin mark (under a hundred pixels): the layer itself.
        EXPECT_GT(PixelsOtherThan(thumbnail->grab().toImage(), desktop), 200) << "thumbnail is empty";

        // The zoom it opened with is the one "fit" gives for the viewer's present size.
        TFormPaintView* viewer = dialog.Viewer();
        const double opened = viewer->Zoom();
        viewer->ZoomToFit();
        EXPECT_EQ(opened, viewer->Zoom());
    }
    fs::remove_all(dir);
}
