/*
 * Holds the one shared set of hooks, built on first use.
 */
#include "vision/CameraProcedureHooks.h"

CameraProcedureHooks& CameraProcedures() {
    static CameraProcedureHooks hooks;
    return hooks;
}
