// Tests of the memory run-length image: geometry, writer protocol, lock counts, word blocks, raw-file and archive
// loaders.
#include "imagemodel/stored/memoryrleimage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "imagemodel/info/imageinfoimpl.h"

namespace {

using Image::CMemoryRLEImage;
using Image::CRleStroke;
using Vtrl::CPtr;
using Line = std::vector<uint32_t>; // stroke words, terminator included

// Strokes and the terminator are kept as plain 32-bit words, so whole lines compare with ==, and
// ReadLine turns each CRleStroke into the same form with RleWord.
constexpr uint32_t T = RleTerminatorWord;

// Packs the start into the low 16 bits and the end into the high 16. The end is exclusive:
// Stroke(2, 5) is 0x00050002 and covers pixels 2, 3 and 4.
uint32_t Stroke(int start, int end)
{
    return static_cast<uint32_t>(start) | (static_cast<uint32_t>(end) << 16);
}

// A random valid line of `width`, from a dense row of pixels.
Line RandomLine(std::mt19937& random, int32_t width)
{
    std::vector<bool> black(static_cast<size_t>(width));
    // Density runs from 0 to 4 and is compared with a draw from 0 to 3, so 0 gives an all-white
    // row, 4 an all-black one, and 1 to 3 blacken about that many quarters of the pixels. Both
    // extreme lines therefore turn up among the random ones.
    const int density = static_cast<int>(random() % 5);
    for (int32_t x = 0; x < width; ++x) {
        black[static_cast<size_t>(x)] = static_cast<int>(random() % 4) < density;
    }
    Line line;
    for (int32_t x = 0; x < width;) {
        if (!black[static_cast<size_t>(x)]) {
            ++x;
            continue;
        }
        const int32_t start = x;
        // Runs to the first white pixel or the row's end, which makes x the exclusive end of the
        // stroke. The pixel at x is then white or outside the row, so the next stroke starts at x
        // + 1 or later and strokes never touch, as a valid line requires.
        while (x < width && black[static_cast<size_t>(x)]) {
            ++x;
        }
        line.push_back(Stroke(start, x));
    }
    line.push_back(T);
    return line;
}

// The line of alternating pixels: the longest a width allows.
Line LongestLine(int32_t width)
{
    // One-pixel strokes with one-pixel gaps give (width + 1) / 2 strokes plus the terminator.
    // Width 5 gives 0-1, 2-3, 4-5 and the terminator: 4 words, the same number as GetMaxLineWords.
    Line line;
    for (int32_t x = 0; x < width; x += 2) {
        line.push_back(Stroke(x, x + 1));
    }
    line.push_back(T);
    return line;
}

// Runs the whole writer sequence for one line. BeginLine without a count gives room for the
// longest line, EndLine takes the address just past the terminator, and UnlockLine is needed
// because EndLine leaves the line locked.
void WriteLine(Image::IRLEImageWriter& writer, int32_t y, const Line& line)
{
    CRleStroke* room = writer.BeginLine(y);
    std::memcpy(room, line.data(), line.size() * 4);
    writer.EndLine(y, room + line.size());
    writer.UnlockLine(y);
}

// Copies words up to and including the first terminator, so an installed line must have one or the
// walk would run on. The lock and unlock are paired, so a line the reader already holds can be
// read too and its earlier hold stays.
Line ReadLine(Image::IRLEImageReader& reader, int32_t y)
{
    const CRleStroke* words = reader.LockLine(y);
    Line line;
    for (const CRleStroke* word = words;; ++word) {
        line.push_back(RleWord(*word));
        if (IsRleTerminator(*word)) {
            break;
        }
    }
    reader.UnlockLine(y);
    return line;
}

// --- Geometry ------------------------------------------------------------------------------------

struct GeometryCase {
    int32_t width;
    int32_t height;
    // Half the width rounded up, plus one for the terminator: 2480 gives 1240 + 1 = 1241, and 1
    // gives 1 + 1 = 2.
    int32_t maxWords;
    // Words for the whole image at maximum line length, capped at 65536. 100 x 50 needs 51 * 50 =
    // 2550 and gets just that; 32766 x 5 would need 16384 * 5 = 81920 and gets the cap.
    int32_t blockWords;
};

class MemoryRLEImageGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(MemoryRLEImageGeometry, LineMaximumAndBlockSize)
{
    const GeometryCase& c = GetParam();
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(c.width, c.height, 300));
    EXPECT_EQ(image->GetMaxLineWords(), c.maxWords);
    EXPECT_EQ(image->GetBlockWords(), c.blockWords);
    EXPECT_EQ(image->GetColorType(), Image::ICT_RLE);
    EXPECT_FALSE(image->IsWriterMarked());
    // A block holds at least one line of the maximum length.
    CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    // The last line is written first and alone: lines need not be written in order, and one
    // maximal line must fit into the first block.
    WriteLine(*writer, c.height - 1, LongestLine(c.width));
    EXPECT_EQ(image->GetBlockCount(), 1);
}

