#pragma once
// A line of a text document held across edits: it follows its line when lines are added or
// removed elsewhere, and is dropped when an edit touches the line itself (its text, or a line
// break that joins it to a neighbour).
#include <QObject>

#include <functional>

class QTextDocument;

class TextLineMark : public QObject {
public:
    explicit TextLineMark(QTextDocument* document);
    // Marks line `line` (0-based); a line the document does not have clears the mark.
    void Set(int line);
    void Clear();
    // The marked line's number; -1 without a mark.
    int Line() const { return line_; }
    // After an edit moved the mark (`to` its new line) or dropped it (`to` -1).
    std::function<void(int from, int to)> changed;

private:
    void OnContentsChange(int position, int removed, int added);
    // The line's number when a line of the mark's length starts at `start`; -1 otherwise.
    int LineStartingAt(int start) const;

    QTextDocument* document_;
    int start_ = -1; // the line's first character
    int length_ = 0; // its characters, without the line break
    int line_ = -1;
};
