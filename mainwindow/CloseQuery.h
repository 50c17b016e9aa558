#pragma once
// The decision of the close query outside machine mode: whether the window may close and what
// becomes of the project's changed flag, for the operator's answer and the result of Save As.
#include <functional>

enum class SaveAnswer { Yes, No, Cancel };

struct CloseQueryState {
    int openDialogs = 0;
    bool haveObjects = false;
    bool changed = false;
    bool noPrompt = false;
};

struct CloseQueryOutcome {
    bool allowClose = false;
    bool changed = false; // the changed flag afterwards
    bool asked = false;
};

// ask is called only when the project changed and a prompt is due; saveAs only after Yes. The
// changed flag is cleared only after No or a successful save; Cancel, and a Save As that failed or
// was cancelled, keep it and keep the window open so that nothing is lost.
CloseQueryOutcome DecideCloseQuery(const CloseQueryState& state, const std::function<SaveAnswer()>& ask,
                                   const std::function<bool()>& saveAs);
