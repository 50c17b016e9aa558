/*
 * Checks the Qt window helpers by what a caller can see afterwards: returned values, widget state,
 * the clipboard, the override cursor and painted pixels. The first test works on plain strings,
 * while the others call TestApp() before they make a widget, since Qt widgets need an application
 * object. The working directory, the clipboard and the override cursor belong to the whole
 * process, so the folder test puts the directory back at its end and the cursor test finishes with
 * no override.
 */
#include "base/ui/WindowHelpers.h"
#include "tests/base/TempFolder.h"
#include "tests/base/ui/TestApp.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(WindowHelpers, DialogFolderAndFileName) {
    EXPECT_EQ(NormalizeDialogFolder("/home//user///boards"), "/home/user/boards");
    // The two leading backslashes mark a network path and must survive, while the doubled one
    // before jobs shrinks to one.
    EXPECT_EQ(NormalizeDialogFolder("\\\\server\\share\\\\jobs"), "\\\\server\\share\\jobs");
    EXPECT_EQ(DialogFileInFolder("/a/b", "/other/place/board.drl"), "/a/b/board.drl");
    // A backslash ends a folder name as well as a slash does, whatever platform the test runs on.
    EXPECT_EQ(DialogFileInFolder("/a/b", "C:\\jobs\\top.gbr"), "/a/b/top.gbr");
    EXPECT_EQ(DialogFileInFolder("/a/b", "plain.txt"), "/a/b/plain.txt");
    EXPECT_EQ(DialogFileInFolder("/a/b/", "plain.txt"), "/a/b/plain.txt");
    // Without a file name the result is empty, not the bare folder.
    EXPECT_EQ(DialogFileInFolder("/a/b", ""), "");
}

TEST(WindowHelpers, OpenDialogMovesItsFileIntoTheFolder) {
    TestApp();
    TempFolder folder;
    // The helper changes the working directory of the process, so the old one is kept to be put
    // back.
    const auto saved = std::filesystem::current_path();
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile("/elsewhere/board.drl");
    // The doubled slash at the end must be gone from both folders compared below.
    SetOpenDialogFolder(&dialog, folder.Path() + "//");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder.Path()));
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), folder.Path());
    ASSERT_FALSE(dialog.selectedFiles().isEmpty());
    EXPECT_EQ(dialog.selectedFiles().front().toStdString(), folder.Path() + "/board.drl");
    std::filesystem::current_path(saved);
}

// The import dialog's list, as wide as it opens, shows a file's size whole.
TEST(WindowHelpers, FileDialogShowsTheSizeColumnWhole) {
    TestApp();
    TempFolder folder;
    WriteText(folder.Path() + "/a board with a rather long file name.GTL", std::string(430, 'x'));
    QFileDialog dialog(nullptr, "Import Gerber & Drill", QString::fromStdString(folder.Path()));
    // Only Qt's own dialog is built from child widgets, so findChild needs it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    ShowFileColumnsWhole(dialog);
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(list, nullptr);
    QModelIndex size;
    // The dialog's model fills its rows from another thread, so the index is fetched anew on each
    // try until the size text is there. The 430 characters written above make a file of 430 bytes.
    QTRY_VERIFY_WITH_TIMEOUT((size = list->model()->index(0, 1, list->rootIndex())).isValid() &&
                                 size.data().toString().contains("430"),
                             10000);
    // Leaves the event loop time to apply a column width that is set after the rows arrive.
    QTest::qWait(50);
    const int needed = list->fontMetrics().horizontalAdvance(size.data().toString());
    EXPECT_GE(list->header()->sectionSize(1), needed) << size.data().toString().toStdString();
}

TEST(WindowHelpers, ComboSelectionByExactText) {
    TestApp();
    QComboBox combo;
    combo.addItems({"0.8 mm", "1.0 mm"});
    combo.setCurrentIndex(0);
    EXPECT_FALSE(SelectComboBoxItem(&combo, ""));
    // The start of an item's text is no match, and a refused call leaves the current item as it
    // was.
    EXPECT_FALSE(SelectComboBoxItem(&combo, "1.0"));
    EXPECT_FALSE(SelectComboBoxItem(nullptr, "1.0 mm"));
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_TRUE(SelectComboBoxItem(&combo, "1.0 mm"));
    EXPECT_EQ(combo.currentIndex(), 1);
}

