#include "pnp/PnpHost.h"

#include "pnp/PnpRunState.h"

PnpHost& Pnp() {
    static PnpHost host = [] {
        PnpHost h;
        h.topCameraFocusZ = [] { return kPositionNotSet; };
        return h;
    }();
    return host;
}
