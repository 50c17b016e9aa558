#pragma once
// A fault a run test injects: from the first event once pred holds, the component panel reaches no
// designator, as a move towards a component outside the travel fails. The panel's own hook is
// back once this is destroyed.
#include "tests/mainwindow/RunWatch.h"

#include "pnp/PnpHost.h"

#include <functional>
#include <utility>

class DesignatorOutOfReach : public ActOnceWhen {
public:
    explicit DesignatorOutOfReach(std::function<bool()> pred)
        : ActOnceWhen(std::move(pred), [] { Pnp().prepareSelectedComponent = [](bool) { return false; }; }),
          kept_(Pnp().prepareSelectedComponent) {}
    ~DesignatorOutOfReach() override { Pnp().prepareSelectedComponent = kept_; }

private:
    std::function<bool(bool)> kept_;
};
