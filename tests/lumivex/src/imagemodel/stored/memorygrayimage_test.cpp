// Memory gray images and buffered gray images: strides and alignment, reader and writer rules, counted locks, sizes.
#include "imagemodel/stored/memorygrayimage.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "imageinfotesting.h"
#include "imagemodel/cache/linelockcounts.h"
#include "imagemodel/stored/graybufferedimage.h"

namespace {

using Image::CGrayColor;
using ImageInfoTesting::RaisesInternalErrorIn;

constexpr char MemoryUnit[] = "memorygrayimage.cpp";
// ConstructionErrorLine compares this name with the end of the path an internal error reports, so
// the folder part of that path does not matter. Renaming the source file means changing the
// constant too.
constexpr char BufferedUnit[] = "graybufferedimage.cpp";

// Serves the framework allocator while switched in and records every block: its size as the
// caller asked for it (without the 16-byte header doAlloc puts in front), and whether it was
// freed. `shift` places the blocks at 16 mod 64 (the header then ends at 32 mod 64), so that
// alignment tests see a start offset that is not 0.
class CRecordingManager : public Vtrl::CMemoryManager {
public:
    struct CBlock {
        size_t size;
        // The address behind the 16 header bytes, which is what the tests compare line addresses
        // with. It stays in the record after the block is freed and may then be compared, but not
        // read through.
        const uint8_t* userStart;
        bool freed;
    };
    explicit CRecordingManager(bool shift = false) : m_shift(shift) {}
    void* Alloc(size_t size) override
    {
        // The extra 64 bytes leave room for the 16-byte shift, and the rounding gives
        // aligned_alloc a multiple of its alignment. A 96-byte pixel buffer arrives here as 112
        // bytes with its header: 176 is rounded up to 192, and a shifted block covers bytes 16 to
        // 127 of it.
        uint8_t* raw = static_cast<uint8_t*>(std::aligned_alloc(64, RoundUp(size + 64)));
        if (raw == nullptr) {
            Vtrl::ThrowMemoryException();
        }
        uint8_t* block = m_shift ? raw + 16 : raw;
        // std::free needs the address aligned_alloc returned, which differs from the block's
        // address when shifted, so Free looks it up here.
        m_raw[block] = raw;
        // The header is taken off again, so a test can look for the size it computes from stride,
        // height and alignment. The request must be at least 16 bytes, since the subtraction is
        // unsigned.
        blocks.push_back(CBlock{size - HeaderBytes, block + HeaderBytes, false});
        return block;
    }
    void Free(void* block) override
    {
        if (block == nullptr) {
            return;
        }
        // Records are marked, not removed, so that a test can still ask about a block after its
        // release. If the heap hands the same address out again, older records with that address
        // are marked a second time, which changes nothing because they were freed already.
        for (CBlock& recorded : blocks) {
            if (recorded.userStart == static_cast<uint8_t*>(block) + HeaderBytes) {
                recorded.freed = true;
            }
        }
        const auto found = m_raw.find(static_cast<uint8_t*>(block));
        // An address this manager did not hand out, or one given back twice, is no longer in the
        // map. The assertion then fails the test and leaves Free before std::free sees the
        // pointer.
        ASSERT_NE(found, m_raw.end());
        std::free(found->second);
        m_raw.erase(found);
    }
    // The recorded block of exactly `size` bytes, or null.
    const CBlock* BlockOfSize(size_t size) const
    {
        for (const CBlock& block : blocks) {
            if (block.size == size) {
                // The pointer leads into the vector, so a later Alloc may invalidate it. The tests
                // look a block up after the switcher's scope has closed, when the list no longer
                // grows.
                return &block;
            }
        }
        return nullptr;
    }
    // In order of allocation, with freed blocks kept. An empty list therefore proves that nothing
    // was requested through this manager while it was switched in.
    std::vector<CBlock> blocks;

private:
    static constexpr size_t HeaderBytes = 16;
    // Adding 63 before the division rounds up and leaves multiples alone: 176 becomes 192, 64
    // stays 64.
    static size_t RoundUp(size_t size) { return (size + 63) / 64 * 64; }
    bool m_shift;
    std::map<uint8_t*, uint8_t*> m_raw;
};

Vtrl::CPtr<Image::IImageInfo> Info(int32_t width, int32_t height, int32_t dpi = 300)
{
    return Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(width, height, dpi, dpi));
}

