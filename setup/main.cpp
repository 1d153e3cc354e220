/*
 * Passes control straight to runSetup and ends when that returns.
 */
#include "platform/platform.h"
#include "setup/startup.h"

void programMain() {
    runSetup();
}