// The rows cover both sides of the block cap, the smallest image, an even and an odd half-width
// result, and 32766, the widest image the constructor takes.
INSTANTIATE_TEST_SUITE_P(Table, MemoryRLEImageGeometry,
                         ::testing::Values(GeometryCase{2480, 3508, 1241, 65536}, GeometryCase{100, 50, 51, 2550},
                                           GeometryCase{1, 1, 2, 2}, GeometryCase{4, 1, 3, 3},
                                           GeometryCase{32766, 2, 16384, 32768}, GeometryCase{32766, 5, 16384, 65536}));

TEST(MemoryRLEImage, ConstructorsRefuseBadSizes)
{
    EXPECT_THROW(CMemoryRLEImage(0, 5, 300), Vtrl::CInternalError);
    EXPECT_THROW(CMemoryRLEImage(5, 0, 300), Vtrl::CInternalError);
    // Boundaries are 16-bit: a wider line cannot be written.
    EXPECT_THROW(CMemoryRLEImage(32767, 5, 300), Vtrl::CInternalError);
    // The constructor from an image info refuses null with the same internal error as a bad size.
    EXPECT_THROW(CMemoryRLEImage(nullptr), Vtrl::CInternalError);
    CPtr<Image::CImageInfo> info(new Image::CImageInfo(40, 7, 200, 400));
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(info.Get()));
    // The image must not hand out the caller's info object, yet height and vertical resolution
    // have to match it. The two resolutions differ, 200 and 400, so that mixing them up would
    // show.
    EXPECT_NE(image->GetImageInfo().Get(), static_cast<Image::IImageInfo*>(info.Get()));
    EXPECT_EQ(image->GetHeight(), 7);
    EXPECT_EQ(image->GetImageInfo()->GetVerticalResolution(), 400);
}

// --- Access rules and the writer protocol --------------------------------------------------------

TEST(MemoryRLEImage, ReaderAndWriterRules)
{
    // The inner scopes matter: a reader or writer counts as present until its pointer is released,
    // so the first reader must be gone before the writer can be created, and the writer before the
    // last reader.
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(20, 4, 300));
    {
        CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        EXPECT_THROW(reader->LockLine(0), Vtrl::CInternalError) << "a line never written";
        EXPECT_THROW(reader->UnlockLine(0), Vtrl::CInternalError) << "the refused lock left a hold";
        EXPECT_THROW(image->CreateWriter(), Vtrl::CInternalError) << "a writer beside a reader";
        // Readers may exist side by side, and each call gives an object of its own.
        CPtr<Image::IImageReader> second = image->CreateReader();
        EXPECT_NE(second.Get(), static_cast<Image::IImageReader*>(reader.Get()));
    }
    {
        CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        // A writer is exclusive: while it lives, neither a reader nor a second writer can be had.
        EXPECT_THROW(image->CreateReader(), Vtrl::CInternalError);
        EXPECT_THROW(image->CreateWriter(), Vtrl::CInternalError);
        EXPECT_THROW(writer->MarkWriter(0), Vtrl::CInternalError);
        for (int32_t y = 0; y < 4; ++y) {
            WriteLine(*writer, y, Line{Stroke(y, y + 3), T});
        }
    }
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    EXPECT_EQ(ReadLine(*reader, 2), (Line{Stroke(2, 5), T}));
    EXPECT_THROW(reader->LockLine(4), Vtrl::CInternalError);
    EXPECT_THROW(reader->LockLine(-1), Vtrl::CInternalError);
    EXPECT_THROW(reader->UnlockLine(3), Vtrl::CInternalError);
}

