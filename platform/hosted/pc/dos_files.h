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

// Room for a DOS name (under 256 bytes) and the marks of a temporary file.
constexpr size_t HOST_NAME_CAPACITY = 320;

inline DosResult dosOk(uint16_t value) {
    return DosResult{false, value};
}
inline DosResult dosError(uint16_t code) {
    return DosResult{true, code};
}

// ---------------------------------------------------------------- handles (dos_handles.cpp)

enum class FileCall { CREATE, OPEN, CLOSE, READ, WRITE, SEEK, DELETE, RENAME };

struct OpenFile {
    bool used = false;
    bool deviceClosed = false;  // for handles 0-4: closed by the program
    int descriptor = -1;
    uint8_t access = 0;
    bool written = false;
    bool created = false;   // the file of a create, put under its name at the close
    bool replaces = false;  // ... in place of entries whose room a full disk may claim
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

// Copies the file `hostName`, if it is still the regular file `expected`,
// to a new temporary file (dos_creates.cpp) with the same bytes, owner (as
// far as this user may give it) and permission bits, synced. The copy's
// descriptor, locked, its name in `temporary` and its state in `made`; -1
// when any step failed, with no temporary file left.
int copyToTemporaryFile(const std::string& hostName, const struct stat& expected,
                        char (&temporary)[HOST_NAME_CAPACITY], struct stat& made);

// Opens the descriptor as a DOS handle: never through a link, never a
// device, FIFO or directory, never a file too large for DOS, and for writing
// never a read-only file or one that has other names.
DosResult openHandle(const std::string& hostName, int flags, uint8_t access);

// Ends a handle; a file that was written is first pushed to the disk, so
// that a full or failing disk shows here and not after the program has
// reported success. A create's file is then put under its name. `keep` (an
// injected failure: the close went through, the disk's answer was lost)
// puts the file in place whatever the disk said. False when the disk did
// not take it all. The close of a file that was written or created tells
// the front end that the folder changed (FrontEnd::folderChanged).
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

// Whether this user could open the file for writing: one they could not is
// read-only to the DOS program too (its delete refused as well).
bool writableByThisUser(const std::string& hostName);

// The DOS error for a name that must be an existing plain file (open,
// delete, the source of a rename), or 0 when it is one.
uint16_t existingFileError(const std::string& hostName, struct stat& info);

// Makes directory changes (a new entry, a rename, a delete) durable. False
// when the disk did not take them; a folder that cannot be synced at all
// (one this user may write but not read, a file system that has no sync
// for folders) counts as synced.
bool syncDirectory();

// Renames `from` to `to` where `to` is no entry (dos_names.cpp says how on
// each file system); -1 with errno set otherwise, EEXIST when it is one.
int renameWithoutReplacing(const char* from, const char* to);

// True when the descriptor's file can be locked exclusively: no process
// holds the guard (a shared flock) that every run keeping a temporary file
// holds on it, which the kernel drops when the process ends, SIGKILL
// included. The lock is then this caller's.
bool takeLock(int descriptor);

// ---------------------------------------------------------------- creates (dos_creates.cpp)

// A DOS program cannot write a file atomically, but the PC under it can: a
// create writes a temporary file in the same folder and its close renames
// that file over the name in one step, so that whatever ends the run (a
// signal, a crash, a power cut) leaves the previous file or the new one,
// never a part. A run that the front end ends from outside rolls back what
// its last closes put in place (the previous file under its name again, or
// none) when the program made no file call after them; after such a call
// the create is committed and the previous file is deleted.
//
// A temporary file is named ".NAME+" and 16 random hexadecimal digits: '+'
// is not allowed in a DOS name, so no DOS call can reach it, and the name is
// unique beyond the process. Every run that keeps it (its owner, and a run
// whose previous file it has become) holds a guard on it, a shared flock,
// for as long as it may need it; a later run deletes the temporary files of
// NAME whose exclusive lock it can take, since no run keeps them any more.
// Where flock excludes nothing, nothing is deleted.
//
// Where no temporary file can be made in the folder (one this user may
// write files in but not add names to, a file system without a free inode,
// a sticky folder where the file is another user's), the create writes the
// existing file in place, as DOS does, keeping all its previous bytes in
// memory for a rollback; a crash in the middle of that write can leave a
// part. The run holds the file's exclusive lock from before it reads those
// bytes until the create is committed or rolled back, so that no other
// run's create in place writes between (it waits, then is refused), and a
// rollback after the close writes back only while the file is as the close
// left it. A delete of such a file that the folder refuses (it takes no
// name changes) rolls the create back instead: what the program meant to
// remove does not stay.
//
// Plain arrays and a stage that is written last, so that a signal handler
// that interrupts the program anywhere finds every name it needs complete.
enum Stage : sig_atomic_t {
    NO_CREATION,
    WRITING,  // the new file is `inode`, at `temporary` (or, in place, `target`)
    // The close is putting `inode` under `target`. The previous file, if
    // there was one, is kept at `previous` (an exchange leaves it at
    // `temporary`; a file system without one gets a copy of it).
    PLACING,
    // The same, done; committed once the program makes another file call.
    PLACED,
    // A rename over the previous file of which no copy could be kept: once
    // done, there is nothing to roll back to.
    PLACING_FOR_GOOD,
};

// The largest file a create writes in place: its previous bytes are kept in
// memory for as long as the create may be rolled back. An options or
// settings file is a few hundred bytes.
constexpr size_t LARGEST_FILE_IN_PLACE = size_t{16} << 20;

struct Creation {
    volatile sig_atomic_t stage;
    volatile sig_atomic_t inPlace;  // written into the existing file
    char target[HOST_NAME_CAPACITY];
    char temporary[HOST_NAME_CAPACITY];
    char previous[HOST_NAME_CAPACITY];  // empty: no previous file is kept
    dev_t device;
    ino_t inode;          // the new file
    ino_t previousInode;  // the file at `previous`
    // Open for as long as the create may be rolled back: the new file (its
    // lock keeps other runs from deleting it as a leftover) and the
    // previous file (the same for it once it sits at a temporary name; in
    // place, the file itself, through which a rollback writes).
    int newDescriptor = -1;
    int previousDescriptor = -1;
    // In place: the previous bytes (allocated before the create starts, so
    // that a signal handler only reads them), and the file's size and times
    // as the close left it.
    char* savedBytes = nullptr;
    size_t savedSize = 0;
    bool placedKnown = false;
    struct stat placed {};
};

// Creates an empty file under a new temporary name for `name`, guarded,
// open with `flags` (and O_CREAT | O_EXCL); -1 with errno set when none
// could be made. Temporary files of `name` left by runs that have ended go
// then.
int makeTemporaryFile(const char* name, char (&temporary)[HOST_NAME_CAPACITY], int flags);

// Deletes a temporary file this run made, if `name` still holds it.
void removeOwnFile(const char* name, dev_t device, ino_t inode);

// The handle's create, for the entry `target` (or the new name); nothing
// done yet.
Creation& beginCreation(int handle, const std::string& target);

void setStage(Creation& creation, Stage stage);

// Undoes the create as far as it got, touching no name that does not hold
// this run's own file. Safe in a signal handler.
void rollBack(Creation& creation);

// The program has gone on after the closes: what they put in place is
// committed, all but `kept` (null: all).
void commitPlacedCreates(const Creation* kept = nullptr);

// The create in place that the last close put under `name`, not committed
// yet, if any.
Creation* placedInPlace(const char* name);
void commitCreation(Creation& creation);

// Commits the create on `handle` if it was placed, else rolls it back.
void settleCreation(int handle);

// The create in flight (not yet closed) whose name this is, if any, and the
// folder entry through which its file is seen until its close.
Creation* creationNamed(const char* name);
const char* writtenName(const Creation& creation);

// The DOS error for a create of a name whose folder entries are `entries`,
// or 0. One that may not be replaced (read-only, a link, a folder) refuses
// the create; `chosen` is then the first entry's state.
uint16_t createRefusal(const std::vector<std::string>& entries, struct stat& chosen);

// Starts the create on `handle` of `target`, whose existing file (if
// `replacing`) is `old`: a temporary file, or, where none can be made, the
// existing file in place. A file this user could not open for writing is
// read-only whichever way. The descriptor to write, or -1 with the DOS error
// in `error`; `changed` when the name no longer held `old` (another run in
// the folder replaced or deleted it since it was listed), which is no error
// but a create to start again.
int startCreation(int handle, const std::string& target, bool replacing, const struct stat& old,
                  uint16_t& error, bool& changed);

// At the close of a create's file, complete on the disk (`good`, or `keep`
// whatever the disk said): puts it under its name. False when it was not
// known to be on the disk or the folder did not take it; the previous file
// then stays as it was.
bool placeCreation(int handle, bool good, bool keep);

// A full disk during a create's first write that finds no room: on DOS the
// create had already given back the previous file's clusters, so its room is
// the new file's now. Gives it back and tells whether there was any to give.
bool giveBackReplacedRoom(int handle);

}  // namespace hosted
