// The help text.
#pragma once

[[noreturn]] void showHelp();