Vtrl::CPtr<Image::CMemoryGrayImage> NewImage(int32_t width, int32_t height, int32_t alignment = 16)
{
    return Vtrl::CPtr<Image::CMemoryGrayImage>(new Image::CMemoryGrayImage(Info(width, height), alignment));
}

Vtrl::CPtr<Image::IImage> AsImage(const Vtrl::CPtr<Image::CMemoryGrayImage>& image)
{
    // One more counted reference to the same object, not a copy of the image. Passed as a
    // temporary it is gone after the statement, and the reader or writer made from it keeps the
    // image alive by its own reference.
    return Vtrl::CPtr<Image::IImage>(image.Get());
}

// Line y filled with bytes that differ from line to line and column to column.
CGrayColor PatternByte(int32_t x, int32_t y)
{
    // The sum is cut to 8 bits. Both factors are odd, so within a line a value returns only after
    // 256 columns, and within a column only after 256 lines. In the 37 x 41 test image any two
    // lines therefore differ in every column, and a line stored in the wrong place shows at its
    // first byte.
    return static_cast<CGrayColor>(x * 7 + y * 13 + 1);
}

// --- Stride, start offset and buffer -------------------------------------------------------------

struct CStrideCase {
    int32_t width;
    int32_t alignment;
    int64_t stride;
};

TEST(MemoryGrayImage, StrideIsTheWidthRaisedToTheAlignment)
{
    // Each stride is the smallest multiple of the alignment that holds the width: 17 at 16 needs
    // 32, while 16 stays 16. The 7 at 3 shows that the alignment need not be a power of two, and
    // 2480 at 64 gives 39 x 64 = 2496.
    const CStrideCase cases[] = {
        {10, 16, 16}, {16, 16, 16}, {17, 16, 32},     {1, 16, 16},
        {10, 1, 10},  {7, 3, 9},    {2480, 64, 2496}, {5, 4096, 4096},
    };
    constexpr int32_t height = 5;
    // Unshifted, the buffer starts at 16 mod 64, shifted at 32 mod 64. For alignment 64 the first
    // line then has to move on by 48 or by 32 bytes, so a fixed start offset cannot pass both
    // rounds.
    for (const bool shifted : {false, true}) {
        for (const CStrideCase& c : cases) {
            CRecordingManager manager(shifted);
            {
                // Declared outside the switcher's scope but inside that of the manager: only the
                // construction is recorded, and the image is gone before the manager is. Its
                // buffer is released after the switcher has ended, and that release must still
                // reach this manager.
                Vtrl::CPtr<Image::CMemoryGrayImage> image;
                {
                    Vtrl::CMemoryManagerSwitcher use(&manager);
                    image = NewImage(c.width, height, c.alignment);
                }
                EXPECT_EQ(image->GetStride(), c.stride) << c.width << " / " << c.alignment;
                EXPECT_TRUE(image->OwnsPixels());
                // One buffer of stride x height + alignment bytes holds every line.
                const CRecordingManager::CBlock* buffer =
                    manager.BlockOfSize(static_cast<size_t>(c.stride * height + c.alignment));
                ASSERT_NE(buffer, nullptr) << c.width << " / " << c.alignment;
                const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(AsImage(image));
                const CGrayColor* line0 = writer->LockLine(0);
                // The start offset lies between 0 and alignment - 1. The spare bytes of the buffer
                // cover exactly this, so the last line still ends inside it.
                EXPECT_GE(line0, buffer->userStart);
                EXPECT_LT(line0, buffer->userStart + c.alignment);
                for (int32_t y = 0; y < height; ++y) {
                    const CGrayColor* line = writer->LockLine(y);
                    EXPECT_EQ(line, line0 + y * c.stride);
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(line) % static_cast<uintptr_t>(c.alignment), 0u);
                    writer->UnlockLine(y);
                }
                writer->UnlockLine(0);
                EXPECT_FALSE(buffer->freed);
            }
            // The image freed its own buffer.
            const CRecordingManager::CBlock* buffer =
                manager.BlockOfSize(static_cast<size_t>(c.stride * height + c.alignment));
            ASSERT_NE(buffer, nullptr);
            EXPECT_TRUE(buffer->freed);
        }
    }
}

