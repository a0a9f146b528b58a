// Handing a mapped file to another process of the same user.
//
// Windows lets a reader duplicate a file-mapping handle out of the writer by process id. Here the
// writer publishes instead, and the reader takes only what was published: the writer gives the
// file behind a descriptor a second name in the per-user hand-over folder, "<pid>-<token>" with a
// fresh 63-bit random token, and hands the token on in place of a handle. The reader opens that
// entry (never a descriptor of another process) and links the same file into its own folder, so
// both map one file and no byte is copied.
//
// Hand-over folder: "$XDG_RUNTIME_DIR/ventrel-handover" when XDG_RUNTIME_DIR names an existing
// absolute folder, else "/tmp/ventrel-handover-<uid>": created with mode 0700, refused when it is
// a symbolic link or another user's (as the lock folder of the named mutexes). At the first use in
// a process, entries of processes that are gone are removed (and those of this process id, which
// a dead process left). An entry lives as long as its CHandOverEntry: nothing outlives the
// processes.
#pragma once

#include <cstdint>
#include <string>

#include "os/defs.h"

namespace Os {

// The hand-over folder, created and checked at the first call; failures raise the framework's
// system error.
OS_API std::string HandOverFolder();

// Removes the entries of processes that are gone. Done at the first use; tests call it again.
OS_API void SweepHandOverFolder();

// One published file. The descriptor stays the caller's. A file that cannot be linked into the
// folder (another file system) is copied there instead.
class OS_API CHandOverEntry {
public:
    explicit CHandOverEntry(int descriptor);
    // Removes the entry (a reader that linked it keeps its own name of the file).
    ~CHandOverEntry();
    CHandOverEntry(const CHandOverEntry&) = delete;
    CHandOverEntry& operator=(const CHandOverEntry&) = delete;

    // The token, 0 .. 2^63 - 1.
    int64_t Token() const { return m_token; }
    // The file's length when it was published.
    int64_t Length() const { return m_length; }
    const std::string& Name() const { return m_name; }

private:
    int64_t m_token = 0;
    int64_t m_length = 0;
    std::string m_name;
};

enum class THandOverResult {
    Opened,
    // The writer process does not exist (ESRCH).
    WriterGone,
    // No entry of that writer and token, or one that is not a regular file of this user of the
    // recorded length: a damaged or crafted hand-over.
    BadEntry,
};

// Opens the entry that `writer` published under `token` read-only (O_NOFOLLOW | O_NONBLOCK, so
// neither a link nor a FIFO is followed or waited on) and checks it. On Opened, `descriptor` is a
// new close-on-exec descriptor of the file, owned by the caller; else it is -1. Writer ids or
// tokens out of range are BadEntry.
OS_API THandOverResult OpenHandOverEntry(int64_t writer, int64_t token, int64_t length, int& descriptor);

} // namespace Os
