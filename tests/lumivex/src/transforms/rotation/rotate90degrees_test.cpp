// Quarter and half turns: every pixel against a dense index map, across the two-block limit of the
// work image; the identities of repeated turns; the information; laziness and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Image/image.h"
#include "rotationtesting.h"
#include "toolset/rotationtranspose.h"
#include "transforms/rotation/rotate90degrees.h"

namespace {

using namespace RotationTesting;
using Image::TRotationKernel;

// Half takes its own path through the helpers below: it keeps the sides of the source, has no work
// image to ask about, and is the only turn that accepts run-length images.
enum TTurn { Clockwise, CounterClockwise, Half };

const char* NameOf(TTurn turn)
{
    return turn == Clockwise ? "clockwise" : turn == CounterClockwise ? "counter-clockwise" : "180";
}

// The dense reference: result pixel (x', y') from the source pixel of the index map.
CDense TurnedDense(const CDense& source, TTurn turn)
{
    const int32_t w = source.Width;
    const int32_t h = source.Height;
    // A quarter turn exchanges the sides, so a 3x2 source gives a 2x3 result; a half turn keeps
    // them.
    CDense result = turn == Half ? CDense(source.Type, w, h) : CDense(source.Type, h, w);
    for (int32_t y = 0; y < result.Height; ++y) {
        for (int32_t x = 0; x < result.Width; ++x) {
            // Each turn is written as the inverse map, from result pixel to source pixel, so every
            // result pixel is set exactly once. For a 3x2 source, result (0, 0) comes from source
            // (0, 1) clockwise, the bottom left pixel, from (2, 0) counter-clockwise, and from (2,
            // 1) after a half turn.
            const uint8_t* from = turn == Clockwise          ? source.At(y, h - 1 - x)
                                  : turn == CounterClockwise ? source.At(w - 1 - y, x)
                                                             : source.At(w - 1 - x, h - 1 - y);
            std::memcpy(result.At(x, y), from, static_cast<size_t>(source.Bpp()));
        }
    }
    return result;
}

// The fetcher of one turn, wrapped by the image services; `work` receives a getter of the
// quarter-turn fetcher's state: 0 no work image, 1 a work image in memory, 2 a mapped one.
template <TImageColorType C>
CPtr<Image::IImage> TurnedOf(const CPtr<Image::IImage>& source, TTurn turn, TRotationKernel kernel,
                             std::function<int()>* work)
{
    // The half turn is handled first because it exists for all colour types. It leaves `work` as
    // it was, so a caller that passed an empty function must not call it after a half turn.
    if (turn == Half) {
        CPtr<Image::CRotate180Degrees<C>> fetcher(new Image::CRotate180Degrees<C>(source));
        return CachedOver<C>(fetcher->GetResultInfo(), fetcher);
    }
    // The test has to be made at compile time: the branches below it are then not instantiated for
    // ICT_RLE, for which this helper uses no quarter-turn fetcher.
    if constexpr (C == ICT_RLE) {
        ADD_FAILURE() << "no quarter turns of run-length images here";
        return {};
    } else if (turn == Clockwise) {
        CPtr<Image::CRotateClockWise<C>> fetcher(new Image::CRotateClockWise<C>(source));
        fetcher->SetKernel(kernel);
        // The getter captures the fetcher pointer by value, so it asks the very fetcher that the
        // cached image draws its lines from, and its answer changes as that image is read.
        if (work != nullptr) {
            *work = [fetcher] { return fetcher->HasWorkImage() ? (fetcher->IsWorkImageInMemory() ? 1 : 2) : 0; };
        }
        return CachedOver<C>(fetcher->GetResultInfo(), fetcher);
    } else {
        CPtr<Image::CRotateCounterClockWise<C>> fetcher(new Image::CRotateCounterClockWise<C>(source));
        fetcher->SetKernel(kernel);
        if (work != nullptr) {
            *work = [fetcher] { return fetcher->HasWorkImage() ? (fetcher->IsWorkImageInMemory() ? 1 : 2) : 0; };
        }
        return CachedOver<C>(fetcher->GetResultInfo(), fetcher);
    }
}

CPtr<Image::IImage> Turned(const CPtr<Image::IImage>& source, TTurn turn,
                           TRotationKernel kernel = TRotationKernel::Best, std::function<int()>* work = nullptr)
{
    // The run-time colour type picks the template argument here. Anything that is neither
    // run-length nor gray is turned as colour.
    switch (source->GetColorType()) {
    case ICT_RLE:
        return TurnedOf<ICT_RLE>(source, turn, kernel, work);
    case ICT_Gray:
        return TurnedOf<ICT_Gray>(source, turn, kernel, work);
    default:
        return TurnedOf<ICT_RGB>(source, turn, kernel, work);
    }
}

// --- Every pixel ------------------------------------------------------------------------------------

// Restores the memory limit when it goes.
class CMemoryLimit {
public:
    // The old limit is read in the initialiser, before the body sets the new one; the other way
    // round the destructor would put back the test's own limit.
    explicit CMemoryLimit(int64_t bytes) : m_saved(GarbageCollector::GetMemoryLimit())
    {
        GarbageCollector::SetMemoryLimit(bytes);
    }
    ~CMemoryLimit() { GarbageCollector::SetMemoryLimit(m_saved); }
    // A copy would restore the limit a second time, possibly after someone else had changed it, so
    // there is one owner only.
    CMemoryLimit(const CMemoryLimit&) = delete;
    CMemoryLimit& operator=(const CMemoryLimit&) = delete;

private:
    int64_t m_saved;
};

TEST(Rotate90Degrees, EveryPixelAgainstTheIndexMap)
{
    // The `blocks` flag follows from the sides. A gray source of height 1000 gives result lines of
    // 1000 bytes, 260 to a block, so width 520 is exactly two blocks (false) and 521 is one line
    // more (true). In colour the block has 86 lines, which puts the step between 172 and 173. At
    // height 70 a gray block has 3714 lines, and the step lies between 7428 and 7429.
    struct CCase {
        TImageColorType type;
        int32_t width, height;
        bool blocks; // the quarter turns have more than two blocks of lines
    };
    // Gray lines per block are 260000 / h, colour 260000 / 3h: 1000-pixel columns give 260 and 86.
    const CCase cases[] = {
        {ICT_Gray, 1, 1, false},
        {ICT_Gray, 2, 3, false},
        {ICT_Gray, 3, 2, false},
        {ICT_Gray, 13, 997, false},
        {ICT_Gray, 997, 13, false},
        {ICT_Gray, 520, 1000, false},
        {ICT_Gray, 521, 1000, true},
        {ICT_Gray, 1000, 1000, true},
        {ICT_Gray, 997, 1000, true},
        {ICT_Gray, 1000, 997, true},
        {ICT_RGB, 1, 1, false},
        {ICT_RGB, 3, 2, false},
        {ICT_RGB, 13, 997, false},
        {ICT_RGB, 172, 1000, false},
        {ICT_RGB, 173, 1000, true},
        {ICT_RGB, 1000, 997, true},
        {ICT_RGB, 997, 13, false},
        {ICT_Gray, 7428, 70, false},
        {ICT_Gray, 7429, 70, true},
        {ICT_RGB, 333, 2222, true},
        // A side at the image limit: the work image has the source's sides, never a square above it.
        {ICT_Gray, 32512, 20, true},
    };
    uint32_t seed = 10;
    for (const bool tightBudget : {false, true}) {
        // A tight budget sends every result of more than two blocks to a mapped work image at once.
        std::unique_ptr<CMemoryLimit> limit;
        // The pointer stays empty in the first pass, which runs under the limit already in force.
        // In the second pass the limit goes back when `limit` leaves scope at the end of the pass,
        // also if the body throws.
        if (tightBudget) {
            limit = std::make_unique<CMemoryLimit>(int64_t{1} << 16);
        }
        for (const CCase& c : cases) {
            const CDense source = RandomDense(c.type, c.width, c.height, ++seed);
            // One stored image serves all turns and kernels of the case; each combination builds a
            // fetcher of its own, so no work image carries over from one to the next.
            const CPtr<Image::IImage> stored = StoredImage(source);
            for (const TTurn turn : {Clockwise, CounterClockwise, Half}) {
                // Both kernels are compared with the same dense result, which also shows that they
                // agree with each other.
                for (const TRotationKernel kernel : {TRotationKernel::Scalar, TRotationKernel::Best}) {
                    std::function<int()> work;
                    const CPtr<Image::IImage> turned = Turned(stored, turn, kernel, &work);
                    const CDense expected = TurnedDense(source, turn);
                    const std::string what = std::string(NameOf(turn)) + " " + std::to_string(c.width) + "x" +
                                             std::to_string(c.height) + (c.type == ICT_Gray ? " gray" : " colour") +
                                             (tightBudget ? " tight" : "");
                    if (tightBudget) {
                        // Collections raise the threshold that the limit is read with.
                        GarbageCollector::SetMemoryLimit(int64_t{1} << 16);
                    }
                    EXPECT_TRUE(ReadDense(turned) == expected) << what;
                    // `work` was not set for a half turn, and calling an empty std::function
                    // throws.
                    if (turn == Half) {
                        continue;
                    }
                    // After a first full read, a work image exists only where the result has more
                    // than two blocks and the budget is tight, and then it is a mapped one. With
                    // the normal budget the first read is served without any.
                    EXPECT_EQ(c.blocks && tightBudget ? 2 : 0, work()) << what;
                    // Read again after the collector freed the lines: from the work image now.
                    GarbageCollector::CollectGarbage(true);
                    EXPECT_TRUE(ReadDense(turned) == expected) << what << " again";
                    // The second read finds the cached lines freed, so a result of more than two
                    // blocks now has its work image: in memory with the normal budget, still
                    // mapped with the tight one. Smaller results go without one on this read too.
                    EXPECT_EQ(c.blocks ? (tightBudget ? 2 : 1) : 0, work()) << what << " again";
                }
            }
        }
    }
}

TEST(Rotate90Degrees, ThreeByTwoExample)
{
    CDense source(ICT_Gray, 3, 2);
    // The source rows are 1 2 3 and 4 5 6. The expected values are written by hand, independently
    // of TurnedDense: clockwise, the left column read from the bottom up, 4 1, becomes the first
    // row of a result 2 wide and 3 high.
    source.Pixels = {1, 2, 3, 4, 5, 6};
    const CPtr<Image::IImage> stored = StoredImage(source);
    EXPECT_EQ((std::vector<uint8_t>{4, 1, 5, 2, 6, 3}), ReadDense(Turned(stored, Clockwise)).Pixels);
    EXPECT_EQ((std::vector<uint8_t>{3, 6, 2, 5, 1, 4}), ReadDense(Turned(stored, CounterClockwise)).Pixels);
    EXPECT_EQ((std::vector<uint8_t>{6, 5, 4, 3, 2, 1}), ReadDense(Turned(stored, Half)).Pixels);
}

// --- Identities ------------------------------------------------------------------------------------

TEST(Rotate90Degrees, RepeatedTurnsAreIdentities)
{
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        // The sizes run from a single pixel to one where colour passes the two-block limit:
        // turning 700x450 gives 700 lines of 1350 bytes, 192 to a block, while the gray result, at
        // 577 lines a block, stays within two.
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 5}, std::pair{700, 450}}) {
            const CDense source = RandomDense(type, w, h, static_cast<uint32_t>(w * 7 + h));
            const CPtr<Image::IImage> stored = StoredImage(source);
            // Lazy sources all the way: each turn reads the cached image of the one before.
            CPtr<Image::IImage> image = stored;
            // Four turns bring the sides back as well as the pixels, so a source that is not
            // square can be compared with the result directly.
            for (int k = 0; k < 4; ++k) {
                image = Turned(image, Clockwise);
            }
            EXPECT_TRUE(ReadDense(image) == source) << "four quarter turns " << w << "x" << h;
            EXPECT_TRUE(ReadDense(Turned(Turned(stored, Clockwise), CounterClockwise)) == source);
            EXPECT_TRUE(ReadDense(Turned(Turned(stored, CounterClockwise), Clockwise)) == source);
            EXPECT_TRUE(ReadDense(Turned(Turned(stored, Half), Half)) == source);
            // Both sides come from fetchers, without the dense reference: the quarter-turn code
            // applied twice has to agree with the separate half-turn code.
            EXPECT_TRUE(ReadDense(Turned(Turned(stored, Clockwise), Clockwise)) == ReadDense(Turned(stored, Half)));
        }
    }
}

