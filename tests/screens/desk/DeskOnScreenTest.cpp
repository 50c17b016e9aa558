// The desk as an X server shows it, against the same desk drawn offscreen: on screens of the
// sizes people have, the pixels must be the same. Window tests draw offscreen only, so a picture
// that goes wrong on the way to a real screen (a pixel layout that follows the screen rather than
// the image) would pass them. A process has one platform: each side is drawn by a child run of
// this executable (DeskPicture.Child) on the platform and screen its environment names.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "bench/app/ProgramProcess.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/VkCNCu.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";
// Set for a child run: the picture file it writes.
constexpr const char* kPictureVar = "VK_DESK_PICTURE";

class DeskPicture : public ProjectWindowTest {};

// The window over the whole screen with the demo project; the desk's pixels as the screen holds
// them (xcb) or as the desk draws them for itself (offscreen).
TEST_F(DeskPicture, Child) {
    const char* out = std::getenv(kPictureVar);
    if (out == nullptr)
        GTEST_SKIP() << "drawn for DeskOnScreen.XServerShowsWhatTheDeskDraws";
    TFormCNC form;
    // A fresh start maximises the window; an X server without a window manager leaves that to
    // nobody, so there it is given the whole screen.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        form.setGeometry(QGuiApplication::primaryScreen()->geometry());
    form.show();
    ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
    DeskView* desk = form.BoardView();
    ASSERT_TRUE(PumpUntil([&] { return desk->isVisible() && desk->FullRenders() > 0; }));
    // The fit after showing and the flush to the server.
    Pump(1500);
    QImage picture;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QPoint at = desk->mapToGlobal(QPoint(0, 0));
        picture = QGuiApplication::primaryScreen()
                      ->grabWindow(0, at.x(), at.y(), desk->width(), desk->height())
                      .toImage();
    } else {
        picture = desk->grab().toImage();
    }
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.convertToFormat(QImage::Format_RGB32).save(QString::fromLocal8Bit(out)));
}

// Runs this executable's child case with the environment added; true when it wrote its picture.
bool DrawInChild(const fs::path& picture, const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    all.push_back(std::string(kPictureVar) + "=" + picture.string());
    const pid_t pid = bench_app::Spawn(fs::read_symlink("/proc/self/exe").string(),
                                       {"--gtest_filter=DeskPicture.Child"}, all);
    if (pid <= 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(picture);
}

bool XvfbInstalled() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

struct Difference {
    double share = 0; // of the pixels that differ by more than the tolerance
    QImage marked;    // the differing pixels in white
};

Difference Compare(const QImage& a, const QImage& b) {
    constexpr int kTolerance = 24; // per channel
    Difference d;
    d.marked = QImage(a.size(), QImage::Format_RGB32);
    d.marked.fill(Qt::black);
    int64_t differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = std::abs(qRed(ra[x]) - qRed(rb[x]));
            const int dg = std::abs(qGreen(ra[x]) - qGreen(rb[x]));
            const int db = std::abs(qBlue(ra[x]) - qBlue(rb[x]));
            if (std::max({dr, dg, db}) > kTolerance) {
                ++differing;
                d.marked.setPixel(x, y, qRgb(255, 255, 255));
            }
        }
    }
    d.share = double(differing) / std::max<int64_t>(1, int64_t(a.width()) * a.height());
    return d;
}

TEST(DeskOnScreen, XServerShowsWhatTheDeskDraws) {
    if (std::getenv(kPictureVar) != nullptr)
        GTEST_SKIP();
    if (!fs::exists(DemoProject))
        GTEST_SKIP() << "the demo project is not built";
    if (!XvfbInstalled())
        GTEST_SKIP() << "no Xvfb";
    const fs::path folder = fs::path(VK_BUILD_DIR) / "screens" / "desk-on-x";
    fs::create_directories(folder);
    for (const auto& [w, h] : {std::pair{1600, 1000}, std::pair{1920, 1080}, std::pair{1366, 768}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const bench_app::VirtualScreen x(w, h);
        ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
        const fs::path config = folder / (size + "-offscreen.json");
        // The offscreen platform puts a frame of 2 pixels around a window, an X server without a
        // window manager none: the offscreen screen is larger by that, so that both insides match.
        constexpr int kFrame = 4;
        std::ofstream(config) << "{\"screens\":[{\"name\":\"screen\",\"x\":0,\"y\":0,\"width\":" << w + kFrame
                              << ",\"height\":" << h + kFrame
                              << ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}";
        const fs::path onX = folder / (size + "-x.png");
        const fs::path offscreen = folder / (size + "-offscreen.png");
        // Fonts at the same size on both, so that the window lays out the same desk; the children
        // only draw (the font and X libraries keep caches to the end).
        const std::vector<std::string> common{"QT_FONT_DPI=96",
                                              "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
        std::vector<std::string> xEnv = common, offEnv = common;
        xEnv.insert(xEnv.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.Display()});
        offEnv.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + config.string());
        ASSERT_TRUE(DrawInChild(onX, xEnv));
        const QImage a(QString::fromStdString(onX.string()));
        ASSERT_TRUE(DrawInChild(offscreen, offEnv));
        const QImage b(QString::fromStdString(offscreen.string()));
        ASSERT_EQ(a.size(), b.size());
        const Difference d =
            Compare(a.convertToFormat(QImage::Format_RGB32), b.convertToFormat(QImage::Format_RGB32));
        d.marked.save(QString::fromStdString((folder / (size + "-difference.png")).string()));
        // A cursor or a caret may differ; a picture in stripes differs over most of the board.
        EXPECT_LT(d.share, 0.002) << "pictures in " << folder;
    }
}

} // namespace
