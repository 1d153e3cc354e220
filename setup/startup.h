// The start-up sequence of setup: module start-up, banner, help trigger,
// checks, settings, disk-space probe, path choice, menus, options file.
#pragma once

[[noreturn]] void runSetup();