TEST(MemoryGrayImage, AlignmentOneHasNoStartOffset)
{
    CRecordingManager manager(true);
    Vtrl::CPtr<Image::CMemoryGrayImage> image;
    {
        Vtrl::CMemoryManagerSwitcher use(&manager);
        image = NewImage(13, 4, 1);
    }
    const CRecordingManager::CBlock* buffer = manager.BlockOfSize(13 * 4 + 1);
    ASSERT_NE(buffer, nullptr);
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(AsImage(image));
    EXPECT_EQ(reader->LockLine(0), buffer->userStart);
    EXPECT_EQ(reader->LockLine(3), buffer->userStart + 39);
}

TEST(MemoryGrayImage, WrittenLinesReadBack)
{
    constexpr int32_t width = 37;
    constexpr int32_t height = 41;
    const Vtrl::CPtr<Image::CMemoryGrayImage> image = NewImage(width, height, 16);
    {
        // The writer lives in a scope of its own because the image refuses a reader while a writer
        // exists.
        const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(AsImage(image));
        // From the last line up, to show that lines may be written in any order and that writing
        // one leaves the lines below it intact.
        for (int32_t y = height - 1; y >= 0; --y) {
            CGrayColor* line = writer->LockLine(y);
            for (int32_t x = 0; x < width; ++x) {
                line[x] = PatternByte(x, y);
            }
            writer->UnlockLine(y);
        }
    }
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(AsImage(image));
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            ASSERT_EQ(line[x], PatternByte(x, y)) << x << ", " << y;
        }
        reader->UnlockLine(y);
    }
}

TEST(MemoryGrayImage, CallersBufferIsUsedAndNotFreed)
{
    constexpr int32_t width = 9;
    constexpr int32_t height = 4;
    std::vector<CGrayColor> pixels(width * height);
    for (int32_t i = 0; i < width * height; ++i) {
        // Each byte holds its own index, 0 to 35, so the last check of this test expects 35 in the
        // last place.
        pixels[static_cast<size_t>(i)] = static_cast<CGrayColor>(i);
    }
    {
        const Vtrl::CPtr<Image::CMemoryGrayImage> image(new Image::CMemoryGrayImage(width, height, pixels.data()));
        EXPECT_FALSE(image->OwnsPixels());
        EXPECT_EQ(image->GetRowAlignment(), 1);
        // A caller's buffer is taken as tightly packed: without an alignment argument the stride
        // is the width, 9 here, and line y starts at y * 9.
        EXPECT_EQ(image->GetStride(), width);
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(AsImage(image));
        for (int32_t y = 0; y < height; ++y) {
            EXPECT_EQ(reader->LockLine(y), pixels.data() + y * width);
            reader->UnlockLine(y);
        }
    }
    // Still ours: the image released nothing of it (the sanitizer build would see a bad free).
    EXPECT_EQ(pixels[35], 35);
}

