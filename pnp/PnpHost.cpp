/*
 * Builds the single hook table on first use and returns it.
 */
#include "pnp/PnpHost.h"

PnpHost& Pnp() {
    static PnpHost host;
    return host;
}
