// File-type icons: the cache key, the fixed table, the cache's life, and the names chosen for the
// corpus files against the names GLib's gio gives them.
#include "base/ui/FileTypeIcons.h"

#include "TestApp.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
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

// The icon names gio gives each file, from one gio call for all of them.
std::map<std::string, std::set<std::string>> GioIconNames(const std::vector<std::string>& files) {
    QStringList args{QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("standard::icon")};
    for (const std::string& f : files)
        args << QString::fromStdString(f);
    QProcess gio;
    gio.start(QStringLiteral("gio"), args);
    gio.waitForFinished(300000);
    std::map<std::string, std::set<std::string>> out;
    std::string current;
    for (const QString& line : QString::fromUtf8(gio.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QStringLiteral("local path: ")))
            current = t.mid(12).toStdString();
        else if (t.startsWith(QStringLiteral("standard::icon: ")) && !current.empty())
            for (const QString& name : t.mid(16).split(QStringLiteral(", ")))
                out[current].insert(name.toStdString());
    }
    return out;
}

TEST(FileTypeIcons, CorpusFilesGetAnIconNameGioGivesThem) {
    TestApp();
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    const std::filesystem::path corpus = VK_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus))
        if (e.is_regular_file())
            files.push_back(std::filesystem::canonical(e.path()).string());
    ASSERT_FALSE(files.empty());
    const auto gio = GioIconNames(files);
    int compared = 0;
    for (const std::string& f : files) {
        const FileIconChoice choice = ChooseFileTypeIcon(f);
        EXPECT_NE(GetFileTypeIcon(f, 0, nullptr), nullptr) << f;
        const auto it = gio.find(f);
        if (it == gio.end() || choice.source == FileIconSource::Application)
            continue; // a program's own icon is not a file-type name
        EXPECT_TRUE(it->second.count(choice.name)) << f << ": " << choice.name;
        ++compared;
    }
    EXPECT_GT(compared, int(files.size()) / 2);
    FreeIconCache();
}

} // namespace