// --- Black-and-white half turns ---------------------------------------------------------------------

TEST(Rotate180Degrees, BlackAndWhiteAgainstReversedBitRows)
{
    // Widths 10 and 613 do not end on a whole byte of bits, and 32512 is the longest side an image
    // may have.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{10, 3}, std::pair{613, 211}, std::pair{32512, 4}}) {
        const CDense source = RandomDense(ICT_RLE, w, h, static_cast<uint32_t>(w + h));
        const CDense turned = ReadDense(Turned(StoredImage(source), Half));
        EXPECT_TRUE(turned == TurnedDense(source, Half)) << w << "x" << h;
    }
    // A line of width 10 with runs [0, 2) and [5, 6) becomes [4, 5) and [8, 10); an empty line stays empty.
    CDense line(ICT_RLE, 10, 2);
    for (const int32_t x : {0, 1, 5}) {
        *line.At(x, 0) = 1;
    }
    // A half turn maps a run [a, b) of a line of width w to [w - b, w - a): with w = 10, [5, 6)
    // gives [4, 5) and [0, 2) gives [8, 10). The order of the runs has to be reversed too, so that
    // they still rise from left to right.
    const CPtr<Image::IImage> turned = Turned(StoredImage(line), Half);
    const CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(turned);
    const Image::CRleStroke* empty = reader->LockLine(0);
    EXPECT_TRUE(IsRleTerminator(empty[0]));
    reader->UnlockLine(0);
    const Image::CRleStroke* runs = reader->LockLine(1);
    EXPECT_EQ((Image::CRleStroke{4, 5}), runs[0]);
    EXPECT_EQ((Image::CRleStroke{8, 10}), runs[1]);
    EXPECT_TRUE(IsRleTerminator(runs[2]));
    reader->UnlockLine(1);
}

