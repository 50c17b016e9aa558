// The main window's log console: the terminal console in the console panel, fed from any thread.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ui/TtyConsole.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

void TFormCNC::BuildConsole() {
    if (console_ != nullptr)
        return;
    console_ = new TtyConsole(ui->PanelTTY, 32000);
    console_->setObjectName(QStringLiteral("TtyConsole"));
    ui->LayoutTTY->addWidget(console_);
    consoleFeed_ = console_->Feed();
    // Code that still writes the plain text box reaches the console through it: its text moves
    // over line by line and the box stays empty and hidden; a clear of the box clears the console.
    ui->MemoTTY->hide();
    connect(ui->MemoTTY->document(), &QTextDocument::contentsChanged, this, [this] {
        if (forwardClearing_)
            return;
        if (ui->MemoTTY->document()->isEmpty()) {
            console_->Clear();
            return;
        }
        if (forwardPending_)
            return;
        forwardPending_ = true;
        QMetaObject::invokeMethod(this, &TFormCNC::ForwardTextConsole, Qt::QueuedConnection);
    });
    ForwardTextConsole();
}

void TFormCNC::ForwardTextConsole() {
    forwardPending_ = false;
    const QString text = ui->MemoTTY->toPlainText();
    if (text.isEmpty())
        return;
    forwardClearing_ = true;
    ui->MemoTTY->clear();
    forwardClearing_ = false;
    ConsoleLine(text.toStdString());
}

void TFormCNC::ConsoleLine(std::string_view text) const {
    if (!consoleFeed_)
        return;
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    TtyPostText(consoleFeed_, line);
}