TEST(MemoryRLEImage, ReaderLocksAreCounted)
{
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(20, 3, 300));
    {
        CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < 3; ++y) {
            WriteLine(*writer, y, Line{T});
        }
    }
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    const CRleStroke* first = reader->LockLine(0);
    // A repeated lock returns the same address; the line isn't copied for the second holder.
    EXPECT_EQ(reader->LockLine(0), first);
    reader->UnlockLine(0);
    image->FreeMemory(true);
    EXPECT_TRUE(IsRleTerminator(*first));
    reader->UnlockLine(0);
    EXPECT_THROW(reader->UnlockLine(0), Vtrl::CInternalError);
}

TEST(MemoryRLEImage, WriterProtocolBreaksAreInternalErrors)
{
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(10, 3, 300));
    CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    // Width 10 allows 5 strokes and the terminator, 6 words, so asking for room for 7 is refused
    // before any line is begun.
    EXPECT_THROW(writer->BeginLine(0, 7), Vtrl::CInternalError) << "above the maximum of 6 words";
    EXPECT_THROW(writer->BeginLine(3), Vtrl::CInternalError);
    EXPECT_THROW(writer->EndLine(0, nullptr), Vtrl::CInternalError) << "no line begun";
    // Two words are just enough for one stroke and its terminator. The refused calls that follow
    // must leave this begun line intact, as it is filled and ended afterwards.
    CRleStroke* room = writer->BeginLine(0, 2);
    EXPECT_THROW(writer->BeginLine(1), Vtrl::CInternalError) << "a second begun line";
    EXPECT_THROW(writer->UnlockLine(0), Vtrl::CInternalError) << "unlock before EndLine";
    room[0] = CRleStroke{1, 4};
    room[1] = RleTerminator;
    writer->EndLine(0, room + 2);
    // EndLine leaves the line locked: LockLine refuses, UnlockLine gives it back.
    EXPECT_THROW(writer->LockLine(0), Vtrl::CInternalError);
    writer->UnlockLine(0);
    EXPECT_THROW(writer->UnlockLine(0), Vtrl::CInternalError);
    // Changes in place.
    CRleStroke* line = writer->LockLine(0);
    // LockLine on the writer gives the stored words themselves, so the new end needs no EndLine.
    // The final read shows it: the stroke written as 1-4 comes back as 1-6.
    line[0].End = 6;
    EXPECT_THROW(writer->BeginLine(0), Vtrl::CInternalError) << "rewriting a locked line";
    writer->UnlockLine(0);
    EXPECT_THROW(writer->LockLine(1), Vtrl::CInternalError) << "a line never written";
    // An end without the terminator last: refused, and the line is left all white, not open-ended.
    room = writer->BeginLine(1);
    room[0] = CRleStroke{0, 2};
    room[1] = CRleStroke{4, 5};
    EXPECT_THROW(writer->EndLine(1, room + 2), Vtrl::CInternalError);
    EXPECT_THROW(writer->EndLine(1, room + 7), Vtrl::CInternalError);
    // The line needs its UnlockLine after a refused EndLine just as after a good one. Without it
    // the line would stay held by the writer.
    writer->UnlockLine(1);
    // A producer that dies with a begun line leaves a white line too.
    room = writer->BeginLine(2);
    room[0] = CRleStroke{0, 9};
    writer = nullptr;
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    EXPECT_EQ(ReadLine(*reader, 0), (Line{Stroke(1, 6), T}));
    EXPECT_EQ(ReadLine(*reader, 1), (Line{T}));
    EXPECT_EQ(ReadLine(*reader, 2), (Line{T}));
}

