// The main menu, the first-run walk-through and the status line.
#pragma once

#include "common/text.h"
#include "screen/list.h"

extern const ListItem mainMenuItems[];

void runMainMenu();
Text255 describeSettings();