TEST(MemoryGrayImage, InformationOfTheTwoConstructors)
{
    const Vtrl::CPtr<Image::CMemoryGrayImage> sized(new Image::CMemoryGrayImage(20, 30));
    const Vtrl::CPtr<Image::IImageInfo> sizedInfo = sized->GetImageInfo();
    EXPECT_EQ(sizedInfo->GetWidth(), 20);
    EXPECT_EQ(sizedInfo->GetHeight(), 30);
    // With only a size given there is no resolution to take over, and both read 0.
    EXPECT_EQ(sizedInfo->GetHorizontalResolution(), 0);
    EXPECT_EQ(sizedInfo->GetVerticalResolution(), 0);
    EXPECT_TRUE(sized->OwnsPixels());

    // A copy of the given information: size and resolutions, metadata shared, properties copied.
    const Vtrl::CPtr<Image::CImageInfo> given = ImageInfoTesting::FullInfo(30, 20, 240);
    const Vtrl::CPtr<Image::CMemoryGrayImage> copied(
        new Image::CMemoryGrayImage(Vtrl::CPtr<Image::IImageInfo>(given.Get()), 8));
    const Vtrl::CPtr<Image::IImageInfo> info = copied->GetImageInfo();
    // The image keeps an information object of its own. The identity checks below tell the two
    // kinds of copying apart: the metadata pointer is the same in both, while the property set is
    // a new object with the same value.
    EXPECT_NE(info.Get(), static_cast<Image::IImageInfo*>(given.Get()));
    EXPECT_EQ(info->GetWidth(), 30);
    EXPECT_EQ(info->GetHeight(), 20);
    EXPECT_EQ(info->GetHorizontalResolution(), 240);
    EXPECT_EQ(info->GetVerticalResolution(), 240);
    EXPECT_EQ(info->GetMetadata().Get(), given->GetMetadata().Get());
    ASSERT_FALSE(info->GetPropertySet().IsNull());
    EXPECT_NE(info->GetPropertySet().Get(), given->GetPropertySet().Get());
    EXPECT_EQ(ImageInfoTesting::ValueOf(*info->GetPropertySet(), u"p"), 7);
    // Repeated calls return the same object, so the pointer held in info still speaks for the
    // image.
    EXPECT_EQ(copied->GetImageInfo().Get(), info.Get());
    EXPECT_EQ(copied->GetColorType(), Image::ICT_Gray);
    EXPECT_FALSE(copied->IsWriterMarked());
}

TEST(MemoryGrayImage, BadSizesAndAlignmentsAreRefused)
{
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [] { NewImage(0, 5); }));
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [] { NewImage(5, 0); }));
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [] { NewImage(-3, 5); }));
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [] { NewImage(5, 5, 0); }));
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [] { NewImage(5, 5, -16); }));
    // The constructor that takes a width and a height is checked separately from the one behind
    // NewImage, because each can be reached without the other.
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [] { Image::CMemoryGrayImage image(0, 1); }));
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [] { Image::CMemoryGrayImage image(1, -1); }));
    EXPECT_TRUE(
        RaisesInternalErrorIn(MemoryUnit, [] { Image::CMemoryGrayImage image(Vtrl::CPtr<Image::IImageInfo>(), 16); }));
}

// 2^20 x 2^20 bytes wraps to 0 in 32 bits (the buffer would be the 16 alignment bytes); in 64
// bits it is 2^40 bytes, more than any block, and is refused before anything is allocated.
TEST(MemoryGrayImage, UnaddressableBuffersAreRefusedWithoutAllocating)
{
    struct CHugeCase {
        int32_t width;
        int32_t height;
        int32_t alignment;
    };
    // The last case is 2^16 x (2^23 + 1) = 2^39 + 65536 bytes. Cut to 32 bits that is 65536, plus
    // 1 for the alignment: a small, plausible buffer that would be allocated without complaint.
    // The two cases before it come close to 2^62 bytes, which 64 bits still hold.
    const CHugeCase cases[] = {
        {1 << 20, 1 << 20, 16},
        {INT32_MAX, INT32_MAX, 1},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {65536, 65536 * 128 + 1, 1},
    };
    for (const CHugeCase& c : cases) {
        CRecordingManager manager;
        {
            Vtrl::CMemoryManagerSwitcher use(&manager);
            EXPECT_THROW(NewImage(c.width, c.height, c.alignment), Vtrl::CMemoryException) << c.width;
        }
        // Small blocks may be requested before the refusal, but none of 1 MiB or more, and
        // whatever was allocated has to be released when the constructor throws.
        for (const CRecordingManager::CBlock& block : manager.blocks) {
            EXPECT_LT(block.size, size_t{1} << 20) << c.width << ": a block of " << block.size;
            EXPECT_TRUE(block.freed);
        }
    }
}