// --- Information -------------------------------------------------------------------------------------

TEST(Rotate90Degrees, QuarterTurnsExchangeTheResolutions)
{
    for (const TImageColorType type : {ICT_Gray, ICT_RGB}) {
        // The two resolutions differ, so leaving them unexchanged after a quarter turn would show.
        const CPtr<Image::IImage> source = StoredImage(RandomDense(type, 30, 20, 1), 300, 150);
        for (const TTurn turn : {Clockwise, CounterClockwise}) {
            const CPtr<Image::IImageInfo> info = Turned(source, turn)->GetImageInfo();
            EXPECT_EQ(20, info->GetWidth());
            EXPECT_EQ(30, info->GetHeight());
            EXPECT_EQ(150, info->GetHorizontalResolution());
            EXPECT_EQ(300, info->GetVerticalResolution());
        }
    }
    for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        // A half turn keeps each side on its own axis, so sides and resolutions must come through
        // unchanged, for run-length images as well.
        const CPtr<Image::IImageInfo> info =
            Turned(StoredImage(RandomDense(type, 30, 20, 1), 300, 150), Half)->GetImageInfo();
        EXPECT_EQ(30, info->GetWidth());
        EXPECT_EQ(20, info->GetHeight());
        EXPECT_EQ(300, info->GetHorizontalResolution());
        EXPECT_EQ(150, info->GetVerticalResolution());
    }
    // The block is counted from the width of the result, which for a quarter turn is the height of
    // the source: 260000 / 1000 = 260 lines in gray and 260000 / 3000 = 86 in colour. Had the
    // source width of 30 been used, the numbers would be far larger.
    Image::CRotateClockWise<ICT_Gray> gray(StoredImage(RandomDense(ICT_Gray, 30, 1000, 1)));
    EXPECT_EQ(260, gray.GetLinesPerBlock());
    Image::CRotateCounterClockWise<ICT_RGB> colour(StoredImage(RandomDense(ICT_RGB, 30, 1000, 1)));
    EXPECT_EQ(86, colour.GetLinesPerBlock());
    // A half turn keeps the width, so here the 1000 columns of the source count: 260000 / 2004 =
    // 129 lines.
    Image::CRotate180DegreesRLE bw(StoredImage(RandomDense(ICT_RLE, 1000, 30, 1)));
    EXPECT_EQ(260000 / (501 * 4), bw.GetLinesPerBlock());
}

