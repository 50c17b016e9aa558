#include "mainwindow/CloseQuery.h"

CloseQueryOutcome DecideCloseQuery(const CloseQueryState& state, const std::function<SaveAnswer()>& ask,
                                   const std::function<bool()>& saveAs) {
    CloseQueryOutcome out;
    out.changed = state.changed;
    if (state.openDialogs > 0)
        return out;
    if (state.haveObjects && state.changed) {
        if (state.noPrompt) {
            out.changed = false;
        } else {
            out.asked = true;
            switch (ask()) {
            case SaveAnswer::Cancel:
                return out;
            case SaveAnswer::No:
                out.changed = false;
                break;
            case SaveAnswer::Yes:
                if (!saveAs())
                    return out;
                out.changed = false;
                break;
            }
        }
    }
    out.allowClose = true;
    return out;
}