// A caller's buffer of more than 2^31 bytes (reserved, never committed except the lines touched):
// the line offsets are 64-bit.
TEST(MemoryGrayImage, LinesBeyondTwoGigabytesAreAddressed)
{
    constexpr int32_t width = 65536;
    constexpr int32_t height = 40000;
    // One factor is widened first, as 65536 x 40000 = 2621440000 exceeds INT32_MAX. The last line
    // starts at 2621374464, also beyond 2^31, so an offset computed in 32 bits would miss it.
    const size_t bytes = size_t{width} * height;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* pixels = static_cast<CGrayColor*>(mapped);
    {
        const Vtrl::CPtr<Image::CMemoryGrayImage> image(new Image::CMemoryGrayImage(width, height, pixels));
        {
            const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(AsImage(image));
            CGrayColor* last = writer->LockLine(height - 1);
            EXPECT_EQ(last, pixels + bytes - width);
            std::memset(last, 0xA5, width);
            writer->UnlockLine(height - 1);
        }
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(AsImage(image));
        const CGrayColor* last = reader->LockLine(height - 1);
        EXPECT_EQ(last[0], 0xA5);
        EXPECT_EQ(last[width - 1], 0xA5);
        EXPECT_EQ(pixels[bytes - 1], 0xA5);
        reader->UnlockLine(height - 1);
    }
    // Unmapped only after the image's scope has closed, since the image works directly on this
    // memory and does not own it.
    munmap(mapped, bytes);
}

// --- Reader and writer rules ---------------------------------------------------------------------

TEST(MemoryGrayImage, ReadersAreNewAndExcludeTheWriter)
{
    const Vtrl::CPtr<Image::CMemoryGrayImage> image = NewImage(8, 8);
    const Vtrl::CPtr<Image::IImage> asImage = AsImage(image);
    {
        const Vtrl::CPtr<Image::IImageWriter> writer = image->CreateWriter();
        // One live writer shuts out readers and a second writer alike. The refused calls must
        // leave the image usable, as the next block opens readers on it.
        EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { image->CreateReader(); }));
        EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { image->CreateWriter(); }));
        EXPECT_EQ(dynamic_cast<Image::IGrayImageWriter*>(writer.Get()) != nullptr, true);
    }
    {
        const Vtrl::CPtr<Image::IGrayImageReader> first = Image::CreateGrayImageReader(asImage);
        const Vtrl::CPtr<Image::IGrayImageReader> second = Image::CreateGrayImageReader(asImage);
        EXPECT_NE(first.Get(), second.Get());
        // The refused writer must leave no reference behind: the count of 4 expected next is made
        // up of image, asImage, first and second.
        EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { image->CreateWriter(); }));
        // Each reader holds the image.
        EXPECT_EQ(image->GetRefCount(), 4);
    }
    // Every reader gone: a writer again.
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(asImage);
    // Marking is refused even to the one live writer, and the attempt must not leave the image
    // marked.
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { writer->MarkWriter(0); }));
    EXPECT_FALSE(image->IsWriterMarked());
    // The colour and run-length kinds are not handed out.
    EXPECT_THROW(Image::CreateRGBImageReader(asImage), Vtrl::CInternalError);
}

// Both tests that use this list have images of 8 lines, so 8 is the first line past the end.
// Another image height would need other values here.
const int32_t OutsideLines[] = {-1, -2, INT32_MIN, 8, 9, 1'000'000, INT32_MAX};

