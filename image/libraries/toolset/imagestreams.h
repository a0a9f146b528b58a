// The streams over framework files and archives, and the exact read, exact skip and checked seek.
//
// A short read, a short skip or a seek outside a file is damaged file data: the exact functions
// and SeekFileChecked (seekfilechecked.h) turn them into Image::ERR_IMAGE_INVALID_IMAGE_FILE with
// the name of the file or stream, so a loader never works on bytes that were not there.
#pragma once

#include <cstdint>

#include "Image/fileopener.h"
#include "Image/imagestreams.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"
#include "toolset/seekfilechecked.h"

namespace Image {

// Reads a file that an opener names, through a read-ahead block: one file read serves the Read
// and short Skip calls of up to ReadAheadBytes, and a skip beyond the block moves the file.
class CFileReadStream final : public CReadImageStream {
public:
    // The most bytes one refill reads from the file.
    static constexpr int32_t ReadAheadBytes = 0x80000;

    // Opens the file of `opener` (required; its OpenFile must give a file, the internal error
    // otherwise) and owns it. The name is the opener's file name. The stream starts at the first
    // byte; an empty file is ERR_IMAGE_INVALID_IMAGE_FILE with the file's name. The opener's
    // file errors pass.
    explicit CFileReadStream(const Vtrl::CPtr<IBaseFileOpener>& opener);

    // Back to the first byte; the read-ahead block is freed.
    void Reset() override;
    int32_t Read(void* buffer, int32_t size) override;
    // Skips up to the end of the file (the end itself included) and returns the bytes skipped.
    int32_t Skip(int32_t size) override;
    Vtrl::CUnicodeString GetName() const override { return m_name; }

private:
    // Fills the block with the next bytes of the file; false when the file gave none.
    bool Refill();

    Vtrl::CPtrOwner<Vtrl::CBaseFile> m_file;
    Vtrl::CUnicodeString m_name;
    int64_t m_length = 0;
    // Bytes delivered or skipped since the first byte.
    int64_t m_position = 0;
    // The read-ahead block: bytes [m_index, m_fill) are the next ones of the file.
    Vtrl::CArray<uint8_t> m_block;
    int32_t m_index = 0;
    int32_t m_fill = 0;
};

// Reads the next `length` bytes of a loading archive, once (it cannot restart). The archive is
// not owned: it must outlive the stream, and nobody else may move it while the stream is read.
class CArchiveReadStream final : public CReadImageStream {
public:
    // `archive` must be loading and `length` above 0 (the internal error otherwise).
    CArchiveReadStream(Vtrl::CArchive& archive, int64_t length);

    // The internal error: an archive cannot be read twice.
    void Reset() override;
    // Bytes beyond the stream's length are never read; bytes the archive lacks raise its
    // Vtrl::ERR_END_OF_ARCHIVE.
    int32_t Read(void* buffer, int32_t size) override;
    // Reads the skipped bytes and drops them, in chunks of a fixed size: the archive is never
    // moved by a seek, and a large count never becomes a large buffer.
    int32_t Skip(int32_t size) override;
    // The archive's name.
    Vtrl::CUnicodeString GetName() const override { return m_archive.UnicodeName(); }

private:
    // Bytes the stream may still deliver, given the archive's position now.
    int32_t Clamp(int32_t size) const;

    Vtrl::CArchive& m_archive;
    int64_t m_end = 0;
};

// Writes to a framework file, which it does not own. Start and Finish do nothing.
class CFileWriteStream final : public CWriteImageStream {
public:
    // `file` is required (the internal error otherwise) and must outlive the stream.
    explicit CFileWriteStream(Vtrl::CBaseFile* file);

    void Write(const void* data, int32_t size) override;
    void Start() override {}
    void Finish() override {}

private:
    Vtrl::CBaseFile* m_file;
};

// Writes to a storing archive, which it does not own. Start and Finish do nothing.
class CArchiveWriteStream final : public CWriteImageStream {
public:
    // `archive` must be storing (the internal error otherwise) and must outlive the stream.
    explicit CArchiveWriteStream(Vtrl::CArchive& archive);

    void Write(const void* data, int32_t size) override;
    void Start() override {}
    void Finish() override {}

private:
    Vtrl::CArchive& m_archive;
};

// Reads exactly `size` bytes of `stream` into `buffer` (one Read); fewer raise
// ERR_IMAGE_INVALID_IMAGE_FILE with the stream's name.
void ReadStreamExact(CReadImageStream& stream, void* buffer, int32_t size);

// Skips exactly `size` bytes of `stream` (one Skip); fewer raise ERR_IMAGE_INVALID_IMAGE_FILE with
// the stream's name.
void SkipStreamExact(CReadImageStream& stream, int32_t size);

} // namespace Image
