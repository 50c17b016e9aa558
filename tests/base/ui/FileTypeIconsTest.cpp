// File-type icons: the cache key, the fixed table, the cache's life, and the names chosen for the
// corpus files against the names GLib's gio gives their types, with and without other programs'
// types and applications beside them.
#include "base/ui/FileTypeIcons.h"

#include "TestApp.h"

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

TEST(FileTypeIcons, CacheKeyTakesSevenUpperCaseCharactersAndTheSize) {
    EXPECT_EQ(MakeIconCacheKey(".txt", 0), MakeIconCacheKey(".TXT", 0));
    EXPECT_EQ(MakeIconCacheKey(".TXT  ", 0), MakeIconCacheKey(".TXT", 0));
    EXPECT_EQ(MakeIconCacheKey(".TXT", 1), MakeIconCacheKey(".TXT", 0) + 1);
    EXPECT_EQ(MakeIconCacheKey(".abcdefXYZ", 0), MakeIconCacheKey(".ABCDEF", 0));
    EXPECT_EQ(MakeIconCacheKey(".", 0), uint64_t('.') << 56);
    EXPECT_EQ(MakeIconCacheKey(".GBR", 0),
              (uint64_t('.') << 56) + (uint64_t('G') << 48) + (uint64_t('B') << 40) + (uint64_t('R') << 32));
}

TEST(FileTypeIcons, ExtensionsAndTheFixedTable) {
    const std::pair<const char*, const char*> extensions[] = {
        {"board.GBR", ".GBR"},     {"dir.v2/README", ".TXT"}, {"c:\\x.y\\name", ".TXT"},
        {"archive.tar.gz", ".gz"}, {"noext", ".TXT"},
    };
    for (const auto& [name, ext] : extensions)
        EXPECT_EQ(FileNameExtension(name), ext) << name;
    const std::pair<const char*, const char*> table[] = {
        {".doc", "x-office-document"},
        {".EXE", "application-x-executable"},
        {".dll", "application-x-executable"},
        {".HLP", "help-browser"},
        {".ini", "text-x-generic"},
        {".TTF", "font-x-generic"},
        {".FONX", "font-x-generic"},
        {".xyz", "application-x-generic"},
        {".PNJ", "application-x-vkpnp-project"},
    };
    for (const auto& [ext, name] : table)
        EXPECT_EQ(StockIconName(ext), name) << ext;
}

TEST(FileTypeIcons, BothSizesAreCachedApartAndTheCacheIsRebuiltAfterFreeing) {
    TestApp();
    FreeIconCache();
    int cached = -1;
    const QIcon* small = GetFileTypeIcon("notes", 0, &cached);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(cached, 1);
    const QIcon* large = GetFileTypeIcon("other.txt", 1, &cached);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(small, large);
    EXPECT_EQ(IconCacheCount(), 2);
    EXPECT_EQ(GetFileTypeIcon("again.TXT", 0, &cached), small);
    EXPECT_EQ(cached, 1);
    EXPECT_EQ(small->availableSizes().value(0).width(), 16);
    EXPECT_EQ(large->availableSizes().value(0).width(), 32);
    // An unknown type gets the fixed table's icon.
    EXPECT_NE(GetFileTypeIcon("x.qqqzz", 0, nullptr), nullptr);
    EXPECT_EQ(FreeIconCache(), 1);
    EXPECT_EQ(IconCacheCount(), 0);
    EXPECT_NE(GetFileTypeIcon("notes", 0, &cached), nullptr);
    EXPECT_EQ(IconCacheCount(), 1);
    FreeIconCache();
}

// What GLib's gio says of a MIME type: the icon names it gives the type, whether the type is a
// kind of text, and the icon of the program it opens the type with (empty when none).
struct GioType {
    std::set<std::string> icons;
    bool text = false;
    std::string appIcon;
};

// One gio look-up for all the types (python3 with GObject introspection: the first python3 on the
// path may lack it). Empty when no python3 has it.
std::map<std::string, GioType> GioTypes(const std::set<std::string>& types) {
    static const char* script = R"(import sys
from gi.repository import Gio
for t in sys.argv[1:]:
    app = Gio.AppInfo.get_default_for_type(t, False)
    icon = app.get_icon() if app else None
    name = '' if icon is None else (icon.get_names()[0] if isinstance(icon, Gio.ThemedIcon) else icon.to_string())
    print(t, ','.join(Gio.content_type_get_icon(t).get_names()), int(Gio.content_type_is_a(t, 'text/plain')), name or '-', sep='\t')
)";
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        QStringList args{QStringLiteral("-c"), QString::fromUtf8(script)};
        for (const std::string& t : types)
            args << QString::fromStdString(t);
        QProcess gio;
        gio.start(QString::fromUtf8(python), args);
        if (!gio.waitForFinished(300000) || gio.exitStatus() != QProcess::NormalExit || gio.exitCode() != 0)
            continue;
        std::map<std::string, GioType> out;
        for (const QString& line : QString::fromUtf8(gio.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() != 4)
                continue;
            GioType& t = out[f[0].toStdString()];
            for (const QString& name : f[1].split(QLatin1Char(',')))
                t.icons.insert(name.toStdString());
            t.text = f[2] == QLatin1String("1");
            if (f[3] != QLatin1String("-"))
                t.appIcon = f[3].toStdString();
        }
        return out;
    }
    return {};
}