// Keeps a plain copy of what each line should hold and compares the image with it at the end,
// after rewrites and collections. The seed is fixed, so each run produces the same lines.
TEST(MemoryRLEImage, RandomLinesRoundTripAgainstModel)
{
    constexpr int32_t Width = 777;
    constexpr int32_t Height = 300;
    std::mt19937 random(5);
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(Width, Height, 300));
    std::vector<Line> model(Height);
    {
        CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        // Every line written once, then random lines rewritten.
        for (int32_t step = 0; step < 3 * Height; ++step) {
            // The first 300 steps go through the lines in order, so none is unwritten when the
            // reader comes; the other 600 overwrite lines picked at random, which leaves outdated
            // words behind in the blocks.
            const int32_t y = step < Height ? step : static_cast<int32_t>(random() % Height);
            model[static_cast<size_t>(y)] = RandomLine(random, Width);
            WriteLine(*writer, y, model[static_cast<size_t>(y)]);
            if (step % 50 == 0) {
                // Collects in the middle of writing, at steps 0, 50, 100 and so on. The writer is
                // alive but holds no line at this point, since WriteLine has unlocked it.
                image->FreeMemory(false);
            }
        }
    }
    image->FreeMemory(true);
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int32_t y = 0; y < Height; ++y) {
        ASSERT_EQ(ReadLine(*reader, y), model[static_cast<size_t>(y)]) << y;
    }
}

TEST(MemoryRLEImage, FreeMemoryFreesBlocksWithoutCurrentLines)
{
    // The counter covers more than this image, so the test works with differences from the value
    // before the image exists.
    const int64_t base = GarbageCollector::GetUsedMemory();
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(100, 50, 300));
    // Four bytes a word, and 51 words a line times 50 lines is 2550 words, the block size of a 100
    // x 50 image.
    constexpr int64_t BlockBytes = 4 * 2550;
    CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    const Line longest = LongestLine(100);
    // Rewriting a line takes fresh room and leaves the old words where they are. Three passes of
    // 50 lines at 51 words therefore fill three blocks, of which only the last holds current
    // lines.
    for (int pass = 0; pass < 3; ++pass) {
        for (int32_t y = 0; y < 50; ++y) {
            WriteLine(*writer, y, longest);
        }
    }
    // Each pass of maximal lines fills one block exactly.
    EXPECT_EQ(image->GetBlockCount(), 3);
    EXPECT_EQ(GarbageCollector::GetUsedMemory() - base, 3 * BlockBytes);
    // Hold line 7 of the last pass through the writer, then move line 0 back into a new block.
    CRleStroke* held = writer->LockLine(7);
    WriteLine(*writer, 0, Line{Stroke(3, 4), T});
    EXPECT_EQ(image->GetBlockCount(), 4);
    image->FreeMemory(false);
    EXPECT_EQ(image->GetBlockCount(), 2);
    EXPECT_EQ(GarbageCollector::GetUsedMemory() - base, 2 * BlockBytes);
    // The collection must not move the words of a held line: the pointer taken before it still
    // shows the first stroke of the longest line.
    EXPECT_EQ(RleWord(held[0]), Stroke(0, 1));
    writer->UnlockLine(7);
    writer = nullptr;
    image = nullptr;
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), base);
}