// A refused line must be refused before the lock record grows: a lock set that first grew for
// line 1'000'000 (or, with the index taken unsigned, for -1) would allocate up to 512 MiB.
TEST(MemoryGrayImage, LinesOutsideTheImageAreRefusedWithoutAllocating)
{
    const Vtrl::CPtr<Image::CMemoryGrayImage> image = NewImage(8, 8);
    for (const bool throughWriter : {false, true}) {
        // Reader and writer are created anew in each pass and dropped at its end. Otherwise the
        // reader of the first pass would keep the second from getting its writer.
        Vtrl::CPtr<Image::IGrayImageReader> reader;
        Vtrl::CPtr<Image::IGrayImageWriter> writer;
        if (throughWriter) {
            writer = Image::CreateGrayImageWriter(AsImage(image));
        } else {
            reader = Image::CreateGrayImageReader(AsImage(image));
        }
        for (const int32_t y : OutsideLines) {
            // A new manager for each line ties a recorded block to the line that caused it.
            // Raising the error may not allocate through it either.
            CRecordingManager manager;
            {
                Vtrl::CMemoryManagerSwitcher use(&manager);
                EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] {
                    if (throughWriter) {
                        writer->LockLine(y);
                    } else {
                        reader->LockLine(y);
                    }
                })) << y;
            }
            EXPECT_TRUE(manager.blocks.empty()) << y;
        }
        // Nothing was recorded for them: unlocking them is not the release of a hold.
        if (!throughWriter) {
            for (const int32_t y : OutsideLines) {
                // Asked of the reader only, because the writer accepts an unlock without a hold,
                // as WriterIgnoresUnlockingALineItDoesNotHold shows.
                EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { reader->UnlockLine(y); })) << y;
            }
        }
    }
}

// Locks are counted: a line locked twice and unlocked once is still held (a border window of a
// filter repeats its first row). The reader refuses to give back a hold it does not have; the
// writer lets it pass, since the buffer never moves.
TEST(MemoryGrayImage, ReaderLocksAreCounted)
{
    const Vtrl::CPtr<Image::CMemoryGrayImage> image = NewImage(8, 8);
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(AsImage(image));
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { reader->UnlockLine(0); }));
    const CGrayColor* first = reader->LockLine(0);
    EXPECT_EQ(reader->LockLine(0), first);
    reader->LockLine(1);
    reader->UnlockLine(0);
    reader->UnlockLine(0);
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { reader->UnlockLine(0); }));
    reader->UnlockLine(1);
    EXPECT_TRUE(RaisesInternalErrorIn(MemoryUnit, [&] { reader->UnlockLine(1); }));
}

TEST(MemoryGrayImage, WriterIgnoresUnlockingALineItDoesNotHold)
{
    const Vtrl::CPtr<Image::CMemoryGrayImage> image = NewImage(8, 8);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(AsImage(image));
    EXPECT_NO_THROW(writer->UnlockLine(3));
    // Numbers outside the image are ignored as well, so they must not be used as an index into the
    // lock record.
    EXPECT_NO_THROW(writer->UnlockLine(-1));
    EXPECT_NO_THROW(writer->UnlockLine(INT32_MAX));
    writer->LockLine(3);
    writer->UnlockLine(3);
    EXPECT_NO_THROW(writer->UnlockLine(3));
}

// --- The lock counts against a map of counts -----------------------------------------------------

TEST(CountedLineLocks, MatchACountingModel)
{
    // The fixed seed repeats the same run with a given standard library. The engine's numbers are
    // standardised, but the way the distribution maps them is not.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int32_t> line(0, 80);
    for (int round = 0; round < 20; ++round) {
        Image::CCountedLineLocks locks;
        std::map<int32_t, int32_t> model;
        for (int step = 0; step < 2000; ++step) {
            const int32_t y = line(random) % (round % 4 == 0 ? 3 : 81);
            if (random() % 2 == 0) {
                locks.Lock(y);
                ++model[y];
            } else {
                // Looking up a line not seen before enters it with count 0. The model then expects
                // Unlock to return false and the count to stay at 0, not to fall below it.
                const bool held = model[y] > 0;
                ASSERT_EQ(locks.Unlock(y), held) << y;
                if (held) {
                    --model[y];
                }
            }
            ASSERT_EQ(locks.GetLockCount(y), model[y]) << y;
            ASSERT_EQ(locks.GetLockedLines().Has(y), model[y] > 0) << y;
        }
        // The steps compare only the line just used. This pass over all lines touched finds a call
        // that changed the count of another one.
        for (const auto& [y, count] : model) {
            ASSERT_EQ(locks.GetLockCount(y), count) << y;
        }
    }
}

TEST(CountedLineLocks, NegativeLinesAreNeverHeld)
{
    Image::CCountedLineLocks locks;
    locks.Lock(0);
    EXPECT_FALSE(locks.Unlock(-1));
    EXPECT_FALSE(locks.Unlock(INT32_MIN));
    EXPECT_EQ(locks.GetLockCount(-1), 0);
    EXPECT_EQ(locks.GetLockedLines().GetWordCount(), 1);
}