// --- Laziness and failures ---------------------------------------------------------------------------

TEST(Rotate90Degrees, LazyWholeResultThenWorkImageKeptOnlyOnceComplete)
{
    // The size is chosen to pass two blocks: the clockwise result is 700 wide and 900 high, and
    // with 260000 / 700 = 371 lines a block it takes three. With two blocks or fewer no work image
    // would appear and the second half of the test would fail.
    const CDense dense = RandomDense(ICT_Gray, 900, 700, 5);
    const CDense expected = TurnedDense(dense, Clockwise);
    CFunctionFetcher<ICT_Gray>* counter = nullptr;
    const CPtr<Image::IImage> source = LazyImage<ICT_Gray>(
        900, 700, 32, [&dense](int32_t x, int32_t y, int32_t) { return *dense.At(x, y); }, &counter);
    CPtr<Image::CRotateClockWise<ICT_Gray>> fetcher(new Image::CRotateClockWise<ICT_Gray>(source));
    const CPtr<Image::IImage> turned = CachedOver<ICT_Gray>(fetcher->GetResultInfo(), fetcher);
    // Neither building the fetcher nor wrapping it may read a source line.
    EXPECT_EQ(0, counter->LinesMade);
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(turned);
    // The lock is released before the result is returned, also on a mismatch, so that a later
    // collection can free the line. 700 is the length of a result line in bytes, one per gray
    // pixel.
    const auto lineIsRight = [&](int32_t y) {
        const bool right = std::memcmp(reader->LockLine(y), expected.Row(y), 700) == 0;
        reader->UnlockLine(y);
        return right;
    };
    // A source that fails makes the first fetch fail; the next one makes every line at once.
    counter->FailuresLeft = 1;
    // LockLine raises here and so leaves no lock behind; the same line is then asked for again and
    // has to succeed.
    EXPECT_TRUE(RaisesInternalError([&] { reader->LockLine(5); }));
    EXPECT_TRUE(lineIsRight(5));
    EXPECT_FALSE(fetcher->HasWorkImage());
    // One successful fetch read each of the 700 source rows once, and the failed attempt added
    // nothing to the count. The full read below leaves the count at 700, so the other blocks were
    // already there.
    EXPECT_EQ(700, counter->LinesMade);
    EXPECT_TRUE(ReadDense(turned) == expected);
    EXPECT_EQ(700, counter->LinesMade);
    // Lines freed and asked again: the work image is built, and a failure while building keeps none.
    GarbageCollector::CollectGarbage(true);
    counter->FailuresLeft = 1;
    EXPECT_TRUE(RaisesInternalError([&] { reader->LockLine(600); }));
    EXPECT_FALSE(fetcher->HasWorkImage());
    EXPECT_TRUE(lineIsRight(600));
    EXPECT_TRUE(fetcher->HasWorkImage());
    EXPECT_TRUE(fetcher->IsWorkImageInMemory());
    // The count is taken as it stands after the build; what matters below is only that it no
    // longer moves.
    const int64_t made = counter->LinesMade;
    // From now on every block comes from the work image: the source is not read again.
    GarbageCollector::CollectGarbage(true);
    EXPECT_TRUE(ReadDenseShuffled(turned, 9) == expected);
    EXPECT_EQ(made, counter->LinesMade);
}