// Regression: beyond 64 blocks the collection needed the heap for its scratch, at the
// moment memory is short. Now the scratch grows with the blocks; the result stays exact.
TEST(MemoryRLEImage, FreeMemoryOverManyBlocksKeepsExactlyTheCurrentOnes)
{
    const int64_t base = GarbageCollector::GetUsedMemory();
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(100, 50, 300));
    CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
    const Line longest = LongestLine(100);
    for (int pass = 0; pass < 100; ++pass) {
        for (int32_t y = 0; y < 50; ++y) {
            WriteLine(*writer, y, longest);
        }
    }
    // Each pass fills one block and outdates the one before it, so 100 blocks pile up and only the
    // last is still needed.
    EXPECT_EQ(image->GetBlockCount(), 100);
    image->FreeMemory(false);
    EXPECT_EQ(image->GetBlockCount(), 1);
    writer = nullptr;
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int32_t y = 0; y < 50; ++y) {
        ASSERT_EQ(ReadLine(*reader, y), longest) << y;
    }
    reader = nullptr;
    image = nullptr;
    EXPECT_EQ(GarbageCollector::GetUsedMemory(), base);
}

// --- Raw-file loader -----------------------------------------------------------------------------

std::vector<uint8_t> RawBytes(const std::vector<Line>& lines, size_t prefix = 0)
{
    std::vector<uint8_t> bytes(prefix, 0xAB);
    for (const Line& line : lines) {
        const size_t at = bytes.size();
        bytes.resize(at + line.size() * 4);
        std::memcpy(bytes.data() + at, line.data(), line.size() * 4);
    }
    return bytes;
}

struct RawCase {
    const char* name;
    int32_t width;
    std::vector<Line> lines; // the file's lines
    int trailingBytes;       // bytes of a partial word after them
    int32_t height;          // of the image loaded
    // True when all lines of the image's height were loaded, even if more data follows them; false
    // when loading stopped early.
    bool result;
    int32_t loadedLines; // lines that must be loaded (equal to the file's)
};

class MemoryRLEImageRawFile : public ::testing::TestWithParam<RawCase> {};

TEST_P(MemoryRLEImageRawFile, LoadsCompleteValidLinesOnly)
{
    const RawCase& c = GetParam();
    // Six bytes of prefix put the words at an offset that is not a multiple of 4, so loading can't
    // rely on aligned data.
    std::vector<uint8_t> bytes = RawBytes(c.lines, 6);
    for (int i = 0; i < c.trailingBytes; ++i) {
        bytes.push_back(0x7F);
    }
    Vtrl::CMemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()), u"page.qvd");
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(c.width, c.height, 300));
    EXPECT_EQ(image->LoadFromFile(file, 6), c.result);
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    // The image starts with no line written, so a refused lock proves that the loader installed
    // nothing from the first bad or missing line on.
    for (int32_t y = 0; y < c.height; ++y) {
        if (y < c.loadedLines) {
            EXPECT_EQ(ReadLine(*reader, y), c.lines[static_cast<size_t>(y)]) << y;
        } else {
            EXPECT_THROW(reader->LockLine(y), Vtrl::CInternalError) << y;
        }
    }
}

const Line White{T};

