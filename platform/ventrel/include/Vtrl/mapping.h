// File mappings: a file mapped into memory through views.
//
// A view covers [offset, offset + size) of the file. mmap needs offsets on an
// allocation-granularity boundary, so a view maps from the offset rounded down to
// AllocationGranularity() and the pointer returned points at the offset itself.
// Views never reach past the end of the file: touching such a page is a SIGBUS on
// Linux, so the mapping refuses the view instead.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/defs.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// A mapping that hands out views of its bytes.
class VTRL_API CMapping {
public:
    // 0 gives read-only views; any other value read-write views whose changes
    // reach the mapped object.
    enum TMappingMode : int { MM_ReadOnly = 0, MM_ReadWrite = 1 };

    virtual ~CMapping();
    // A view of `size` > 0 bytes at `offset` >= 0, readable. Writing through it is
    // allowed only when the mapping is read-write. A view reaching past the end is
    // an internal error.
    virtual void* GetReadView(int64_t offset, int64_t size) = 0;
    // The same, writable; internal error on a read-only mapping.
    virtual void* GetWriteView(int64_t offset, int64_t size) = 0;
    // Unmaps a view returned by GetReadView or GetWriteView (any other pointer is an
    // internal error).
    virtual void CloseView(void* view) = 0;
    // Writes the changes of every open view to the mapped object.
    virtual void Flush() = 0;
    virtual CUnicodeString FileName() const = 0;
};

// A file mapped with mmap(MAP_SHARED). Not thread-safe: one thread at a time uses
// a mapping and its views.
class VTRL_API CFileMapping : public CMapping {
public:
    // Opens `name` and makes sure the file holds at least `size` bytes before any
    // view is mapped. Mode 0: the file must exist and be that long already (a
    // shorter one raises CFileException with EINVAL). Other modes: the file is
    // opened read-write and created when missing (existing bytes are kept), grown to
    // `size` when shorter, and every block of the file is allocated (posix_fallocate,
    // or writing into each block where the file system lacks it), also when the file
    // was long enough already: writing through a view never meets a full disk, which
    // is CFileException with ENOSPC here instead. A size < 0 is an internal error.
    // Failures raise CFileException with the name.
    CFileMapping(const CUnicodeString& name, int mode, int64_t size);
    // Unmaps the views still open and closes the file (changes stay in the file).
    ~CFileMapping() override;
    CFileMapping(const CFileMapping&) = delete;
    CFileMapping& operator=(const CFileMapping&) = delete;

    void* GetReadView(int64_t offset, int64_t size) override;
    void* GetWriteView(int64_t offset, int64_t size) override;
    void CloseView(void* view) override;
    // msync(MS_SYNC) of every open view.
    void Flush() override;
    CUnicodeString FileName() const override { return m_name; }

    int GetMode() const { return m_mode; }
    // The size given at construction.
    int64_t GetSize() const { return m_size; }
    // The mapping's handle: the file descriptor, owned by the mapping. A CFile made
    // with it (the five-argument constructor) gives the mapped file another name.
    int64_t Handle() const { return m_fd; }
    int OpenViewCount() const { return static_cast<int>(m_views.size()); }

private:
    struct CView {
        void* user; // what the caller got
        void* base; // what mmap returned
        size_t length;
    };
    void* MapView(int64_t offset, int64_t size, bool writable);

    CUnicodeString m_name;
    int m_mode;
    int64_t m_size;
    int m_fd = -1;
    std::vector<CView> m_views;
};

} // namespace Vtrl