// --- Buffered gray image -------------------------------------------------------------------------

struct CBufferedArguments {
    // The test tables fill these members by position, in the order of the constructor's
    // parameters.
    const CGrayColor* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t dpi;
};

// The line of the internal error the arguments raise, or 0 when they are accepted.
int ConstructionErrorLine(const CBufferedArguments& a)
{
    try {
        Image::CGrayBufferedImage image(a.pixels, a.width, a.height, a.stride, a.dpi);
    } catch (const Vtrl::CInternalError& error) {
        EXPECT_TRUE(std::string(error.GetFile()).ends_with(BufferedUnit)) << error.GetFile();
        // The source line tells which check fired, and since lines count from 1 it cannot be
        // mistaken for the 0 of an accepted image. An exception of another type is not caught and
        // fails the test.
        return error.GetLine();
    }
    return 0;
}

TEST(GrayBufferedImage, ConstructionChecksRunInOrder)
{
    static const CGrayColor pixels[64] = {};
    const CBufferedArguments good{pixels, 8, 8, 8, 300};
    EXPECT_EQ(ConstructionErrorLine(good), 0);
    // A stride of 10 describes more than the 64 bytes of the array. That is fine here because no
    // line is read, and the constructor is not told the length of the buffer.
    EXPECT_EQ(ConstructionErrorLine({pixels, 8, 8, 10, 300}), 0);
    EXPECT_EQ(ConstructionErrorLine({pixels, 8, 1, 8, 1}), 0);

    // Each faulty value alone, in the order of the checks; then with every later fault too,
    // the first check still decides.
    const CBufferedArguments faults[] = {
        {nullptr, 8, 8, 8, 300}, // no pixels
        {pixels, 8, 8, 0, 300},  // stride < 1
        {pixels, 0, 8, 8, 300},  // width < 1
        {pixels, 8, 0, 8, 300},  // height < 1
        {pixels, 8, 8, 7, 300},  // stride < width
        {pixels, 8, 8, 8, 0},    // resolution < 1
    };
    std::vector<int> lines;
    for (const CBufferedArguments& fault : faults) {
        lines.push_back(ConstructionErrorLine(fault));
        EXPECT_NE(lines.back(), 0);
        if (lines.size() > 1) {
            // Rising line numbers stand for the order of the checks. This works only while each
            // check raises its error from a source line of its own and they are written in the
            // order they run.
            EXPECT_GT(lines.back(), lines[lines.size() - 2]);
        }
    }
    const CBufferedArguments withLaterFaults[] = {
        {nullptr, 0, 0, 0, 0}, {pixels, 0, 0, 0, 0}, {pixels, 0, 0, 8, 0},
        {pixels, 8, 0, 7, 0},  {pixels, 8, 8, 7, 0}, {pixels, 8, 8, 8, -5},
    };
    for (size_t i = 0; i < std::size(withLaterFaults); ++i) {
        // Entry i of both tables must aim at the same check. For example {pixels, 8, 0, 7, 0} has
        // to fail on height 0, before the stride 7 below width 8 and the resolution 0 are looked
        // at.
        EXPECT_EQ(ConstructionErrorLine(withLaterFaults[i]), lines[i]) << i;
    }
}

TEST(GrayBufferedImage, ReaderChecksItsArguments)
{
    static const CGrayColor pixels[16] = {};
    using Image::CGrayBufferedImageReader;
    // The reader can be built without an image, so it has to make the same checks on pixels,
    // stride, width and height itself. It takes no resolution.
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [] { CGrayBufferedImageReader reader(nullptr, 4, 4, 4); }));
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [] { CGrayBufferedImageReader reader(pixels, 4, 4, 0); }));
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [] { CGrayBufferedImageReader reader(pixels, 0, 4, 4); }));
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [] { CGrayBufferedImageReader reader(pixels, 4, 0, 4); }));
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [] { CGrayBufferedImageReader reader(pixels, 4, 4, 3); }));
    EXPECT_NO_THROW(CGrayBufferedImageReader(pixels, 4, 4, 4));
}