INSTANTIATE_TEST_SUITE_P(
    Table, MemoryRLEImageRawFile,
    ::testing::Values(
        RawCase{"complete", 10, {{Stroke(0, 10), T}, White, {Stroke(1, 2), Stroke(4, 9), T}}, 0, 3, true, 3},
        RawCase{"extra words after the last line", 10, {White, White, {Stroke(2, 3), T}}, 3, 2, true, 2},
        RawCase{"one line missing", 10, {White, {Stroke(1, 2), T}}, 0, 3, false, 2},
        RawCase{"partial word instead of a line", 10, {White, {Stroke(1, 2), T}}, 2, 3, false, 2},
        RawCase{"partial word inside a line", 10, {White, {Stroke(1, 2)}}, 3, 2, false, 1},
        // Lines of a wider image: strokes past the width; the bad line is not installed.
        RawCase{"too wide", 10, {White, {Stroke(5, 11), T}, White}, 0, 3, false, 1},
        RawCase{"touching strokes", 10, {{Stroke(0, 2), Stroke(2, 4), T}}, 0, 1, false, 0},
        RawCase{"empty stroke", 10, {{Stroke(3, 3), T}}, 0, 1, false, 0},
        RawCase{"negative start", 10, {{Stroke(-1, 3), T}}, 0, 1, false, 0},
        // No terminator within the 4 words of a width-5 line.
        RawCase{"no terminator", 5, {{Stroke(0, 1), Stroke(2, 3), Stroke(4, 5), Stroke(6, 7), T}}, 0, 1, false, 0},
        RawCase{"longest line", 5, {LongestLine(5), LongestLine(5)}, 0, 2, true, 2},
        RawCase{"nothing after the offset", 10, {}, 1, 1, false, 0}),
    [](const ::testing::TestParamInfo<RawCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            // Test names in googletest may hold only letters, digits and underscores, so "too
            // wide" becomes "too_wide". The cast is needed because isalnum is undefined for
            // negative char values.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(MemoryRLEImage, RawFileOffsetOutsideTheFileIsInvalidImageFile)
{
    const std::vector<uint8_t> bytes = RawBytes({White, White});
    Vtrl::CMemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()), u"legacy.doc");
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(10, 2, 300));
    // The file is 8 bytes long, so 8 is the first offset outside it: an offset equal to the length
    // throws rather than returning false. INT64_MAX would overflow if anything were added to it
    // before the check.
    for (int64_t offset : {int64_t{8}, int64_t{9}, int64_t{-1}, INT64_MAX}) {
        try {
            image->LoadFromFile(file, offset);
            FAIL() << offset;
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(Image::ERR_IMAGE_INVALID_IMAGE_FILE));
            EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"legacy.doc"));
        }
    }
    // The same file and image still load after four refusals, so a bad offset leaves neither of
    // them unusable.
    EXPECT_TRUE(image->LoadFromFile(file, 0));
}

// --- Archive loader ------------------------------------------------------------------------------

// The archive form: per line an int32 count and the words; counts may lie.
std::vector<uint8_t> ArchiveBytes(const std::vector<std::pair<int32_t, Line>>& lines)
{
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        for (const auto& [count, words] : lines) {
            archive << count;
            for (uint32_t word : words) {
                archive << word;
            }
        }
        // Closing writes out what the archive still buffers; the file's length and contents are
        // complete only after it. Storing leaves the file position at the end, hence the seek
        // before reading back.
        archive.Close();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(file.GetLength()));
    file.SeekToBegin();
    file.Read(bytes.data(), file.GetLength());
    return bytes;
}

// Loads through an archive over a named memory file; that name is what the bad-archive error later
// carries as its parameter. Exceptions from Serialize pass through to the caller.
void LoadArchive(CMemoryRLEImage& image, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(bytes.data(), static_cast<int64_t>(bytes.size()), u"page.qvdat");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    image.Serialize(archive);
}

TEST(MemoryRLEImage, ArchiveRoundTrip)
{
    constexpr int32_t Width = 2480;
    constexpr int32_t Height = 60;
    std::mt19937 random(9);
    std::vector<std::pair<int32_t, Line>> lines;
    for (int32_t y = 0; y < Height; ++y) {
        Line line = y == 3 ? LongestLine(Width) : RandomLine(random, Width);
        lines.emplace_back(static_cast<int32_t>(line.size()), line);
    }
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(Width, Height, 300));
    LoadArchive(*image, ArchiveBytes(lines));
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    for (int32_t y = 0; y < Height; ++y) {
        ASSERT_EQ(ReadLine(*reader, y), lines[static_cast<size_t>(y)].second) << y;
    }
}

struct ArchiveCase {
    const char* name;
    // The count written to the archive, which need not match the number of words that follow it.
    int32_t count;
    Line words;
};

