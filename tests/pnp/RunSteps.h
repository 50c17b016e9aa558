#pragma once
// The state of each kind of placing run, for tests that set it or watch it.
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"

#include <cstdint>

// The kind's run state handed to f (each kind has a type of its own).
template <class F> decltype(auto) WithRunOf(PnpRunKind kind, F&& f) {
    switch (kind) {
    case PnpRunKind::FreeStyle:
        return f(PnpRun.FreeStyleRun);
    case PnpRunKind::SingleStep:
        return f(PnpRun.SingleStepRun);
    case PnpRunKind::ReelType:
        break;
    }
    return f(PnpRun.ReelRun);
}

inline int32_t& RunStepOf(PnpRunKind kind) {
    return WithRunOf(kind, [](auto& r) -> int32_t& { return r.Step; });
}

inline bool RunInStep(PnpRunKind kind) {
    return WithRunOf(kind, [](const auto& r) { return r.InStep; });
}

// The kind's step function, as the main timer calls it.
inline bool CallRunStep(PnpRunKind kind) {
    constexpr bool (*steps[])() = {StepFreeStylePNP, StepSingleStepPNP, StepReelTypePNP};
    return steps[static_cast<int>(kind)]();
}