TEST(Rotate90Degrees, RandomBlockOrderWithCollections)
{
    for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        const CDense dense = RandomDense(type, 300, 800, 6);
        // At 300x800 a gray quarter turn fits in one block (325 lines for a result 300 high),
        // while colour, with 108 lines a block, needs three; the shuffled order matters for the
        // latter.
        const CPtr<Image::IImage> source = LazyImage(dense, 16);
        for (const TTurn turn : {Clockwise, CounterClockwise, Half}) {
            // Turned has no quarter turn for run-length images and would record a failure.
            if (type == ICT_RLE && turn != Half) {
                continue;
            }
            EXPECT_TRUE(ReadDenseShuffled(Turned(source, turn), 3) == TurnedDense(dense, turn)) << NameOf(turn);
        }
    }
}

TEST(Rotate90Degrees, InternalErrors)
{
    // The braces are needed: with round brackets the line would declare a function f instead of
    // constructing a fetcher.
    EXPECT_TRUE(RaisesInternalError([] { Image::CRotateClockWise<ICT_Gray> f{CPtr<Image::IImage>()}; }));
    EXPECT_TRUE(RaisesInternalError([] { Image::CRotateCounterClockWise<ICT_RGB> f{CPtr<Image::IImage>()}; }));
    EXPECT_TRUE(RaisesInternalError([] { Image::CRotate180DegreesRLE f{CPtr<Image::IImage>()}; }));
    Image::CRotateClockWise<ICT_Gray> fetcher(StoredImage(RandomDense(ICT_Gray, 10, 20, 1)));
    // The target has exactly the size of the result, 20x10, so in the two calls below only the
    // line number can be the cause of the error. Valid lines are 0 to 9; -1 and 10 are the nearest
    // ones outside.
    const CPtr<Image::IImage> target = Services()->CreateMappedGrayImage(20, 10, 300, 4);
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(target);
    EXPECT_TRUE(RaisesInternalError([&] { fetcher.FetchLines(-1, *writer); }));
    EXPECT_TRUE(RaisesInternalError([&] { fetcher.FetchLines(10, *writer); }));
    // A colour source behind a gray fetcher fails on its reader.
    Image::CRotateClockWise<ICT_Gray> wrongKind(StoredImage(RandomDense(ICT_RGB, 10, 20, 1)));
    // Construction with the wrong colour type goes through; the error comes with the first fetch.
    EXPECT_TRUE(RaisesInternalError([&] { wrongKind.FetchLines(0, *writer); }));
    Image::CRotate180Degrees<ICT_Gray> half(StoredImage(RandomDense(ICT_Gray, 20, 10, 1)));
    EXPECT_TRUE(RaisesInternalError([&] { half.FetchLines(10, *writer); }));
}

