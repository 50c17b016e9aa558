/*
 * Checks how folder text is trimmed and copied into fixed buffers, and runs the modal folder
 * browser with no user present. BrowseForFolder does not return while its dialog is open, so a
 * case that opens one first arms WhenBrowserOpens, whose timer fires inside the dialog's event
 * loop and accepts or rejects it. Arming after the call would leave nobody to close the dialog.
 * The fixture supplies real folders under the temp directory and removes them afterwards.
 */
#include "base/ui/FolderPicker.h"
#include "base/Memory.h"

#include "tests/base/ui/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QApplication& App() {
    return TestApp();
}

// Plays the user: once the folder browser is open, hands it to the function.
void WhenBrowserOpens(std::function<void(QFileDialog&)> act) {
    // Owned by the application object because the timer must live on after this function returns,
    // until the dialog appears.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped before acting so that the dialog is handed over once. Deletion is deferred
            // because this code runs inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

class FolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // The process id keeps test programs running at the same time out of each other's folders.
        root_ = fs::temp_directory_path() / ("vkpnp-picker-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "gerber files");
        fs::create_directories(root_ / "other");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST(FolderTextTest, TrimAndCopy) {
    EXPECT_EQ(TrimFolderText("  \t/home/a b \r\n"), "/home/a b");
    EXPECT_EQ(TrimFolderText(" \x01 "), "");
    char buffer[8];
    // Filled with non-zero bytes so that a missing terminator would show in the string comparison.
    std::memset(buffer, 'z', sizeof buffer);
    // Eight bytes hold seven characters and the terminator, so the path is cut to "/home/u" and
    // the copy still counts as a success.
    EXPECT_TRUE(CopyFolderToBuffer("/home/user/boards", buffer, 8));
    EXPECT_STREQ(buffer, "/home/u");
    // Five bytes leave room for four: "/a/" takes three and "é" needs two, so the whole letter is
    // dropped.
    EXPECT_TRUE(CopyFolderToBuffer("/a/\xc3\xa9t\xc3\xa9", buffer, 5)); // never ends inside "é"
    EXPECT_STREQ(buffer, "/a/");
    EXPECT_FALSE(CopyFolderToBuffer("/x", buffer, 0));
    EXPECT_FALSE(CopyFolderToBuffer("/x", nullptr, 8));
    EXPECT_FALSE(BrowseRootPath(bfrDrives).empty());
    EXPECT_EQ(BrowseRootPath(bfrDrives), "/");
}

TEST_F(FolderPickerTest, ChosenFolderIsCopiedAndInitialFolderTrimmed) {
    const std::string start = (root_ / "gerber files").string();
    QString shownFirst;
    WhenBrowserOpens([&](QFileDialog& dialog) {
        shownFirst = dialog.directory().absolutePath();
        dialog.setDirectory(QString::fromStdString((root_ / "other").string()));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast; the call is
        // virtual and still runs the file dialog's version.
        static_cast<QDialog&>(dialog).accept();
    });
    char buffer[260] = "unchanged";
    const std::string padded = "  " + start + "  ";
    ASSERT_TRUE(BrowseForFolder(nullptr, "Select Folder ...", padded.c_str(), buffer, sizeof buffer));
    EXPECT_EQ(shownFirst.toStdString(), start);
    EXPECT_EQ(std::string(buffer), (root_ / "other").string());
}

TEST_F(FolderPickerTest, CancelLeavesTheBufferUnchanged) {
    WhenBrowserOpens([](QFileDialog& dialog) { dialog.reject(); });
    char buffer[260] = "unchanged";
    EXPECT_FALSE(
        BrowseForFolder(nullptr, "Select Folder ...", root_.string().c_str(), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(FolderPickerTest, LongPathIsCutToTheBuffer) {
    WhenBrowserOpens([](QFileDialog& dialog) { static_cast<QDialog&>(dialog).accept(); });
    char buffer[10];
    ASSERT_TRUE(BrowseForFolder(nullptr, "", root_.string().c_str(), buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), root_.string().substr(0, 9));
}

TEST_F(FolderPickerTest, DialogComponentKeepsFolderAndDisplayName) {
    TBrowseFoldersDialog dialog;
    EXPECT_EQ(dialog.Root(), bfrDesktop);
    EXPECT_EQ(dialog.Options(), BrowseOption(bffReturnOnlyDirs));
    dialog.SetFolder(" " + (root_ / "gerber files").string() + "\t");
    EXPECT_EQ(dialog.Folder(), (root_ / "gerber files").string());
    WhenBrowserOpens([](QFileDialog& d) { static_cast<QDialog&>(d).accept(); });
    ASSERT_TRUE(dialog.Execute());
    // The display name is the last part of the chosen path, not the whole path.
    EXPECT_EQ(dialog.DisplayName(), "gerber files");

    TBrowseFoldersDialogNew variant(nullptr, true);
    EXPECT_EQ(variant.Root(), bfrDrives);
    bool readOnly = false;
    WhenBrowserOpens([&](QFileDialog& d) {
        readOnly = d.testOption(QFileDialog::ReadOnly);
        d.reject();
    });
    char buffer[260] = "unchanged";
    EXPECT_FALSE(BrowseForFolderNew(nullptr, nullptr, "t", root_.string().c_str(), buffer, 260, true));
    EXPECT_TRUE(readOnly);
}

TEST_F(FolderPickerTest, BadBufferBeeps) {
    // Static, so the hook can count without capturing anything.
    static int beeps = 0;
    SetBeepHook([] { ++beeps; });
    EXPECT_FALSE(BrowseForFolder(nullptr, "t", "/", nullptr, 260));
    EXPECT_EQ(beeps, 1);
    SetBeepHook(nullptr);
}

} // namespace