// The icon theme a desktop gives Qt: hicolor (where programs put their icons) found in the
// data folders; the offscreen platform has none. Put back when the case ends.
class DesktopIconTheme {
public:
    DesktopIconTheme() : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {
        QStringList paths;
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            paths << dir + QStringLiteral("/icons");
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }
    ~DesktopIconTheme() {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setThemeName(name_);
    }
    DesktopIconTheme(const DesktopIconTheme&) = delete;
    DesktopIconTheme& operator=(const DesktopIconTheme&) = delete;

private:
    QStringList paths_;
    QString name_;
};

bool GerberOrDrillName(const std::string& file) {
    static const std::set<std::string> extensions = {".gbr", ".gbx", ".ger", ".grb", ".gtl", ".gbl",
                                                     ".gto", ".gbo", ".gts", ".gbs", ".gko", ".drl",
                                                     ".xln", ".exc", ".drd", ".nc"};
    std::string e = std::filesystem::path(file).extension().string();
    for (char& c : e)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extensions.count(e) != 0;
}

// Each corpus file's icon name is one gio gives the MIME type the program's database chose, or
// the icon of the program gio opens that type with when the theme has no picture of the type
// itself; a Gerber layer or drill file is shown as a kind of text, never as the binary type its
// extension shares (GIMP brush, NetCDF). VK_ICON_GERBER_VIEWER names the icon every *.gbr and *.drl
// file must show, VK_ICON_NEVER one no file may show (set by the runs below).
TEST(FileTypeIcons, CorpusFilesGetTheIconGioGivesTheirType) {
    TestApp();
    const std::filesystem::path corpus = VK_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus";
    const DesktopIconTheme theme;
    FreeIconCache();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus))
        if (e.is_regular_file())
            files.push_back(std::filesystem::canonical(e.path()).string());
    ASSERT_FALSE(files.empty());
    std::map<std::string, FileIconChoice> choices;
    std::set<std::string> types;
    for (const std::string& f : files) {
        choices[f] = ChooseFileTypeIcon(f);
        EXPECT_NE(GetFileTypeIcon(f, 0, nullptr), nullptr) << f;
        if (!choices[f].mimeType.empty())
            types.insert(choices[f].mimeType);
    }
    const auto gio = GioTypes(types);
    if (gio.empty())
        GTEST_SKIP() << "no python3 with GObject introspection (python3-gi)";
    const std::string viewer = qEnvironmentVariable("VK_ICON_GERBER_VIEWER").toStdString();
    const std::string never = qEnvironmentVariable("VK_ICON_NEVER").toStdString();
    int compared = 0;
    int gerberOrDrill = 0;
    for (const std::string& f : files) {
        const FileIconChoice& choice = choices[f];
        if (!never.empty()) {
            EXPECT_NE(choice.name, never) << f;
        }
        if (choice.source == FileIconSource::Stock)
            continue;
        const auto it = gio.find(choice.mimeType);
        ASSERT_NE(it, gio.end()) << f << ": " << choice.mimeType;
        const GioType& type = it->second;
        const std::string own = choice.mimeType.substr(0, choice.mimeType.find('/')) + "-" +
                                choice.mimeType.substr(choice.mimeType.find('/') + 1);
        if (choice.source == FileIconSource::Application) {
            // gio's choice, unless the theme has no picture of it: then the next program.
            if (QIcon::hasThemeIcon(QString::fromStdString(type.appIcon))) {
                EXPECT_EQ(choice.name, type.appIcon) << f << ": " << choice.mimeType;
            }
        } else {
            EXPECT_TRUE(type.icons.count(choice.name)) << f << ": " << choice.mimeType << " " << choice.name;
        }
        if (choice.source == FileIconSource::Mime && !QIcon::hasThemeIcon(QString::fromStdString(own)) &&
            !type.appIcon.empty() && QIcon::hasThemeIcon(QString::fromStdString(type.appIcon)))
            ADD_FAILURE() << f << ": " << choice.mimeType << " shows " << choice.name << ", not "
                          << type.appIcon << " of the program that opens it";
        if (GerberOrDrillName(f)) {
            ++gerberOrDrill;
            EXPECT_TRUE(type.text) << f << ": " << choice.mimeType;
            const std::string e = std::filesystem::path(f).extension().string();
            if (!viewer.empty() && (e == ".gbr" || e == ".drl")) {
                EXPECT_EQ(choice.name, viewer) << f << ": " << choice.mimeType;
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, int(files.size()) / 2);
    EXPECT_GT(gerberOrDrill, 100);
    FreeIconCache();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void WriteIcon(const std::filesystem::path& path, QColor colour) {
    std::filesystem::create_directories(path.parent_path());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

// The corpus case again in a process of its own (the MIME database and the applications are read
// once per process) beside a data folder standing for other programs: a CAD suite's Gerber and
// Excellon types, subclasses of text on *.gbr and *.drl beside the GIMP brush's *.gbr, with a
// viewer that opens them, and an image editor that opens GIMP brushes. With the types every
// Gerber and drill file shows the viewer's icon; without them, still none shows the editor's.
TEST(FileTypeIcons, GerberAndDrillFilesShowTheirViewerWithAndWithoutACadSuitesTypes) {
    TestApp();
    if (!std::filesystem::is_directory(std::filesystem::path(VK_CORPUS_DIR)))
        GTEST_SKIP() << "no corpus";
    if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
        GTEST_SKIP() << "update-mime-database (shared-mime-info) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    const std::filesystem::path cad = root / "cad", editor = root / "editor", config = root / "config";
    WriteText(cad / "mime/packages/cad-gerbers.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-gerber">
    <sub-class-of type="text/plain"/>
    <comment>Gerber file</comment>
    <glob pattern="*.gbr" weight="50"/>
    <magic priority="50"><match type="string" offset="0:3" value="G04"/></magic>
  </mime-type>
  <mime-type type="application/x-excellon">
    <sub-class-of type="text/plain"/>
    <comment>Excellon drill file</comment>
    <glob pattern="*.drl" weight="50"/>
    <magic priority="50"><match type="string" offset="0" value="M48"/></magic>
  </mime-type>
</mime-info>
)");
    QProcess update;
    update.start(QStringLiteral("update-mime-database"), {QString::fromStdString((cad / "mime").string())});
    ASSERT_TRUE(update.waitForFinished(120000));
    ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();
    WriteText(cad / "applications/vk-test-gerber-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Gerber viewer\nExec=true %F\n"
              "Icon=vk-test-gerber-viewer\nMimeType=application/x-gerber;application/x-excellon;\n");
    WriteText(cad / "applications/mimeinfo.cache",
              "[MIME Cache]\napplication/x-gerber=vk-test-gerber-viewer.desktop;\n"
              "application/x-excellon=vk-test-gerber-viewer.desktop;\n");
    WriteIcon(cad / "icons/hicolor/16x16/apps/vk-test-gerber-viewer.png", Qt::darkGreen);
    WriteText(editor / "applications/vk-test-brush-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Image editor\nExec=true %U\n"
              "Icon=vk-test-brush-editor\nMimeType=image/x-gimp-gbr;text/plain;\n");
    WriteText(editor / "applications/mimeinfo.cache",
              "[MIME Cache]\nimage/x-gimp-gbr=vk-test-brush-editor.desktop;\n");
    WriteIcon(editor / "icons/hicolor/16x16/apps/vk-test-brush-editor.png", Qt::darkRed);
    // The desktop theme's generic pictures, so that a type's generic icon is themed as on a desktop.
    const std::filesystem::path desktop = root / "desktop";
    for (const char* generic : {"application-x-generic", "text-x-generic", "image-x-generic"})
        WriteIcon(desktop / "icons/hicolor/16x16/mimetypes" / (std::string(generic) + ".png"), Qt::gray);
    // The viewer is the default for its types, whatever else the machine has for them.
    WriteText(config / "mimeapps.list",
              "[Default Applications]\napplication/x-gerber=vk-test-gerber-viewer.desktop\n"
              "application/x-excellon=vk-test-gerber-viewer.desktop\n");
    const QString systemDirs =
        qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    struct Run {
        const char* what;
        std::vector<std::filesystem::path> data;
        const char* viewer;
    };
    const Run runs[] = {
        {"the CAD suite's types and the image editor", {cad, editor, desktop}, "vk-test-gerber-viewer"},
        {"the image editor only", {editor, desktop}, ""},
    };
    for (const Run& run : runs) {
        QStringList data;
        for (const auto& d : run.data)
            data << QString::fromStdString(d.string());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_DIRS"),
                   data.join(QLatin1Char(':')) + QLatin1Char(':') + systemDirs);
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((root / "home").string()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config.string()));
        env.insert(QStringLiteral("VK_ICON_GERBER_VIEWER"), QString::fromUtf8(run.viewer));
        env.insert(QStringLiteral("VK_ICON_NEVER"), QStringLiteral("vk-test-brush-editor"));
        env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FileTypeIcons.CorpusFilesGetTheIconGioGivesTheirType")});
        ASSERT_TRUE(child.waitForFinished(600000)) << run.what;
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << run.what << "\n" << output;
        EXPECT_EQ(child.exitCode(), 0) << run.what << "\n" << output;
        EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << run.what << "\n" << output;
    }
}

} // namespace