// --- Kernels -----------------------------------------------------------------------------------------

TEST(RotationTranspose, VectorAndScalarGiveIdenticalBytes)
{
    const CDense source = RandomDense(ICT_Gray, 77, 53, 3);
    std::vector<const Image::CGrayColor*> rows;
    for (int32_t y = 0; y < source.Height; ++y) {
        rows.push_back(source.Row(y));
    }
    for (const bool reversed : {false, true}) {
        // Besides the whole 53x77 source, the blocks are exactly 16x16, one past a multiple of 16
        // in both directions (17x33), and smaller than 16 both ways (5x3), so that the ends of a
        // loop over groups are met.
        for (const auto& [rowCount, columns] :
             {std::pair{53, 77}, std::pair{16, 16}, std::pair{17, 33}, std::pair{5, 3}}) {
            // The targets are larger than any block, 80 rows of 120 bytes, and start at zero. They
            // are compared whole, so a byte that only one kernel writes outside the block shows up
            // as well.
            std::vector<std::vector<uint8_t>> scalar(80, std::vector<uint8_t>(120, 0));
            std::vector<std::vector<uint8_t>> vector = scalar;
            std::vector<Image::CGrayColor*> scalarRows, vectorRows;
            for (size_t k = 0; k < scalar.size(); ++k) {
                scalarRows.push_back(scalar[k].data());
                vectorRows.push_back(vector[k].data());
            }
            // Source row r goes to target column targetX + r, or targetX - r when reversed.
            // Reversed, the 53 rows use columns 60 down to 8, and otherwise 2 up to 54, so both
            // stay within the 120 bytes.
            const int32_t targetX = reversed ? 60 : 2;
            // The block starts at column 77 - columns and therefore ends with the last source
            // pixel of each row; 33 columns, for instance, are 44 to 76.
            Image::TransposeBlock(rows.data(), rowCount, 77 - columns, columns, scalarRows.data(), targetX, reversed,
                                  TRotationKernel::Scalar);
            Image::TransposeBlock(rows.data(), rowCount, 77 - columns, columns, vectorRows.data(), targetX, reversed,
                                  TRotationKernel::Best);
            EXPECT_EQ(scalar, vector);
            for (int32_t r = 0; r < rowCount; ++r) {
                for (int32_t c = 0; c < columns; ++c) {
                    ASSERT_EQ(
                        rows[static_cast<size_t>(r)][77 - columns + c],
                        scalar[static_cast<size_t>(c)][static_cast<size_t>(reversed ? targetX - r : targetX + r)]);
                }
            }
        }
    }
    // The counts lie around one group of 16, with the empty line and a longer one. 100 is more
    // than the 77 pixels of row 0 and runs on into row 1, which follows it directly in the dense
    // image.
    for (const int32_t count : {0, 1, 15, 16, 17, 100}) {
        std::vector<uint8_t> scalar(static_cast<size_t>(count)), vector(static_cast<size_t>(count));
        Image::ReverseLine(source.Row(0), count, scalar.data(), TRotationKernel::Scalar);
        Image::ReverseLine(source.Row(0), count, vector.data(), TRotationKernel::Best);
        EXPECT_EQ(scalar, vector);
        for (int32_t k = 0; k < count; ++k) {
            EXPECT_EQ(source.Row(0)[count - 1 - k], scalar[static_cast<size_t>(k)]);
        }
    }
}

} // namespace
