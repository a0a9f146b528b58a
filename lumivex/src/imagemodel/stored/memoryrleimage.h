// Image::CMemoryRLEImage: the writable black-and-white image held in memory, with its file and archive loaders.
//
// Each line is a run-length line (rlestroke.h) placed in large word blocks. A writer may give
// any line a new content of any length up to the line maximum: the new words are taken from the
// free end of the last block and the old ones are abandoned where they lie. Lines never move, so a
// pointer a reader holds stays valid; when the collector asks, the image frees every block that
// holds no current line.
//
// Both loaders read outside data: every count is tested against the line maximum and the bytes
// that remain, the terminator is tested before a line is walked, and every walk is bounded by the
// words actually read.
#pragma once

#include <cstdint>
#include <mutex>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/file.h"
#include "Vtrl/object.h"

namespace Image {

// Readers: a new one on every CreateReader, refused (the internal error) while the writer exists.
// The writer: one at a time, refused while readers exist. Reading a line outside 0..height - 1 or
// one never written, and every break of the writer protocol of imagereaders.h, is the internal
// error. Locks are counted per line and reader.
//
// Threads: one thread at a time uses the image, its readers and its writer; the collector may call
// FreeMemory from another thread, so the word pool is guarded by a lock of the image.
class CMemoryRLEImage : public IImage, public GarbageCollector::IMemoryConsumer {
public:
    // Largest block, in words (256 KiB).
    static constexpr int32_t MaxBlockWords = 65536;

    // A new image of width (1..32766) x height (> 0) with one resolution for both axes; no line is
    // written yet. Other sizes are the internal error.
    CMemoryRLEImage(int32_t width, int32_t height, int32_t resolution);
    // The same with a copy of `info` (not null): metadata shared, property set copied.
    explicit CMemoryRLEImage(const IImageInfo* info);
    ~CMemoryRLEImage() override;
    CMemoryRLEImage(const CMemoryRLEImage&) = delete;
    CMemoryRLEImage& operator=(const CMemoryRLEImage&) = delete;

    Vtrl::CPtr<IImageInfo> GetImageInfo() const override { return m_info; }
    TImageColorType GetColorType() const override { return ICT_RLE; }
    // A new IRLEImageReader; the internal error while the writer exists.
    Vtrl::CPtr<IImageReader> CreateReader() override;
    // The one IRLEImageWriter; the internal error while readers or the writer exist.
    Vtrl::CPtr<IImageWriter> CreateWriter() override;
    bool IsWriterMarked() const override { return false; }
    // Frees the blocks that hold no current line; `all` makes no difference.
    void FreeMemory(bool all) override;

    // The two loaders replace lines, and the words of a replaced line go with the next collection:
    // a loader called while a reader or the writer holds a line (a begun line included) is the
    // internal error, raised before anything is read.
    //
    // Loads every line from the raw line form at `offset` of `file`: the lines' words one after
    // another, each ended by its terminator, nothing else. An offset outside the file raises
    // ERR_IMAGE_INVALID_IMAGE_FILE with the file's name. Returns false when the file ends before
    // the last line, a line has no terminator within the line maximum, or a line is not valid for
    // the width; the lines loaded until then stay. Words after the last line are ignored.
    bool LoadFromFile(Vtrl::CBaseFile& file, int64_t offset);
    // Loading only (storing is the internal error): for every line an int32 word count n, then n
    // stroke words, the last the terminator; no version. A count below 1, above the line maximum
    // or beyond the bytes left, a last word that is not the terminator or a line not valid for the
    // width raises ERR_BAD_ARCHIVE with the archive's name.
    void Serialize(Vtrl::CArchive& archive) override;

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // (width + 3) / 2: words of the longest line, terminator included.
    int32_t GetMaxLineWords() const { return m_maxWords; }
    // min(height x maximum words per line, 65536): the words of every block.
    int32_t GetBlockWords() const { return m_blockWords; }
    int32_t GetBlockCount() const;

    // Whether `words` (count >= 1 words, the last the terminator) is a valid line of `width`:
    // strokes that start at 0 or later, do not touch and end at `width` at the latest, the
    // terminator only at the end. Reads exactly `count` words.
    static bool IsValidLine(const CRleStroke* words, int32_t count, int32_t width);

private:
    class CReader;
    class CWriter;
    struct CBlock {
        CRleStroke* Words;
        int32_t Used; // words [0, Used) hold lines, current or abandoned
    };

    void Initialize();
    // Whether a reader or the writer holds a line now.
    bool IsAnyLineHeld() const;
    const CRleStroke* GetLine(int32_t y) const;
    // Room for n words that becomes line y at once; the old words of the line are abandoned.
    CRleStroke* StartLine(int32_t y, int32_t n);
    // Ends line y at `end` (just past its terminator) and moves the last block's used count there.
    void CommitLine(int32_t y, const CRleStroke* end);
    // Makes the begun line y the all-white line (its terminator alone).
    void CommitBlankLine(int32_t y);
    // Line y becomes a copy of the n words (a valid line).
    void InstallLine(int32_t y, const CRleStroke* words, int32_t n);
    // With m_mutex held: room for n words at the end of the last block (a new block when needed).
    CRleStroke* AllocateWords(int32_t n);
    void SetLastBlockUsed(const CRleStroke* end);
    void AddReader(CReader* reader);
    void RemoveReader(CReader* reader);

    int32_t m_maxWords = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CPtr<IImageInfo> m_info;
    Vtrl::CArray<CRleStroke*> m_lines; // null while a line was never written
    Vtrl::CArray<CReader*> m_readers;  // not owning
    CWriter* m_writer = nullptr;       // not owning
    Vtrl::CMallocArray<CBlock> m_blocks;
    // Scratch of FreeMemory, kept as large as m_blocks so that a collection, which runs
    // when memory is short, never allocates.
    Vtrl::CMallocArray<int32_t> m_freeOrder;
    Vtrl::CMallocArray<uint8_t> m_freeHoldsLine;
    int32_t m_blockWords = -1;
    bool m_registered = false;
    mutable std::mutex m_mutex;
};

} // namespace Image