TEST(WindowHelpers, ClipboardTakesABitmap) {
    TestApp();
    EXPECT_FALSE(CopyBitmapToClipboard(nullptr, QImage()));
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(CopyBitmapToClipboard(nullptr, image));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(8, 4));
}

TEST(WindowHelpers, WindowSlotsTextAndGeometry) {
    TestApp();
    QLabel label("Hole");
    // The value is kept as two halves four slots apart: 0x9ABCDEF0 at 8 and 0x12345678 at 12.
    EXPECT_TRUE(SetWindowLongPtrSplit(&label, 8, 0x123456789ABCDEF0ull));
    EXPECT_EQ(GetWindowLongPtrSplit(&label, 8), 0x123456789ABCDEF0ull);
    EXPECT_EQ(GetWindowLongPtrSplit(&label, 12), 0x12345678ull); // the high slot alone
    EXPECT_EQ(GetOwnerWindow(nullptr), nullptr);

    std::u16string text;
    int32_t length = -1;
    EXPECT_TRUE(GetWindowTextWide(&label, text, length));
    EXPECT_EQ(text, u"Hole");
    EXPECT_EQ(length, 4);
    label.clear();
    // Empty text returns false but still sets the length, here from 4 to 0.
    EXPECT_FALSE(GetWindowTextWide(&label, text, length));
    EXPECT_EQ(length, 0);

    QRect rect(10, 20, 30, 40);
    InflateRectBy(rect, 2, 3);
    // Both sides move, so the size grows by twice the amount: 10 - 2 = 8, 20 - 3 = 17, 30 + 4 = 34
    // and 40 + 6 = 46.
    EXPECT_EQ(rect, QRect(8, 17, 34, 46));

    int height = -1;
    int width = -1;
    // Empty text measures 0 in height too, although the font has a line height.
    GetTextExtentWide(label.font(), u"", height, width);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(width, 0);
    GetTextExtentNarrow(label.font(), "Components:", height, width);
    EXPECT_GT(height, 0);
    EXPECT_GT(width, 0);
}

TEST(WindowHelpers, EditKeys) {
    TestApp();
    QLineEdit edit("X12.5");
    // Code 1 is what Ctrl+A sends, and here it selects the whole text. A handled key is set to 0,
    // while an unhandled one keeps its value.
    char16_t key = 1;
    EXPECT_TRUE(HandleEditClipboardKey(&edit, key));
    EXPECT_EQ(key, 0);
    EXPECT_EQ(edit.selectedText(), "X12.5");
    // Delete acts on the selection left by the step above, so the whole text goes.
    int virtualKey = Qt::Key_Delete;
    EXPECT_TRUE(HandleEditKeyDown(&edit, virtualKey));
    EXPECT_EQ(virtualKey, 0);
    EXPECT_EQ(edit.text(), "");
    key = u'a';
    EXPECT_FALSE(HandleEditClipboardKey(&edit, key));
    EXPECT_EQ(key, u'a');
}

TEST(WindowHelpers, CursorShapeIsNotStacked) {
    TestApp();
    // Qt stacks override cursors. Were each call to push one, a single return to the arrow would
    // leave two behind.
    SetCursorShape(Qt::CrossCursor);
    SetCursorShape(Qt::CrossCursor);
    SetCursorShape(Qt::SizeAllCursor);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeAllCursor);
    SetCursorShape(Qt::ArrowCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    SetCursorShape(Qt::ArrowCursor); // nothing of ours to remove
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WindowHelpers, AlphaBlendBands) {
    TestApp();
    QWidget window;
    window.resize(100, 150);
    QImage image(100, 150, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        DrawAlphaBlendBands(&window, painter);
    }
    // Band 1 (y 10..39) half blue, band 2 (y 60..89) blue with a white middle, band 3 a ramp.
    EXPECT_NEAR(qRed(image.pixel(50, 20)), 128, 2);
    EXPECT_EQ(image.pixel(21, 61), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(50, 75), qRgb(255, 255, 255));
    EXPECT_GT(qRed(image.pixel(21, 120)), 240);
    // The ramp reaches 191 of 255 at its right end, which leaves 64 of the white's red.
    EXPECT_NEAR(qRed(image.pixel(79, 120)), 255 - 191, 3);
    EXPECT_EQ(image.pixel(5, 20), qRgb(255, 255, 255));
}

} // namespace
