/*
 * Checks how a target text becomes a URL and is opened, how a built-in resource is copied into
 * memory the caller frees, and that unknown printers are refused. Launches are observed through a
 * FakeOpener, which reports the arguments it was called with. The resource test reads the same
 * file through QFile and compares the bytes.
 */
#include "base/ui/ShellLaunch.h"
#include "base/ui/SystemServices.h"

#include "base/Memory.h"

#include "tests/base/FakeOpener.h"
#include "tests/base/ui/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QFile>

#include <cstring>

namespace {

TEST(ShellTargetTest, UrlsForTargets) {
    struct Case {
        const char* target;
        // Null where only a local file URL is expected, whatever its exact text.
        const char* url;
    } const cases[] = {
        {"http://example.com/a b", "http://example.com/a%20b"},
        {"mailto:support@example.com", "mailto:support@example.com"},
        {"file:///tmp/x.pdf", "file:///tmp/x.pdf"},
        {"/tmp/notes #1.txt", "file:///tmp/notes %231.txt"},
        {"C:\\a\\readme", nullptr}, // a drive letter is no scheme: a local (odd) file name
    };
    for (const Case& c : cases) {
        const QUrl url = UrlForShellTarget(c.target);
        // Both sides go through QUrl's full encoding, so a space in the table equals %20. The #
        // has to be %23: left bare it would start a fragment and cut the path to "/tmp/notes ".
        if (c.url)
            EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(),
                      QUrl(c.url).toString(QUrl::FullyEncoded).toStdString())
                << c.target;
        else
            EXPECT_TRUE(url.isLocalFile()) << c.target;
    }
    EXPECT_FALSE(UrlForShellTarget("").isValid());
    EXPECT_FALSE(OpenWithShell(nullptr, "", 1));
    EXPECT_FALSE(OpenWithShell(nullptr, nullptr, 1));
}

TEST(OpenWithShellTest, DesktopOrFallbackOpensTheTargetAsOneArgument) {
    TestApp();
    FakeOpener opener;
    // A shell would split this at the spaces and run what follows the semicolon; it has to arrive
    // whole as the second of two arguments.
    const std::string target = "/tmp/board notes; rm -rf x.pdf";
    ASSERT_TRUE(OpenWithShell(nullptr, target.c_str(), 1));
    const std::vector<std::string> args = opener.WaitForCall();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "xdg-open");
    // Our fallback passes the text, the desktop side of Qt a file URL; either way one argument.
    const QUrl url(QString::fromStdString(args[1]));
    EXPECT_TRUE(args[1] == target || url.toLocalFile().toStdString() == target) << args[1];
    EXPECT_FALSE(opener.SomethingWasExecuted());
}

TEST(ResourceCopyTest, CopyHasThreeTrailingNuls) {
    TestApp();

    // Values other than null and 0, so that the failing call is seen to reset both.
    char* data = reinterpret_cast<char*>(1);
    uint32_t size = 7;
    EXPECT_FALSE(LoadResourceCopy("no-such-resource", "BIN_DATA", &data, &size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    // Any resource built into Qt itself serves as a sample.
    QString sample;
    for (QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        sample = it.next();
        break;
    }
    if (sample.isEmpty())
        GTEST_SKIP() << "no resources linked";
    QFile file(sample);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    // Drops the leading ":/" of the Qt path: ":/a/b.png" is asked for as "a/b.png".
    ASSERT_TRUE(LoadResourceCopy(sample.mid(2).toUtf8().constData(), "", &data, &size));
    ASSERT_EQ(size, static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(std::memcmp(data, expected.constData(), size), 0);
    EXPECT_GE(MemBlockSize(data), static_cast<int64_t>(size) + 3);
    // The OR is 0 only if all three bytes after the data are 0; they lie beyond the reported size
    // but within the block.
    EXPECT_EQ(data[size] | data[size + 1] | data[size + 2], 0);
    MemFreeAndNull(&data);
}

// A printer the print system does not know shows no dialog and answers false.
TEST(PrinterPropertiesTest, UnknownPrinterIsRefusedWithoutADialog) {
    TestApp();
    EXPECT_FALSE(ShowPrinterDocumentProperties(nullptr, ""));
    EXPECT_FALSE(ShowPrinterDocumentProperties(nullptr, "no such printer 7f3a"));
}

} // namespace