class MemoryRLEImageArchive : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(MemoryRLEImageArchive, DamagedLineIsBadArchive)
{
    const ArchiveCase& c = GetParam();
    // Width 10: at most 6 words a line. Line 0 is good; line 1 is the damaged one.
    std::vector<uint8_t> bytes = ArchiveBytes({{2, {Stroke(1, 3), T}}, {c.count, c.words}, {1, {T}}});
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(10, 3, 300));
    try {
        LoadArchive(*image, bytes);
        FAIL() << "accepted";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_ARCHIVE)) << error.what();
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"page.qvdat"));
    }
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    EXPECT_EQ(ReadLine(*reader, 0), (Line{Stroke(1, 3), T}));
    EXPECT_THROW(reader->LockLine(1), Vtrl::CInternalError) << "the damaged line was installed";
}

// Each row breaks one or more rules for width 10. In "count_beyond_bytes" the count asks for 6
// words, 24 bytes, but only the terminator and the 8 bytes of the next line remain. In
// "terminator_inside" a reader would stop at the second word, so the third could never be reached.
INSTANTIATE_TEST_SUITE_P(Table, MemoryRLEImageArchive,
                         ::testing::Values(ArchiveCase{"count_zero", 0, {}}, ArchiveCase{"count_negative", -1, {T}},
                                           ArchiveCase{"count_above_maximum", 7, {1, 2, 3, 4, 5, 6, T}},
                                           ArchiveCase{"count_beyond_bytes", 6, {T}},
                                           ArchiveCase{"last_word_not_terminator", 2, {T, Stroke(1, 2)}},
                                           ArchiveCase{"terminator_inside", 3, {Stroke(1, 2), T, T}},
                                           ArchiveCase{"touching_strokes", 3, {Stroke(0, 2), Stroke(2, 4), T}},
                                           ArchiveCase{"stroke_past_width", 2, {Stroke(4, 11), T}},
                                           ArchiveCase{"descending_strokes", 3, {Stroke(5, 6), Stroke(1, 2), T}}),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MemoryRLEImage, ArchiveTruncatedAndStoringArchive)
{
    std::vector<uint8_t> bytes = ArchiveBytes({{1, {T}}, {2, {Stroke(0, 1), T}}});
    bytes.pop_back(); // a partial last word
    bytes.pop_back();
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(10, 2, 300));
    EXPECT_THROW(LoadArchive(*image, bytes), Vtrl::CCheckException);
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    // Serialize only loads; an archive opened for storing is refused as an internal error.
    EXPECT_THROW(image->Serialize(archive), Vtrl::CInternalError);
}

// The fault: a loader replaced a line that a reader held, and the next collection freed the block
// under it (a use-after-free; in Release the held words were overwritten). A 37 x 9 image whose
// lines fill its one block; line 4 held through a reader.
TEST(MemoryRLEImage, LoaderRefusesWhileAReaderHoldsALine)
{
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(37, 9, 300));
    {
        CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < 9; ++y) {
            WriteLine(*writer, y, LongestLine(37));
        }
    }
    ASSERT_EQ(image->GetBlockCount(), 1);
    const std::vector<uint8_t> archive = ArchiveBytes(
        {{1, {T}}, {1, {T}}, {1, {T}}, {1, {T}}, {2, {Stroke(3, 4), T}}, {1, {T}}, {1, {T}}, {1, {T}}, {1, {T}}});
    const std::vector<uint8_t> raw = RawBytes({White, White, White, White, White, White, White, White, White});
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    const CRleStroke* held = reader->LockLine(4);
    // Width 37 gives 19 strokes and the terminator, so held + 20 is the end of the line. The copy
    // lets the test compare the held memory byte by byte after the refused loads and the
    // collection.
    const std::vector<uint8_t> heldBytes(reinterpret_cast<const uint8_t*>(held),
                                         reinterpret_cast<const uint8_t*>(held + 20));
    EXPECT_THROW(LoadArchive(*image, archive), Vtrl::CInternalError);
    Vtrl::CMemoryFile file(raw.data(), static_cast<int64_t>(raw.size()), u"legacy.doc");
    EXPECT_THROW(image->LoadFromFile(file, 0), Vtrl::CInternalError);
    image->FreeMemory(true);
    EXPECT_EQ(image->GetBlockCount(), 1);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(held), reinterpret_cast<const uint8_t*>(held + 20)),
              heldBytes);
    // Reads the line the reader already holds; the count goes to two and back to one, so the
    // single UnlockLine below still releases it.
    EXPECT_EQ(ReadLine(*reader, 4), LongestLine(37));
    // Given back, the line no longer stops the loader; the old block goes at the next collection.
    reader->UnlockLine(4);
    // The reader itself still exists here: held lines stop a loader, not the mere presence of a
    // reader.
    LoadArchive(*image, archive);
    image->FreeMemory(true);
    // The load moved all nine lines into new room, so the old full block holds nothing current and
    // the collection leaves one block again.
    EXPECT_EQ(image->GetBlockCount(), 1);
    EXPECT_EQ(ReadLine(*reader, 4), (Line{Stroke(3, 4), T}));
    EXPECT_TRUE(image->LoadFromFile(file, 0));
    EXPECT_EQ(ReadLine(*reader, 4), (Line{T}));
}

