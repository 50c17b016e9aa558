// A marked line through the edits of a program text: it follows its line or is dropped, and never
// lands on another line, also where neighbouring lines read the same.
#include "base/ui/TextLineMark.h"

#include "tests/base/ui/TestApp.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Line 2 is marked; lines 1 to 3 read the same.
const QString Program = QStringLiteral("G20\nG1 X1\nG1 X1\nG1 X1\nM2");

int At(QTextDocument& d, int line, int column = 0) {
    return d.findBlockByNumber(line).position() + column;
}

void Replace(QTextDocument& d, int from, int to, const QString& text) {
    QTextCursor c(&d);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    c.insertText(text);
}

struct EditCase {
    const char* name;
    std::function<void(QTextDocument&)> edit;
    int line; // -1 dropped
};

TEST(TextLineMark, FollowsItsLineOrIsDropped) {
    TestApp();
    const EditCase cases[] = {
        {"line above deleted", [](QTextDocument& d) { Replace(d, At(d, 1), At(d, 2), {}); }, 1},
        {"line above deleted with the break before it",
         [](QTextDocument& d) { Replace(d, At(d, 1) - 1, At(d, 2) - 1, {}); }, 1},
        {"line inserted above", [](QTextDocument& d) { Replace(d, At(d, 1), At(d, 1), "G0 Z1\n"); }, 3},
        {"line inserted right before it", [](QTextDocument& d) { Replace(d, At(d, 2), At(d, 2), "G0 Z1\n"); },
         3},
        {"two lines pasted over the first", [](QTextDocument& d) { Replace(d, 0, 3, "G21\nG90\nG17"); }, 4},
        {"line inserted after it",
         [](QTextDocument& d) { Replace(d, At(d, 3) - 1, At(d, 3) - 1, "\nG0 Z1"); }, 2},
        {"line below deleted", [](QTextDocument& d) { Replace(d, At(d, 3), At(d, 4), {}); }, 2},
        {"text typed at its start", [](QTextDocument& d) { Replace(d, At(d, 2), At(d, 2), "N5 "); }, -1},
        {"text changed inside it", [](QTextDocument& d) { Replace(d, At(d, 2, 4), At(d, 2, 5), "2"); }, -1},
        {"text typed at its end", [](QTextDocument& d) { Replace(d, At(d, 3) - 1, At(d, 3) - 1, " F9"); },
         -1},
        {"joined to the line above", [](QTextDocument& d) { Replace(d, At(d, 2) - 1, At(d, 2), {}); }, -1},
        {"the line below joined to it", [](QTextDocument& d) { Replace(d, At(d, 3) - 1, At(d, 3), {}); }, -1},
        // The next line reads the same: the mark does not go over to it.
        {"deleted whole", [](QTextDocument& d) { Replace(d, At(d, 2), At(d, 3), {}); }, -1},
        {"text replaced whole", [](QTextDocument& d) { d.setPlainText(Program); }, -1},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document(Program);
        TextLineMark mark(&document);
        int from = -2, to = -2;
        mark.changed = [&](int f, int t) {
            from = f;
            to = t;
        };
        mark.Set(2);
        c.edit(document);
        EXPECT_EQ(mark.Line(), c.line);
        if (c.line != 2) {
            EXPECT_EQ(from, 2);
            EXPECT_EQ(to, c.line);
        } else {
            EXPECT_EQ(from, -2) << "no word of an edit that leaves the line where it is";
        }
        // A mark that follows reads the same line afterwards, and further edits go on from there.
        if (c.line >= 0) {
            EXPECT_EQ(document.findBlockByNumber(mark.Line()).text(), QStringLiteral("G1 X1"));
            Replace(document, 0, 0, QStringLiteral("%\n"));
            EXPECT_EQ(mark.Line(), c.line + 1);
        }
    }
}

TEST(TextLineMark, SetOutsideTheTextIsNoMark) {
    TestApp();
    QTextDocument document(Program);
    TextLineMark mark(&document);
    mark.Set(5);
    EXPECT_EQ(mark.Line(), -1);
    mark.Set(4);
    EXPECT_EQ(mark.Line(), 4);
    mark.Clear();
    Replace(document, 0, 0, QStringLiteral("%\n"));
    EXPECT_EQ(mark.Line(), -1);
}

} // namespace
