/*
 * Turns the operator's answers and the save results into one closing decision. The dialogs and
 * saves come in as callables, so the decision itself touches no window. The project is settled
 * first and the edited program second, both through AskAndSave, and a refusal at either returns at
 * once with allowClose still false.
 */
#include "mainwindow/CloseQuery.h"

#include "platform/MessageBox.h"

namespace {

// True when the window may go on closing: No, or Yes and a successful save.
bool AskAndSave(const std::function<SaveAnswer()>& ask, const std::function<bool()>& save, bool& saved) {
    saved = false;
    switch (ask()) {
    case SaveAnswer::Cancel:
        return false;
    case SaveAnswer::No:
        return true;
    case SaveAnswer::Yes:
        saved = save();
        return saved;
    }
    return false;
}

} // namespace

SaveAnswer AskSaveQuestion(const std::string& text) {
    const int answer = platform::ShowMessageBox(text, "VkPNP -> Warning!", platform::MsgButtons::YesNoCancel,
                                                platform::MsgIcon::Question);
    // Any result other than Yes or No counts as Cancel, so an unexpected one keeps the window
    // open.
    return answer == platform::MsgYes ? SaveAnswer::Yes
                                      : (answer == platform::MsgNo ? SaveAnswer::No : SaveAnswer::Cancel);
}

bool MayDropProgram(const ProgramCloseQuestion& program) {
    bool saved = false;
    return AskAndSave(program.ask, program.save, saved);
}

CloseQueryOutcome DecideCloseQuery(const CloseQueryState& state, const std::function<SaveAnswer()>& ask,
                                   const std::function<bool()>& saveAs, const ProgramCloseQuestion& program) {
    CloseQueryOutcome out;
    out.changed = state.changed;
    if (state.openDialogs > 0)
        return out;
    bool saved = false;
    if (state.haveObjects && state.changed && !state.noPrompt) {
        out.asked = true;
        const bool goOn = AskAndSave(ask, saveAs, saved);
        // Cleared before the program question: if that one is cancelled, the outcome is allowClose
        // false with changed already false.
        if (saved)
            out.changed = false;
        if (!goOn)
            return out;
    }
    // With no ask callable, as in the default argument, an edited program does not hold up the
    // close.
    if (state.programEdited && !state.noPrompt && program.ask) {
        out.programAsked = true;
        if (!MayDropProgram(program))
            return out;
    }
    // Closing: changes the operator chose not to save (or a close without prompt) are dropped.
    if (state.haveObjects)
        out.changed = false;
    out.allowClose = true;
    return out;
}
