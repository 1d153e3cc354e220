// What the parts of the emulated DOS's file services share: the job file
// table of handles (dos_handles.cpp), the names over the Linux folder
// (dos_names.cpp), the creates in flight (dos_creates.cpp), and the int 21h
// calls themselves (dos_files.cpp).
//
// The services keep DOS semantics rather than POSIX ones: names match
// without regard to case, the read-only attribute is the owner's write bit
// and binds even root, a rename never replaces its target, a written file
// reaches the disk before its close reports success, and no call ever
// follows a symbolic link out of the folder or writes through a hard link
// into a file elsewhere. Errors are the codes a real DOS returns.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosted/pc/pc.h"
#include "platform/platform.h"

namespace hosted {

// Handles 0-4 are the devices every DOS program inherits: CON (stdin,
// stdout, stderr), AUX and PRN. Files get the lowest free one above.
constexpr FileHandle FIRST_FILE_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;  // the PSP's job file table

inline DosResult dosOk(uint16_t value) {
    return DosResult{false, value};
}
inline DosResult dosError(uint16_t code) {
    return DosResult{true, code};
}

// ---------------------------------------------------------------- handles (dos_handles.cpp)

enum class FileCall { CREATE, OPEN, CLOSE, READ, WRITE, SEEK, DELETE, RENAME };

struct OpenFile {
    bool used;
    bool deviceClosed;  // for handles 0-4: closed by the program
    int descriptor;
    uint8_t access;
    bool written;
    bool created;   // a create's new file, written beside its name
    bool replaces;  // ... over entries whose room a full disk may take back
};

struct Files {
    OpenFile handles[HANDLE_COUNT];
    // The folder entry each handle was opened on (for a create, the name its
    // file will take), and every counted call of the run, so that a test can
    // tell which file a failing call meant.
    std::string handleNames[HANDLE_COUNT];
    std::vector<FileCallRecord> callLog;
    int calls;
    int failCall;
    uint16_t failError;
};
extern Files files;

// The lowest free handle for a file; -1 when the table is full.
int freeHandle();

// The open file of a file handle; null for a device or a handle not open.
OpenFile* fileFor(FileHandle handle);

const char* handleName(FileHandle handle);
bool isDevice(FileHandle handle);

// Opens the descriptor as a DOS handle: never through a link, never a
// device, FIFO or directory, never a file too large for DOS, and for writing
// never a read-only file or one that has other names.
DosResult openHandle(const std::string& hostName, int flags, uint8_t access);

// Ends a handle; a file that was written is first pushed to the disk, so
// that a full or failing disk shows here and not after the program has
// reported success. A create's file is then put under its name. `keep` (an
// injected failure: the close went through, the disk's answer was lost)
// puts the file in place whatever the disk said. False when the disk did
// not take it all.
bool closeHandle(int handle, bool keep = false);

// Counts the call and tells whether this is the one that is to fail.
bool injectedFailure(FileCall call, const char* name);

// The error the failing call gives: the one the test asked for, or the one
// a real disk gives for that call.
uint16_t injectedError(FileCall call, bool written);

// ---------------------------------------------------------------- names (dos_names.cpp)

// The DOS error for the errno of a failed POSIX call.
uint16_t errorFromErrno(int code, uint16_t otherwise);

// A DOS file name: one component, none of the characters DOS refuses.
bool validName(const char* name);

bool sameIgnoringCase(const char* a, const char* b);

// Every entry of the folder that a DOS name matches without regard to case,
// the one spelled exactly so first, then the others in byte order. Linux
// can hold several, which on DOS would be one file.
std::vector<std::string> entriesFor(const char* name);

// The entry an open means: the one spelled exactly so if there is one, else
// the first (in byte order) that matches without regard to case. Empty if
// none.
std::string lookUp(const char* name);

enum class Kind { MISSING, REGULAR, LINK, OTHER };
Kind kindOf(const std::string& hostName, struct stat& info);
bool readOnly(const struct stat& info);

// The DOS error for a name that must be an existing plain file (open,
// delete, the source of a rename), or 0 when it is one.
uint16_t existingFileError(const std::string& hostName, struct stat& info);

// Makes directory changes (a new entry, a rename, a delete) durable. False
// when the disk did not take them.
bool syncDirectory();

// ---------------------------------------------------------------- creates (dos_creates.cpp)

// A DOS program cannot write a file atomically, but the PC under it can: a
// create writes a new file beside the name and its close puts that file
// under the name in one rename, so that whatever ends the run (a signal, a
// crash, a power cut) leaves the old file or the new one, never a part.
//
// Plain arrays and a stage that is written last, so that a signal handler
// that interrupts the program anywhere finds every name it needs complete.
enum Stage : sig_atomic_t {
    NO_CREATION,
    NAMED,    // the file beside the name may exist; it holds nothing yet
    WRITING,  // the file beside the name is `inode` and holds the program's bytes
    // The close is putting `inode` under `target`: by exchange, after
    // which the name beside holds the old file, or, where there was none,
    // by a rename that leaves nothing beside.
    PLACING,
    // The same, done; it stands once the program makes another file call.
    PLACED,
    // A rename over the old file where the folder cannot exchange two
    // names: nothing to take back once done.
    PLACING_FOR_GOOD,
};

// Room for a DOS name (under 256 bytes) and the marks of a file written
// beside it.
constexpr size_t HOST_NAME_CAPACITY = 320;

struct Creation {
    volatile sig_atomic_t stage;
    char target[HOST_NAME_CAPACITY];
    char beside[HOST_NAME_CAPACITY];
    dev_t device;
    ino_t inode;
};

// The create on `handle`, named: `target` is the entry it will replace (or
// the new name), beside it a name no DOS call can reach.
Creation& nameCreation(int handle, const std::string& target);

void setStage(Creation& creation, Stage stage);

// Undoes the create as far as it got. Safe in a signal handler.
void takeBack(Creation& creation);

// The program has gone on after the closes: what they put in place stands.
void letPlacedFilesStand();

// Lets the create on `handle` stand if it was placed, else takes it back.
void settleCreation(int handle);

// The create in flight (not yet closed) whose name this is, if any.
Creation* creationNamed(const char* name);

// The DOS error for a create of a name whose folder entries are `entries`,
// or 0. One that may not be replaced (read-only, a link, a folder) refuses
// the create; `chosen` is then the first entry's state.
uint16_t createRefusal(const std::vector<std::string>& entries, struct stat& chosen);

// At the close of a create's file, complete on the disk (`good`, or `keep`
// whatever the disk said): puts it under its name. False when it was not
// known to be on the disk or the folder did not take it; the old file then
// stays as it was.
bool placeCreation(int handle, bool good, bool keep);

// A full disk during a create's first write that finds no room: on DOS the
// create had already given back the old file's clusters, so its room is the
// new file's now. Gives it back and tells whether there was any to give.
bool giveBackReplacedRoom(int handle);

}  // namespace hosted
