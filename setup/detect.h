// Sound card settings from the BLASTER and ULTRASND environment variables.
#pragma once

#include "common/text.h"
#include "setup/settings.h"

void detectFromEnvironment(SoundSettings& record);
void readUltrasnd(const Text255& value, SoundSettings& record);
void readBlaster(const Text255& value, SoundSettings& record);
