// The main window's log console: the terminal console in the console panel, fed from any thread.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ui/TtyConsole.h"

#include <QVBoxLayout>

void TFormCNC::BuildConsole() {
    if (console_ != nullptr)
        return;
    console_ = new TtyConsole(ui->PanelTTY, 32000);
    console_->setObjectName(QStringLiteral("TtyConsole"));
    ui->LayoutTTY->addWidget(console_);
    consoleFeed_ = console_->Feed();
    PanelTTYResize();
}

void PostConsoleLine(const std::shared_ptr<TtyFeed>& feed, std::string_view text) {
    if (!feed)
        return;
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line += '\n';
    TtyPostText(feed, line);
}

void TFormCNC::ConsoleLine(std::string_view text) const {
    PostConsoleLine(consoleFeed_, text);
}
