// Display and processor checks.
#pragma once

bool hasVga();
bool has386();
