#pragma once
// Message boxes without an owner window. The box itself is shown by the UI layer (platform/qt),
// which installs the handler at start-up; tests install their own to answer instead of a user.
#include <functional>
#include <string>

namespace platform {

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgIcon { None, Information, Warning, Error, Question };

// Answers keep the numbers of the classic dialog results, which stored settings and callers compare.
enum MsgAnswer : int { MsgOk = 1, MsgCancel = 2, MsgRetry = 4, MsgYes = 6, MsgNo = 7 };

using MessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, MsgButtons, MsgIcon)>;

// Shows a message box and returns the answer. Without a handler the text goes to stderr and the
// answer is the first button's (Ok or Yes or Retry).
int ShowMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons = MsgButtons::Ok,
                   MsgIcon icon = MsgIcon::None);

// The behaviour without a handler: the text on stderr, the first button's answer.
int ConsoleMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon);

// Installs the handler; an empty one removes it. Returns the previous handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform
