#pragma once
// The step counter of each kind of placing run, for tests that set it or watch it.
#include "pnp/PnpRunState.h"

#include <cstdint>

inline int32_t& RunStepOf(PnpRunKind kind) {
    switch (kind) {
    case PnpRunKind::FreeStyle:
        return PnpRun.FreeStyleRun.Step;
    case PnpRunKind::SingleStep:
        return PnpRun.SingleStepRun.Step;
    case PnpRunKind::ReelType:
        break;
    }
    return PnpRun.ReelRun.Step;
}
