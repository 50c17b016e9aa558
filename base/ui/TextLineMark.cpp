#include "base/ui/TextLineMark.h"

#include <QTextBlock>
#include <QTextDocument>

TextLineMark::TextLineMark(QTextDocument* document) : QObject(document), document_(document) {
    // A document reports its changes only once it has a layout; an editor's has one already.
    document->documentLayout();
    connect(document, &QTextDocument::contentsChange, this, &TextLineMark::OnContentsChange);
}

void TextLineMark::Set(int line) {
    const QTextBlock b = document_->findBlockByNumber(line);
    if (line < 0 || !b.isValid()) {
        Clear();
        return;
    }
    start_ = b.position();
    length_ = b.length() - 1;
    line_ = line;
}

void TextLineMark::Clear() {
    start_ = -1;
    line_ = -1;
}

int TextLineMark::LineStartingAt(int start) const {
    const QTextBlock b = document_->findBlock(start);
    return b.isValid() && b.position() == start && b.length() - 1 == length_ ? b.blockNumber() : -1;
}

void TextLineMark::OnContentsChange(int position, int removed, int added) {
    if (line_ < 0)
        return;
    const int from = line_;
    int to = -1;
    if (position + removed <= start_) {
        // Before the line: it moves with the edit and must still start a line of its own.
        to = LineStartingAt(start_ + added - removed);
        if (to >= 0)
            start_ += added - removed;
    } else if (position >= start_ + length_) {
        // After its text: it stays unless its line break went and the next line joined it.
        to = LineStartingAt(start_);
    }
    if (to < 0)
        Clear();
    else
        line_ = to;
    if (to != from && changed)
        changed(from, to);
}
