#pragma once
// The decision of the close query outside machine mode: whether the window may close and what
// becomes of the project's changed flag, for the operator's answers and the results of the saves.
#include <functional>
#include <string>

enum class SaveAnswer { Yes, No, Cancel };

// The Yes / No / Cancel question "VkPNP -> Warning!" of the close query.
SaveAnswer AskSaveQuestion(const std::string& text);

struct CloseQueryState {
    int openDialogs = 0;
    bool haveObjects = false;
    bool changed = false;
    bool noPrompt = false;
    // The program in the Program tab was edited and not saved; the project file does not hold it.
    bool programEdited = false;
};

// The question about the edited program and its save to a file of the operator's choice (false
// when cancelled or failed).
struct ProgramCloseQuestion {
    std::function<SaveAnswer()> ask;
    std::function<bool()> save;
};

// The program question asked on its own, before the program is replaced: true when it may go (No,
// or Yes and a successful save); Cancel and a save that did not happen keep it.
bool MayDropProgram(const ProgramCloseQuestion& program);

struct CloseQueryOutcome {
    bool allowClose = false;
    bool changed = false; // the changed flag afterwards
    bool asked = false;
    bool programAsked = false;
};

// ask is called only when the project changed and a prompt is due; saveAs only after Yes. Then the
// same for an edited program. The changed flag is cleared only after a successful save, or after No
// once the window may close; Cancel, and a save that failed or was cancelled, keep it and keep the
// window open so that nothing is lost.
CloseQueryOutcome DecideCloseQuery(const CloseQueryState& state, const std::function<SaveAnswer()>& ask,
                                   const std::function<bool()>& saveAs,
                                   const ProgramCloseQuestion& program = {});
