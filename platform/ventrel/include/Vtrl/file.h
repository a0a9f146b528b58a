// Files of the framework: the abstract file, files on disk and files in memory.
#pragma once

#include <cstdint>

#include "Vtrl/defs.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"

namespace Vtrl {

// Open flags. The numeric values are those stored callers pass: 33 opens an
// existing file read-only, 67 an existing file read-write, 0x1043 creates (or
// truncates) a file for reading and writing.
enum FileOpenFlags : uint32_t {
    FO_Read = 0x0001,
    FO_Write = 0x0002,
    FO_ShareRead = 0x0020,  // accepted and ignored
    FO_ShareWrite = 0x0040, // accepted and ignored
    FO_Create = 0x1000,     // create, or truncate an existing file
};

enum SeekOrigin : int { SO_Begin = 0, SO_Current = 1, SO_End = 2 };

// The abstract file. Failures raise CFileException with the file's name.
class VTRL_API CBaseFile {
public:
    virtual ~CBaseFile();
    virtual CUnicodeString GetName() const = 0;
    virtual int64_t GetLength() const = 0;
    virtual int64_t GetPosition() const = 0;
    // Moves to `offset` from `origin`; a resulting position below 0 is a file error.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    void SeekToBegin() { Seek(0, SO_Begin); }
    // Reads up to `count` bytes; fewer only at the end of the file.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes all bytes or raises.
    virtual void Write(const void* data, int64_t count) = 0;
    virtual void SetLength(int64_t length) = 0;
    virtual void Flush() {}
    virtual void Close() {}

    void WriteByte(uint8_t value) { Write(&value, 1); }
    // Least significant byte first.
    void WriteDWord(uint32_t value);
};

} // namespace Vtrl
