// Calls the emulated PC's file layer makes that Emscripten's libc does not
// declare: Linux's renameat2 and its flags. Given to every machine source of
// the page build as a forced include; posix_extras.cpp defines them over the
// page's in-memory file system.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1u << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1u << 1)
#endif

int renameat2(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath,
              unsigned int flags);

#ifdef __cplusplus
}
#endif
