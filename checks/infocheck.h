// The check of the required files' presence and size.
#pragma once

#include <stdint.h>

#include "common/text.h"

struct RequiredFile {
    CountedString<80> name;
    int32_t expectedSize;
};

extern const RequiredFile requiredFiles[];
extern const int requiredFileCount;

int32_t fileSize(const CountedString<80>& name);
void checkInfoFile();
