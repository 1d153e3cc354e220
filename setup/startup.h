// The start-up sequence of setup: module start-up, banner, help trigger,
// checks, settings, disk-space probe, path choice, menus, options file.
#pragma once

[[noreturn]] void runSetup();

// Deletes the options file, writes the disk-space message and ends with
// exit code 1.
[[noreturn]] void failForDiskSpace();