TEST(GrayBufferedImage, OneSharedReaderOverTheCallersPixels)
{
    constexpr int32_t width = 5;
    constexpr int32_t height = 6;
    constexpr int32_t stride = 7;
    std::vector<CGrayColor> pixels(stride * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<CGrayColor>(i * 3);
    }
    // A copy for the last check, which shows that neither reading nor the refused writer touched
    // the caller's pixels.
    const std::vector<CGrayColor> before = pixels;
    const Vtrl::CPtr<Image::IImage> image(new Image::CGrayBufferedImage(pixels.data(), width, height, stride, 150));
    EXPECT_EQ(image->GetColorType(), Image::ICT_Gray);
    EXPECT_FALSE(image->IsWriterMarked());
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    EXPECT_EQ(info->GetWidth(), width);
    EXPECT_EQ(info->GetHeight(), height);
    EXPECT_EQ(info->GetHorizontalResolution(), 150);
    EXPECT_EQ(info->GetVerticalResolution(), 150);

    const Vtrl::CPtr<Image::IGrayImageReader> first = Image::CreateGrayImageReader(image);
    const Vtrl::CPtr<Image::IGrayImageReader> second = Image::CreateGrayImageReader(image);
    // Both calls return the same reader, unlike CMemoryGrayImage, which makes a new one for each
    // call. Locks taken through either pointer therefore land in one set of counts.
    EXPECT_EQ(first.Get(), second.Get());
    for (int32_t y = 0; y < height; ++y) {
        EXPECT_EQ(first->LockLine(y), pixels.data() + y * stride);
        first->UnlockLine(y);
    }
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [&] { image->CreateWriter(); }));
    EXPECT_EQ(pixels, before);
}

TEST(GrayBufferedImage, LinesOutsideAreRefusedFirstWithoutAllocating)
{
    static const CGrayColor pixels[8 * 8] = {};
    const Vtrl::CPtr<Image::IImage> image(new Image::CGrayBufferedImage(pixels, 8, 8, 8, 300));
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (const int32_t y : OutsideLines) {
        CRecordingManager manager;
        {
            Vtrl::CMemoryManagerSwitcher use(&manager);
            EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [&] { reader->LockLine(y); })) << y;
        }
        EXPECT_TRUE(manager.blocks.empty()) << y;
        // The refused lock left no hold, so there is nothing to give back for this line.
        EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [&] { reader->UnlockLine(y); })) << y;
    }
}

// The users of a buffered image share its reader, so its counts are what keeps one user's line
// held while another gives its own hold back.
TEST(GrayBufferedImage, SharedReaderCountsEveryUsersHolds)
{
    static const CGrayColor pixels[4 * 4] = {};
    const Vtrl::CPtr<Image::IImage> image(new Image::CGrayBufferedImage(pixels, 4, 4, 4, 300));
    const Vtrl::CPtr<Image::IGrayImageReader> user1 = Image::CreateGrayImageReader(image);
    const Vtrl::CPtr<Image::IGrayImageReader> user2 = Image::CreateGrayImageReader(image);
    // The count is read through the concrete reader class. This is a plain pointer without a
    // reference of its own, valid as long as user1 holds the reader.
    auto* shared = dynamic_cast<Image::CGrayBufferedImageReader*>(user1.Get());
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [&] { user1->UnlockLine(2); }));
    user1->LockLine(2);
    user2->LockLine(2);
    // Exactly 2, which also shows that the refused unlock before the two locks did not push the
    // count below 0.
    EXPECT_EQ(shared->GetLockCount(2), 2);
    user2->UnlockLine(2);
    EXPECT_EQ(shared->GetLockCount(2), 1);
    user1->UnlockLine(2);
    EXPECT_EQ(shared->GetLockCount(2), 0);
    // The counts do not know who took a hold: user2 is refused because the total is 0, not because
    // its own lock was returned.
    EXPECT_TRUE(RaisesInternalErrorIn(BufferedUnit, [&] { user2->UnlockLine(2); }));
}

} // namespace