// The writer's lines count as held, its begun line too: loading would move the block's end past the
// begun room. The writer, destroyed with the line still begun, closes it as an all-white line.
TEST(MemoryRLEImage, LoaderRefusesWhileTheWriterHoldsALine)
{
    const std::vector<uint8_t> archive = ArchiveBytes({{1, {T}}, {1, {T}}, {1, {T}}});
    CPtr<CMemoryRLEImage> image(new CMemoryRLEImage(10, 3, 300));
    {
        CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        WriteLine(*writer, 1, {Stroke(2, 5), T});
        writer->LockLine(1);
        EXPECT_THROW(LoadArchive(*image, archive), Vtrl::CInternalError);
        writer->UnlockLine(1);
        writer->BeginLine(0)[0] = CRleStroke{1, 2};
        EXPECT_THROW(LoadArchive(*image, archive), Vtrl::CInternalError);
    }
    CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    EXPECT_EQ(ReadLine(*reader, 0), (Line{T}));
    EXPECT_EQ(ReadLine(*reader, 1), (Line{Stroke(2, 5), T}));
    // With the writer gone and no line held, loading works.
    LoadArchive(*image, archive);
    EXPECT_EQ(ReadLine(*reader, 1), (Line{T}));
}

TEST(MemoryRLEImage, IsValidLineReadsOnlyTheGivenWords)
{
    // The terminator is tested first: a line without it is refused without walking it.
    const CRleStroke noTerminator[2] = {{0, 1}, {2, 3}};
    EXPECT_FALSE(CMemoryRLEImage::IsValidLine(noTerminator, 2, 10));
    const CRleStroke good[3] = {{0, 1}, {2, 10}, RleTerminator};
    EXPECT_TRUE(CMemoryRLEImage::IsValidLine(good, 3, 10));
    // The last stroke ends at 10. As ends are exclusive it fits width 10 exactly and passes width
    // 9 by one pixel.
    EXPECT_FALSE(CMemoryRLEImage::IsValidLine(good, 3, 9));
    // The width itself is checked as well: 0 and 32767 lie just outside the 1 to 32766 that the
    // image constructor accepts.
    EXPECT_FALSE(CMemoryRLEImage::IsValidLine(good, 3, 0));
    EXPECT_FALSE(CMemoryRLEImage::IsValidLine(good, 3, 32767));
    EXPECT_FALSE(CMemoryRLEImage::IsValidLine(good, 0, 10));
    // A lone terminator is a complete line, all white, and valid even at the smallest width.
    EXPECT_TRUE(CMemoryRLEImage::IsValidLine(good + 2, 1, 1));
}

} // namespace
