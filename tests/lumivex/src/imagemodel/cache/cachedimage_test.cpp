// The cached gray, colour and run-length images: fetching, aging windows, collection and counted reader locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/bitset.h"
#include "Vtrl/errors.h"
#include "Vtrl/memory.h"
#include "Vtrl/module.h"
#include "imagemodel/cache/cachedrasterimage.h"
#include "imagemodel/cache/cachedrleimage.h"
#include "imagemodel/cache/imageheap.h"
#include "modulesstarted.h"
#include "startup/module.h"

namespace {

namespace GC = GarbageCollector;
using Image::CRleStroke;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::TImageColorType;

// The module's on-load step creates the heap the pages come from.
const auto* const g_cachedimageModules = TestSupport::StartModules();

// Works the limit out afresh from the machine's physical memory, so a test that has lowered the
// limit can put the load-time value back without having saved it.
int64_t LoadLimit()
{
    return GC::MemoryBudgetForPhysicalMemory(Vtrl::TotalPhysicalMemory());
}

// --- Line contents ------------------------------------------------------------------------------

// The bytes of line y of an image of `seed`: gray and colour bytes follow a ramp, a run-length line
// is one stroke and the terminator.
std::vector<uint8_t> ExpectedLine(TImageColorType kind, int32_t width, uint32_t seed, int32_t y)
{
    if (kind == ICT_RLE) {
        const int32_t start =
            static_cast<int32_t>((seed + static_cast<uint32_t>(y) * 5u) % static_cast<uint32_t>(width - 3));
        const CRleStroke words[2] = {{static_cast<int16_t>(start), static_cast<int16_t>(start + 1 + y % 3)},
                                     RleTerminator};
        // The size covers both words, so a comparison with these bytes checks the terminator as
        // well as the stroke.
        std::vector<uint8_t> bytes(sizeof words);
        std::memcpy(bytes.data(), words, sizeof words);
        return bytes;
    }
    // A colour line has three bytes for each pixel, a gray line one.
    const int32_t bytes = kind == ICT_Gray ? width : 3 * width;
    std::vector<uint8_t> line(static_cast<size_t>(bytes));
    for (int32_t x = 0; x < bytes; ++x) {
        line[static_cast<size_t>(x)] =
            static_cast<uint8_t>(seed * 31u + static_cast<uint32_t>(y) * 7u + static_cast<uint32_t>(x) * 3u);
    }
    return line;
}

// Compares exactly as many bytes as the expected line has, so anything stored after a run-length
// terminator is ignored. A null line is a mismatch and not a crash, which lets tests pass the
// result of Peek directly.
bool LineMatches(TImageColorType kind, int32_t width, uint32_t seed, int32_t y, const void* line)
{
    const std::vector<uint8_t> expected = ExpectedLine(kind, width, seed, y);
    return line != nullptr && std::memcmp(line, expected.data(), expected.size()) == 0;
}

// --- A counting band fetcher --------------------------------------------------------------------

// Writes the band of `band` lines that holds the requested line, counts its calls and tells
// whether the collection check after the fetch will collect.
template <TImageColorType Kind> class CBandFetcher final : public Image::ImageKindTraits<Kind>::Fetcher {
public:
    using Writer = typename Image::ImageKindTraits<Kind>::Writer;

    CBandFetcher(int32_t width, int32_t height, int32_t band, uint32_t seed)
        : Width(width), Height(height), Band(band), Seed(seed)
    {
    }

    void FetchLines(int32_t y, Writer& writer) override
    {
        ++Calls;
        Requested.push_back(y);
        // Once false, the flag stays false: a single fetch made with another memory manager
        // current is remembered until the test looks.
        HeapWasCurrent = HeapWasCurrent && &Vtrl::CurrentMemoryManager() == &Image::ImageHeapManager();
        // Rounds down to the start of the band. For y 5 and a band of 4 the lines are 4 to 7; the
        // last band is cut off at the image height.
        const int32_t first = y / Band * Band;
        const int32_t last = std::min(Height, first + Band);
        for (int32_t i = first; i < last; ++i) {
            // Leaves out only the line that was asked for. The rest of the band is still written,
            // so the image sees a fetch that returned normally but did not do its job.
            if (!(SkipRequested && i == y)) {
                WriteLine(writer, i);
            }
        }
        // Must come after the last line is written, because the lines just written add to the used
        // memory. When a line raises, this is not reached and the value of the previous fetch
        // stays.
        CollectionFollows = GC::GetUsedMemory() > GC::GetMemoryLimit();
    }

    int32_t Width;
    int32_t Height;
    int32_t Band;
    uint32_t Seed;
    int32_t Calls = 0;
    std::vector<int32_t> Requested;
    bool HeapWasCurrent = true;
    bool SkipRequested = false;
    bool CollectionFollows = false;
    // Runs while line i is handed out and not yet filled.
    std::function<void(int32_t)> WhileWriting;

private:
    // Writes the same bytes that LineMatches later expects, so the fetcher and the check cannot
    // drift apart.
    void Fill(void* line, int32_t y) const
    {
        const std::vector<uint8_t> bytes = ExpectedLine(Kind, Width, Seed, y);
        std::memcpy(line, bytes.data(), bytes.size());
    }
    // Hands out one line, runs the test's hook while it is open, fills it and releases it. If the
    // hook throws, the line is neither filled, ended nor unlocked, which is the state the
    // failing-fetch tests need.
    template <class W> void WriteLine(W& writer, int32_t i)
    {
        // Run-length lines are opened by BeginLine and closed by EndLine, since their length is
        // known only once they are written; LockLine raises on that writer. The end passed, room +
        // 2, lies just past the stroke and its terminator.
        if constexpr (Kind == ICT_RLE) {
            CRleStroke* room = writer.BeginLine(i);
            if (WhileWriting) {
                WhileWriting(i);
            }
            Fill(room, i);
            writer.EndLine(i, room + 2);
        } else {
            auto* line = writer.LockLine(i);
            if (WhileWriting) {
                WhileWriting(i);
            }
            Fill(line, i);
        }
        writer.UnlockLine(i);
    }
};

// --- One test view over the three kinds ---------------------------------------------------------

class CTestReader {
public:
    // Readers are owned through pointers to this base, so destroying one must reach the derived
    // class and release the cached reader it holds.
    virtual ~CTestReader() = default;
    virtual const void* Lock(int32_t y) = 0;
    virtual void Unlock(int32_t y) = 0;
    // Holds the lines on which this reader has at least one lock outstanding; a line locked twice
    // stays in the set until the second unlock.
    virtual const Vtrl::CDynamicBitSet& Locked() const = 0;
};

// Hides the kind of the image behind virtual calls. The readers, writers and images of the three
// kinds are different C++ types, so without this view each parameterised test body would have to
// be a template.
class CTestImage {
public:
    virtual ~CTestImage() = default;
    virtual std::unique_ptr<CTestReader> NewReader() = 0;
    virtual bool IsCached(int32_t y) const = 0;
    // Looks a line up without locking it. The property run calls this and IsCached between steps
    // without telling its model, so neither may disturb the windows or the access count.
    virtual const void* Peek(int32_t y) const = 0;
    virtual int64_t CountedBytes() const = 0;
    virtual int32_t AccessCount() const = 0;
    virtual const Vtrl::CMallocDynamicBitSet& CurrentWindow() const = 0;
    virtual const Vtrl::CMallocDynamicBitSet& PreviousWindow() const = 0;
    virtual void FreeMemory(bool all) = 0;
    virtual Vtrl::CPtr<Image::IImage> AsImage() const = 0;
    virtual int32_t Calls() const = 0;
    // Returned by reference so that a test can switch the fetcher's behaviour on and off after the
    // image has been built.
    virtual bool& SkipRequested() = 0;
    virtual std::function<void(int32_t)>& WhileWriting() = 0;
    virtual bool CollectionFollows() const = 0;
    virtual bool HeapWasCurrent() const = 0;

    // These four repeat what the fetcher was built with, so that Matches can work out the expected
    // bytes; the derived constructor fills them in.
    TImageColorType Kind = ICT_Gray;
    int32_t Width = 0;
    int32_t Height = 0;
    uint32_t Seed = 0;

    bool Matches(int32_t y, const void* line) const { return LineMatches(Kind, Width, Seed, y, line); }
};

// Binds one kind K and its cached image class C to the common view. It keeps its own pointer to
// the fetcher that the image uses, which is how tests read the call count and set the hooks while
// the image is live.
template <TImageColorType K, class C> class CTestImageOf final : public CTestImage {
public:
    using CachedReader = typename Image::ImageKindTraits<K>::CachedReader;

    // The image is constructed from m_fetcher, so m_fetcher has to be initialised first. Members
    // are initialised in the order of their declaration, which therefore must not be swapped.
    CTestImageOf(int32_t width, int32_t height, int32_t band, uint32_t seed)
        : m_fetcher(new CBandFetcher<K>(width, height, band, seed)), m_image(new C(width, height, 300, m_fetcher))
    {
        Kind = K;
        Width = width;
        Height = height;
        Seed = seed;
    }

    class CReader final : public CTestReader {
    public:
        explicit CReader(Vtrl::CPtr<CachedReader> reader) : m_reader(std::move(reader)) {}
        const void* Lock(int32_t y) override { return m_reader->LockLine(y); }
        void Unlock(int32_t y) override { m_reader->UnlockLine(y); }
        const Vtrl::CDynamicBitSet& Locked() const override { return m_reader->GetLockedLines(); }

    private:
        Vtrl::CPtr<CachedReader> m_reader;
    };

    std::unique_ptr<CTestReader> NewReader() override
    {
        // The image hands out the general reader interface, but GetLockedLines needs the cached
        // reader class, hence the dynamic_cast. The local pointer keeps the reader alive until the
        // second CPtr to the same object has been made.
        Vtrl::CPtr<Image::IImageReader> reader = m_image->CreateReader();
        CachedReader* cached = dynamic_cast<CachedReader*>(reader.Get());
        EXPECT_NE(cached, nullptr);
        return std::make_unique<CReader>(Vtrl::CPtr<CachedReader>(cached));
    }
    bool IsCached(int32_t y) const override { return m_image->IsLineCached(y); }
    const void* Peek(int32_t y) const override { return m_image->PeekLine(y); }
    int64_t CountedBytes() const override { return m_image->GetCountedBytes(); }
    int32_t AccessCount() const override { return m_image->GetAccessCount(); }
    const Vtrl::CMallocDynamicBitSet& CurrentWindow() const override { return m_image->GetCurrentWindow(); }
    const Vtrl::CMallocDynamicBitSet& PreviousWindow() const override { return m_image->GetPreviousWindow(); }
    void FreeMemory(bool all) override { m_image->FreeMemory(all); }
    Vtrl::CPtr<Image::IImage> AsImage() const override { return Vtrl::CPtr<Image::IImage>(m_image.Get()); }
    int32_t Calls() const override { return m_fetcher->Calls; }
    bool& SkipRequested() override { return m_fetcher->SkipRequested; }
    std::function<void(int32_t)>& WhileWriting() override { return m_fetcher->WhileWriting; }
    bool CollectionFollows() const override { return m_fetcher->CollectionFollows; }
    bool HeapWasCurrent() const override { return m_fetcher->HeapWasCurrent; }

private:
    Vtrl::CPtr<CBandFetcher<K>> m_fetcher;
    Vtrl::CPtr<C> m_image;
};

// Picks the image class that belongs to the kind. The arguments are passed on unchanged, so a
// run-length image needs a width above 3 for its expected lines.
std::unique_ptr<CTestImage> MakeImage(TImageColorType kind, int32_t width, int32_t height, int32_t band,
                                      uint32_t seed = 1)
{
    switch (kind) {
    case ICT_Gray:
        return std::make_unique<CTestImageOf<ICT_Gray, Image::CCachedGrayImage>>(width, height, band, seed);
    case ICT_RGB:
        return std::make_unique<CTestImageOf<ICT_RGB, Image::CCachedRGBImage>>(width, height, band, seed);
    case ICT_RLE:
        return std::make_unique<CTestImageOf<ICT_RLE, Image::CCachedRLEImage>>(width, height, band, seed);
    }
    // Reached only for a value that is none of the three cases.
    return nullptr;
}

// Asks about each line in turn, so the result covers the whole image and can be compared with an
// expected set in one statement.
std::set<int32_t> CachedLines(const CTestImage& image)
{
    std::set<int32_t> lines;
    for (int32_t y = 0; y < image.Height; ++y) {
        if (image.IsCached(y)) {
            lines.insert(y);
        }
    }
    return lines;
}

// Copies a bit set into a std::set for comparison and readable failure messages. A negative result
// from the search means that there are no more elements.
std::set<int32_t> Elements(const Vtrl::CMallocDynamicBitSet& set)
{
    std::set<int32_t> elements;
    for (int y = set.FindFirstElement(); y >= 0; y = set.FindNextElement(y)) {
        elements.insert(y);
    }
    return elements;
}

// Every test begins and ends with no image memory counted, and leaves the load-time limit behind.
class CachedImageTest : public ::testing::TestWithParam<TImageColorType> {
protected:
    void SetUp() override
    {
        // Without the heap no page could be allocated. A fatal failure in SetUp makes GoogleTest
        // skip the test body.
        ASSERT_TRUE(Image::ModuleHeapManager().IsCreated());
        GC::SetMemoryLimit(LoadLimit());
        ASSERT_EQ(GC::GetUsedMemory(), 0);
    }
    void TearDown() override
    {
        // The images are local to the test bodies and are gone by now, so a count other than zero
        // means that destroying an image did not give back all it had counted.
        EXPECT_EQ(GC::GetUsedMemory(), 0);
        GC::SetMemoryLimit(LoadLimit());
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, CachedImageTest, ::testing::Values(ICT_Gray, ICT_RGB, ICT_RLE),
                         [](const ::testing::TestParamInfo<TImageColorType>& info) {
                             return info.param == ICT_Gray ? "Gray" : info.param == ICT_RGB ? "RGB" : "RLE";
                         });

// --- Fetching -----------------------------------------------------------------------------------

TEST_P(CachedImageTest, FirstLockFetchesOnceAndAFetchedBandNeedsNoRefetch)
{
    const auto image = MakeImage(GetParam(), 40, 20, 4);
    EXPECT_EQ(image->AsImage()->GetColorType(), GetParam());
    // Two readers on one image show that the cache belongs to the image, while the locks belong to
    // each reader.
    auto first = image->NewReader();
    auto second = image->NewReader();
    const void* line5 = first->Lock(5);
    EXPECT_EQ(image->Calls(), 1);
    EXPECT_TRUE(image->Matches(5, line5));
    // The lines must be written while the image heap is the current memory manager; the fetcher
    // compares the two on each call.
    EXPECT_TRUE(image->HeapWasCurrent());
    // The fetch wrote the band 4..7: no line of it is fetched again, through any reader.
    EXPECT_EQ(second->Lock(5), line5);
    for (int32_t y : {4, 6, 7}) {
        EXPECT_TRUE(image->Matches(y, second->Lock(y)));
        second->Unlock(y);
    }
    EXPECT_EQ(image->Calls(), 1);
    EXPECT_EQ(CachedLines(*image), (std::set<int32_t>{4, 5, 6, 7}));
    EXPECT_TRUE(image->Matches(8, first->Lock(8)));
    EXPECT_EQ(image->Calls(), 2);
    first->Unlock(5);
    first->Unlock(8);
    second->Unlock(5);
}

TEST_P(CachedImageTest, FetcherThatSkipsTheRequestedLineIsAnInternalError)
{
    const auto image = MakeImage(GetParam(), 40, 20, 4);
    image->SkipRequested() = true;
    auto reader = image->NewReader();
    EXPECT_THROW(reader->Lock(6), Vtrl::CInternalError);
    // The failed lock holds nothing; the other lines of the band were written and stay.
    EXPECT_TRUE(reader->Locked().IsEmpty());
    // An unlock that raises proves that the failed lock was not counted. If it had been, this call
    // would succeed and the line could stay held forever.
    EXPECT_THROW(reader->Unlock(6), Vtrl::CInternalError);
    EXPECT_EQ(CachedLines(*image), (std::set<int32_t>{4, 5, 7}));
    image->SkipRequested() = false;
    EXPECT_TRUE(image->Matches(6, reader->Lock(6)));
    reader->Unlock(6);
}

TEST_P(CachedImageTest, MisuseIsAnInternalError)
{
    const auto image = MakeImage(GetParam(), 40, 20, 4);
    auto reader = image->NewReader();
    EXPECT_THROW(image->AsImage()->CreateWriter(), Vtrl::CInternalError);
    EXPECT_THROW(reader->Unlock(3), Vtrl::CInternalError);
    // With a height of 20 the valid lines are 0 to 19, so 20 and -1 are the nearest values outside
    // on either side.
    EXPECT_THROW(reader->Lock(20), Vtrl::CInternalError);
    EXPECT_THROW(reader->Lock(-1), Vtrl::CInternalError);
    // Lines out of range are refused before the fetcher is asked; a fetcher may rely on getting
    // only lines of the image.
    EXPECT_EQ(image->Calls(), 0);
    reader->Lock(3);
    reader->Unlock(3);
    // One lock pays for one unlock; the second is as wrong as an unlock with no lock at all.
    EXPECT_THROW(reader->Unlock(3), Vtrl::CInternalError);
}

TEST(CachedImage, ConstructionNeedsInformationAFetcherAndASize)
{
    const Vtrl::CPtr<Image::IGrayImageFetcher> gray(new CBandFetcher<ICT_Gray>(4, 4, 1, 0));
    const Vtrl::CPtr<Image::IRLEImageFetcher> rle(new CBandFetcher<ICT_RLE>(4, 4, 1, 0));
    EXPECT_THROW(Image::CCachedGrayImage(nullptr, gray), Vtrl::CInternalError);
    EXPECT_THROW(Image::CCachedGrayImage(0, 4, 300, gray), Vtrl::CInternalError);
    EXPECT_THROW(Image::CCachedGrayImage(4, 0, 300, gray), Vtrl::CInternalError);
    EXPECT_THROW(Image::CCachedGrayImage(4, 4, 300, nullptr), Vtrl::CInternalError);
    EXPECT_THROW(Image::CCachedRLEImage(nullptr, rle), Vtrl::CInternalError);
    // Run-length images have an upper width limit of their own, and this is the first width beyond
    // it.
    EXPECT_THROW(Image::CCachedRLEImage(RleMaxWidth + 1, 4, 300, rle), Vtrl::CInternalError);
    // A constructor that raised must not leave its object registered, or the next collection would
    // call FreeMemory on an image that does not exist.
    EXPECT_EQ(GC::RegisteredMemoryConsumerCount(), 0);
    // The information given is kept, not copied.
    const Vtrl::CPtr<Image::IImageInfo> info(new Image::CImageInfo(7, 9, 200, 300));
    const Vtrl::CPtr<Image::CCachedGrayImage> image(new Image::CCachedGrayImage(info, gray));
    EXPECT_EQ(image->GetImageInfo(), info);
    EXPECT_EQ(image->GetHeight(), 9);
    EXPECT_TRUE(GC::IsRegisteredMemoryConsumer(image.Get()));
}

TEST(CachedImage, MarkWriterIsRecordedWithItsLines)
{
    // Marks line 1 only, and a line outside the image, which sets the flag but names no line.
    struct CMarkingFetcher final : Image::IGrayImageFetcher {
        void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
        {
            std::memset(writer.LockLine(y), 0, 3);
            writer.MarkWriter(y == 1 ? 1 : -5);
            writer.UnlockLine(y);
        }
    };
    const Vtrl::CPtr<Image::CCachedGrayImage> image(new Image::CCachedGrayImage(3, 40, 300, new CMarkingFetcher));
    const auto* lines = dynamic_cast<const Image::IMarkedLines*>(image.Get());
    ASSERT_NE(lines, nullptr);
    EXPECT_FALSE(image->IsWriterMarked());
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    reader->LockLine(0);
    reader->UnlockLine(0);
    EXPECT_TRUE(image->IsWriterMarked());
    EXPECT_FALSE(lines->IsLineMarked(0));
    reader->LockLine(1);
    reader->UnlockLine(1);
    for (int32_t y : {-5, -1, 0, 2, 39, 40, 1000}) {
        EXPECT_FALSE(lines->IsLineMarked(y)) << y;
    }
    EXPECT_TRUE(lines->IsLineMarked(1));
}

// --- Aging --------------------------------------------------------------------------------------

TEST_P(CachedImageTest, WindowsAgeAtExactlyThe257thLock)
{
    // A band of 1 makes each fetch write only the line that was locked, so the population of the
    // windows equals the number of different lines locked.
    const auto image = MakeImage(GetParam(), 40, 400, 1);
    auto reader = image->NewReader();
    for (int32_t y = 0; y < 256; ++y) {
        reader->Lock(y);
        reader->Unlock(y);
    }
    // Exactly 256 locks are still one window; the change comes only when the count exceeds 256.
    EXPECT_EQ(image->AccessCount(), 256);
    EXPECT_EQ(image->CurrentWindow().PopulationCount(), 256);
    EXPECT_TRUE(image->PreviousWindow().IsEmpty());
    reader->Lock(256);
    reader->Unlock(256);
    EXPECT_EQ(image->AccessCount(), 0);
    EXPECT_TRUE(image->CurrentWindow().IsEmpty());
    EXPECT_EQ(image->PreviousWindow().PopulationCount(), 257);
    // 300 locks in all: aged once, 43 locks into the next window.
    for (int32_t y = 257; y < 300; ++y) {
        reader->Lock(y);
        reader->Unlock(y);
    }
    EXPECT_EQ(image->AccessCount(), 43);
    EXPECT_EQ(image->CurrentWindow().PopulationCount(), 43);
    EXPECT_EQ(image->PreviousWindow().PopulationCount(), 257);
}

// --- Collection ---------------------------------------------------------------------------------

// Builds: line 1 held by the reader (locked twice, unlocked once, as a border window does), line 2
// used only in the previous window, line 3 in the current one, line 4 in neither.
void PrepareWindows(CTestImage& image, CTestReader& reader)
{
    reader.Lock(4);
    reader.Unlock(4);
    image.FreeMemory(false);
    reader.Lock(2);
    reader.Unlock(2);
    image.FreeMemory(false);
    reader.Lock(3);
    reader.Unlock(3);
    reader.Lock(1);
    reader.Lock(1);
    reader.Unlock(1);
    // A failed ASSERT returns only from this helper; the calling test goes on. The exact sets also
    // depend on the callers' band of 1, as a wider band would bring further lines in.
    ASSERT_EQ(CachedLines(image), (std::set<int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(Elements(image.PreviousWindow()), (std::set<int32_t>{2}));
    ASSERT_EQ(Elements(image.CurrentWindow()), (std::set<int32_t>{1, 3}));
}

TEST(CachedImageCollection, FreeMemoryFalseKeepsHeldAndRecentLines)
{
    // Run-length images are left out because their lines are not freed one by one; a separate test
    // covers them.
    for (TImageColorType kind : {ICT_Gray, ICT_RGB}) {
        const auto image = MakeImage(kind, 24, 16, 1);
        auto reader = image->NewReader();
        PrepareWindows(*image, *reader);
        const void* held = image->Peek(1);
        struct CStep {
            bool unlockFirst;
            std::set<int32_t> kept;
        };
        // Each collection ages the windows: a line used only in the previous window survives once.
        const CStep steps[] = {{false, {1, 2, 3}}, {false, {1, 3}}, {false, {1}}, {true, {}}};
        for (const CStep& step : steps) {
            if (step.unlockFirst) {
                reader->Unlock(1);
            }
            image->FreeMemory(false);
            EXPECT_EQ(CachedLines(*image), step.kept);
            if (step.kept.count(1) != 0) {
                EXPECT_EQ(image->Peek(1), held);
                EXPECT_TRUE(image->Matches(1, held));
            }
        }
        EXPECT_EQ(image->CountedBytes(), 0);
        EXPECT_EQ(GC::GetUsedMemory(), 0);
    }
}

TEST(CachedImageCollection, FreeMemoryTrueKeepsOnlyHeldLines)
{
    for (TImageColorType kind : {ICT_Gray, ICT_RGB}) {
        const auto image = MakeImage(kind, 24, 16, 1);
        auto reader = image->NewReader();
        PrepareWindows(*image, *reader);
        image->FreeMemory(true);
        EXPECT_EQ(CachedLines(*image), (std::set<int32_t>{1}));
        EXPECT_TRUE(image->Matches(1, image->Peek(1)));
        EXPECT_EQ(image->AccessCount(), 0);
        EXPECT_TRUE(image->CurrentWindow().IsEmpty());
        EXPECT_TRUE(image->PreviousWindow().IsEmpty());
        reader->Unlock(1);
        image->FreeMemory(true);
        EXPECT_TRUE(CachedLines(*image).empty());
        EXPECT_EQ(image->CountedBytes(), 0);
        EXPECT_EQ(GC::GetUsedMemory(), 0);
        // The next lock fetches again.
        const int32_t calls = image->Calls();
        EXPECT_TRUE(image->Matches(1, reader->Lock(1)));
        EXPECT_EQ(image->Calls(), calls + 1);
        reader->Unlock(1);
    }
}

TEST(CachedImageCollection, RunLengthLinesGoOnlyWithTheirWholePage)
{
    // Short lines: all sixteen share one page.
    const auto image = MakeImage(ICT_RLE, 64, 16, 16);
    auto reader = image->NewReader();
    reader->Lock(1);
    EXPECT_EQ(CachedLines(*image).size(), 16u);
    image->FreeMemory(true);
    EXPECT_EQ(CachedLines(*image).size(), 16u);
    for (int32_t y = 0; y < 16; ++y) {
        EXPECT_TRUE(image->Matches(y, image->Peek(y)));
    }
    reader->Unlock(1);
    image->FreeMemory(true);
    EXPECT_TRUE(CachedLines(*image).empty());
    EXPECT_EQ(GC::GetUsedMemory(), 0);
}

// The fault the counted locks mend: a line locked twice through one reader and unlocked once is
// still held, and its pointer survives any collection.
TEST_P(CachedImageTest, LineLockedTwiceSurvivesCollectionAfterOneUnlock)
{
    const auto image = MakeImage(GetParam(), 40, 8, 1);
    auto reader = image->NewReader();
    const void* row0 = reader->Lock(0);
    EXPECT_EQ(reader->Lock(0), row0);
    reader->Lock(1);
    reader->Unlock(0);
    // Goes through the collector and not through the image's own FreeMemory, so it also shows that
    // the image is registered and gets called.
    GC::CollectGarbage(true);
    EXPECT_TRUE(image->IsCached(0));
    EXPECT_TRUE(image->Matches(0, row0));
    EXPECT_TRUE(reader->Locked().Has(0));
    reader->Unlock(0);
    reader->Unlock(1);
    EXPECT_TRUE(reader->Locked().IsEmpty());
    GC::CollectGarbage(true);
    EXPECT_TRUE(CachedLines(*image).empty());
}

// Collections (nested fetches of other images) while the fetcher still writes a line: the windows
// protect it through two of them; the line it writes into is not freed under it at the third.
TEST_P(CachedImageTest, LineBeingWrittenSurvivesNestedCollections)
{
    const auto image = MakeImage(GetParam(), 40, 8, 8);
    image->WhileWriting() = [&](int32_t line) {
        if (line == 3) {
            for (int i = 0; i < 3; ++i) {
                GC::CollectGarbage(false);
            }
        }
    };
    auto reader = image->NewReader();
    reader->Lock(0);
    EXPECT_TRUE(image->IsCached(3));
    reader->Unlock(0);
    for (int32_t y = 0; y < 8; ++y) {
        EXPECT_TRUE(image->Matches(y, reader->Lock(y))) << y;
        reader->Unlock(y);
    }
    // The number of fetches depends on which lines the nested collections dropped, so only the
    // lower bound is checked.
    EXPECT_GE(image->Calls(), 1);
}

// A fetcher that raises while writing leaves no half-written line behind.
TEST_P(CachedImageTest, FetcherThatRaisesLeavesNoHalfWrittenLine)
{
    const auto image = MakeImage(GetParam(), 40, 8, 4);
    auto reader = image->NewReader();
    image->WhileWriting() = [&](int32_t line) {
        if (line == 6) {
            throw std::runtime_error("source failed");
        }
    };
    // The fetcher's own exception reaches the caller with its type unchanged; it is not turned
    // into an internal error.
    EXPECT_THROW(reader->Lock(6), std::runtime_error);
    EXPECT_TRUE(reader->Locked().IsEmpty());
    // The lines written before the failure are complete and stay; the one being written goes.
    EXPECT_EQ(CachedLines(*image), (std::set<int32_t>{4, 5}));
    EXPECT_FALSE(image->AsImage()->IsWriterMarked());
    image->WhileWriting() = nullptr;
    for (int32_t y = 4; y < 8; ++y) {
        EXPECT_TRUE(image->Matches(y, reader->Lock(y))) << y;
        reader->Unlock(y);
    }
}

// A held line that a failing fetch was rewriting stays where the reader has it.
TEST(CachedImageFailure, HeldLineRewrittenByAFailingFetchStays)
{
    for (TImageColorType kind : {ICT_Gray, ICT_RGB}) {
        const auto image = MakeImage(kind, 40, 8, 4);
        auto reader = image->NewReader();
        const void* held = reader->Lock(1);
        image->FreeMemory(true);
        ASSERT_EQ(CachedLines(*image), (std::set<int32_t>{1}));
        image->WhileWriting() = [&](int32_t line) {
            if (line == 1) {
                throw std::runtime_error("source failed");
            }
        };
        EXPECT_THROW(reader->Lock(2), std::runtime_error);
        EXPECT_EQ(CachedLines(*image), (std::set<int32_t>{0, 1}));
        EXPECT_EQ(image->Peek(1), held);
        EXPECT_TRUE(image->Matches(1, held));
        reader->Unlock(1);
        EXPECT_TRUE(reader->Locked().IsEmpty());
    }
}

// --- Run-length writer --------------------------------------------------------------------------

class CScriptedRleFetcher final : public Image::IRLEImageFetcher {
public:
    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override { Script(y, writer); }
    // Has to be set before the first lock, since calling an empty std::function raises. It may be
    // replaced between fetches, as the bad line end test does.
    std::function<void(int32_t, Image::IRLEImageWriter&)> Script;
};

TEST(CachedRLEImage, LineWrittenTwiceKeepsItsFirstContent)
{
    const Vtrl::CPtr<CScriptedRleFetcher> fetcher(new CScriptedRleFetcher);
    fetcher->Script = [](int32_t y, Image::IRLEImageWriter& writer) {
        // One fetch writes the line twice, first as {2, 3} and then as {5, 6}. The second writing
        // must go through without an error and have no effect.
        for (int16_t start : {2, 5}) {
            // Asks for room for three words and uses two; EndLine is told where the content really
            // ends.
            CRleStroke* room = writer.BeginLine(y, 3);
            room[0] = CRleStroke{start, static_cast<int16_t>(start + 1)};
            room[1] = RleTerminator;
            writer.EndLine(y, room + 2);
            writer.UnlockLine(y);
        }
    };
    const Vtrl::CPtr<Image::CCachedRLEImage> image(new Image::CCachedRLEImage(10, 2, 300, fetcher));
    const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
    const CRleStroke* line = reader->LockLine(0);
    EXPECT_EQ(line[0], (CRleStroke{2, 3}));
    EXPECT_TRUE(IsRleTerminator(line[1]));
    reader->UnlockLine(0);
}

TEST(CachedRLEImage, BadLineEndsAreInternalErrors)
{
    struct CCase {
        const char* name;
        std::function<void(Image::IRLEImageWriter&)> write;
    };
    const CCase cases[] = {
        {"no word",
         [](Image::IRLEImageWriter& w) {
             CRleStroke* room = w.BeginLine(0);
             w.EndLine(0, room);
         }},
        {"no terminator",
         [](Image::IRLEImageWriter& w) {
             CRleStroke* room = w.BeginLine(0);
             room[0] = CRleStroke{1, 2};
             w.EndLine(0, room + 1);
         }},
        {"beyond the room",
         [](Image::IRLEImageWriter& w) {
             CRleStroke* room = w.BeginLine(0, 1);
             room[0] = CRleStroke{1, 2};
             room[1] = RleTerminator;
             w.EndLine(0, room + 2);
         }},
        {"another line",
         [](Image::IRLEImageWriter& w) {
             CRleStroke* room = w.BeginLine(0);
             room[0] = RleTerminator;
             w.EndLine(1, room + 1);
         }},
        {"zero words", [](Image::IRLEImageWriter& w) { w.BeginLine(0, 0); }},
        {"too many words", [](Image::IRLEImageWriter& w) { w.BeginLine(0, 7); }},
        {"line out of range", [](Image::IRLEImageWriter& w) { w.BeginLine(2); }},
        {"lock in place", [](Image::IRLEImageWriter& w) { w.LockLine(0); }},
    };
    for (const CCase& c : cases) {
        const Vtrl::CPtr<CScriptedRleFetcher> fetcher(new CScriptedRleFetcher);
        fetcher->Script = [&](int32_t, Image::IRLEImageWriter& writer) { c.write(writer); };
        // Width 10: at most six words a line.
        const Vtrl::CPtr<Image::CCachedRLEImage> image(new Image::CCachedRLEImage(10, 2, 300, fetcher));
        const Vtrl::CPtr<Image::IRLEImageReader> reader = Image::CreateRLEImageReader(image);
        EXPECT_THROW(reader->LockLine(0), Vtrl::CInternalError) << c.name;
        // A script that raises between BeginLine and EndLine leaves its line open. The image has
        // to abandon it, or the next fetch would meet an allocator still busy with the old line.
        EXPECT_FALSE(image->GetLineAllocator().IsLineOpen()) << c.name;
        // The image stays usable.
        fetcher->Script = [](int32_t y, Image::IRLEImageWriter& writer) {
            CRleStroke* room = writer.BeginLine(y);
            room[0] = RleTerminator;
            writer.EndLine(y, room + 1);
            writer.UnlockLine(y);
        };
        // A line of just the terminator is valid: it is a line without strokes.
        EXPECT_TRUE(IsRleTerminator(reader->LockLine(0)[0])) << c.name;
        reader->UnlockLine(0);
    }
}

// --- Randomised property test against a model ---------------------------------------------------

// The model of a gray or colour image: which lines are cached, the two windows, the counter.
struct CImageModel {
    std::set<int32_t> cached;
    std::set<int32_t> current;
    std::set<int32_t> previous;
    // Locks since the windows last aged by count or a full collection ran; an ordinary collection
    // does not reset it.
    int32_t accessCount = 0;
    int32_t calls = 0;
    int32_t band = 1;
    bool exact = true; // run-length lines go page by page: only the safety properties are checked
};

// One lock that has not been unlocked yet. A line locked three times has three entries, and each
// keeps the pointer its own lock returned, so that Check can see whether the line ever moved.
struct CHold {
    size_t image;
    size_t reader;
    int32_t y;
    const void* line;
};

// One image under test with its readers and its model. The readers are declared after the image,
// so they are destroyed before it.
struct CSlot {
    std::unique_ptr<CTestImage> image;
    std::vector<std::unique_ptr<CTestReader>> readers;
    std::vector<std::vector<int32_t>> holdCounts; // per reader and line
    CImageModel model;
};

// Drives four images with random operations and applies each operation to a simple model too.
// After every step Check compares the two, so a difference is reported at the step that caused it.
class CPropertyRun {
public:
    explicit CPropertyRun(uint32_t seed) : m_rng(seed) {}

    void Run(int steps)
    {
        const TImageColorType kinds[] = {ICT_Gray, ICT_Gray, ICT_RGB, ICT_RLE};
        for (TImageColorType kind : kinds) {
            // Replace works on an existing slot, so an empty one is added first.
            m_slots.emplace_back();
            Replace(m_slots.size() - 1, kind);
        }
        // Stops at the first failure, because once the model and the images disagree, later
        // messages say nothing new.
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            // Of 100 steps about 45 lock, 35 unlock, 8 collect, 6 change the limit, 4 replace a
            // reader and 2 replace an image. Locks outnumber unlocks, so held lines build up.
            const uint32_t choice = Next(100);
            if (choice < 45) {
                Lock();
            } else if (choice < 80) {
                Unlock();
            } else if (choice < 88) {
                const bool all = Next(4) == 0;
                GC::CollectGarbage(all);
                CollectModels(all);
            } else if (choice < 94) {
                SetLimit();
            } else if (choice < 98) {
                ReplaceReader();
            } else {
                const size_t slot = Next(static_cast<uint32_t>(m_slots.size()));
                // The kind is passed by value, which matters because Replace destroys the image it
                // was read from.
                Replace(slot, m_slots[slot].image->Kind);
            }
            Check(step);
        }
        m_holds.clear();
        // Images and readers are destroyed here with locks still outstanding, and the used memory
        // must drop to zero all the same.
        m_slots.clear();
        EXPECT_EQ(GC::GetUsedMemory(), 0);
        // The run reached what it is about: fetches that collect, and lines freed around held ones.
        EXPECT_GT(m_collectionsAfterFetch, 20);
        EXPECT_GT(m_linesFreed, 500);
    }

private:
    // Draws a number in 0..n-1, so n must not be zero. The order of draws decides the whole run:
    // an extra call anywhere changes every later step of a seed.
    uint32_t Next(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

    void Replace(size_t index, TImageColorType kind)
    {
        // The recorded pointers die with the image, so they must be forgotten before Check looks
        // at them again.
        DropHolds([&](const CHold& hold) { return hold.image == index; });
        CSlot& slot = m_slots[index];
        // Readers go before the image they read from.
        slot.readers.clear();
        slot.image.reset();
        // Gray and colour widths run from 9 to 68 and heights from 30 to 79, while the bands have
        // 1 to 6 lines, so the last band of an image is often a short one.
        const int32_t width = kind == ICT_RLE ? 40 : static_cast<int32_t>(9 + Next(60));
        const int32_t height = static_cast<int32_t>(30 + Next(50));
        slot.model = CImageModel{};
        slot.model.band = static_cast<int32_t>(1 + Next(6));
        slot.model.exact = kind != ICT_RLE;
        slot.image = MakeImage(kind, width, height, slot.model.band, m_rng());
        slot.holdCounts.clear();
        // Lock and ReplaceReader draw the reader with Next(3), so this number has to match theirs.
        for (int r = 0; r < 3; ++r) {
            slot.readers.push_back(slot.image->NewReader());
            slot.holdCounts.emplace_back(static_cast<size_t>(height), 0);
        }
    }

    void ReplaceReader()
    {
        const size_t index = Next(static_cast<uint32_t>(m_slots.size()));
        const size_t reader = Next(3);
        DropHolds([&](const CHold& hold) { return hold.image == index && hold.reader == reader; });
        CSlot& slot = m_slots[index];
        slot.readers[reader] = slot.image->NewReader();
        // The old reader may have been destroyed with locks still counted. Those locks end with
        // it, so the model starts the new reader from zero, while the windows and the cached lines
        // stay as they were.
        std::fill(slot.holdCounts[reader].begin(), slot.holdCounts[reader].end(), 0);
    }

    // Removes only the records and unlocks nothing; the callers destroy the reader that owned the
    // locks.
    template <class Pred> void DropHolds(Pred pred)
    {
        m_holds.erase(std::remove_if(m_holds.begin(), m_holds.end(), pred), m_holds.end());
    }

    void Lock()
    {
        const size_t index = Next(static_cast<uint32_t>(m_slots.size()));
        CSlot& slot = m_slots[index];
        const size_t reader = Next(3);
        // Mostly near a line already held, as a filter window moves: repeats and neighbours.
        int32_t y = static_cast<int32_t>(Next(static_cast<uint32_t>(slot.image->Height)));
        if (!m_holds.empty() && Next(2) == 0) {
            const CHold& near = m_holds[Next(static_cast<uint32_t>(m_holds.size()))];
            if (near.image == index) {
                y = std::clamp(near.y + static_cast<int32_t>(Next(3)) - 1, 0, slot.image->Height - 1);
            }
        }
        CImageModel& model = slot.model;
        const int32_t callsBefore = slot.image->Calls();
        // The real lock comes first, since whether it fetched and whether a collection followed
        // can only be read off afterwards.
        const void* line = slot.readers[reader]->Lock(y);
        const bool fetched = slot.image->Calls() > callsBefore;
        ++slot.holdCounts[reader][static_cast<size_t>(y)];
        m_holds.push_back(CHold{index, reader, y, line});
        EXPECT_TRUE(slot.image->Matches(y, line)) << "line " << y;
        // The model of the request.
        model.current.insert(y);
        ++model.accessCount;
        if (model.exact) {
            EXPECT_EQ(fetched, model.cached.count(y) == 0) << "line " << y;
            if (fetched) {
                ++model.calls;
                const int32_t first = y / model.band * model.band;
                for (int32_t i = first; i < std::min(slot.image->Height, first + model.band); ++i) {
                    model.cached.insert(i);
                    // A line written by a fetch enters the current window like a requested one,
                    // which keeps the rest of the band from being freed by the very next
                    // collection.
                    model.current.insert(i);
                }
            }
        } else {
            model.calls = slot.image->Calls();
        }
        // The collection check after a fetch can free lines of every image, so all the models are
        // collected. The new hold and the band must be in the model by now, or it would drop lines
        // the image keeps.
        if (fetched && slot.image->CollectionFollows()) {
            ++m_collectionsAfterFetch;
            CollectModels(false);
        }
        // Comes last, as in the image. If a collection has just run in the same lock, the current
        // window is already empty, so this leaves both windows empty.
        if (model.accessCount > 256) {
            model.previous = model.current;
            model.current.clear();
            model.accessCount = 0;
        }
    }

    void Unlock()
    {
        if (m_holds.empty()) {
            return;
        }
        // Picks any hold and not the latest, so locks are released in an order unrelated to the
        // one they were taken in.
        const size_t pick = Next(static_cast<uint32_t>(m_holds.size()));
        const CHold hold = m_holds[pick];
        m_holds.erase(m_holds.begin() + static_cast<std::ptrdiff_t>(pick));
        CSlot& slot = m_slots[hold.image];
        slot.readers[hold.reader]->Unlock(hold.y);
        --slot.holdCounts[hold.reader][static_cast<size_t>(hold.y)];
    }

    void SetLimit()
    {
        int64_t total = 0;
        for (const CSlot& slot : m_slots) {
            total += slot.image->CountedBytes();
        }
        // Lies between 0 and 1999 bytes above what is counted now, so some limits force a
        // collection at once and others let later fetches trigger one.
        const int64_t limit = static_cast<int64_t>(Next(static_cast<uint32_t>(total + 2000)));
        // Read before the new limit is set, because setting it may already free lines.
        const int64_t used = GC::GetUsedMemory();
        GC::SetMemoryLimit(limit);
        if (used > limit && used > 0) {
            CollectModels(false);
        }
    }

    // FreeMemory(all) on every model, as a collection does on every image.
    void CollectModels(bool all)
    {
        for (CSlot& slot : m_slots) {
            CImageModel& model = slot.model;
            // Clearing the windows before choosing what to keep leaves the locks as the only
            // protection in a full collection.
            if (all) {
                model.current.clear();
                model.previous.clear();
                model.accessCount = 0;
            }
            std::set<int32_t> kept;
            for (int32_t y : model.cached) {
                bool held = model.current.count(y) || model.previous.count(y);
                for (const auto& counts : slot.holdCounts) {
                    held = held || counts[static_cast<size_t>(y)] > 0;
                }
                if (held) {
                    kept.insert(y);
                }
            }
            // Run-length models never record cached lines, so this counts only gray and colour
            // lines.
            m_linesFreed += static_cast<int64_t>(model.cached.size() - kept.size());
            model.cached = kept;
            // The windows move only after the choice above, so a line seen only in the previous
            // window survives this collection and not the next, unless it is used or held.
            model.previous = model.current;
            model.current.clear();
        }
    }

    // A failed ASSERT leaves only this method; the loop in Run then stops because it asks for
    // failures before each step.
    void Check(int step)
    {
        int64_t total = 0;
        for (const CSlot& slot : m_slots) {
            total += slot.image->CountedBytes();
            if (slot.model.exact) {
                ASSERT_EQ(CachedLines(*slot.image), slot.model.cached) << "step " << step;
                ASSERT_EQ(slot.image->Calls(), slot.model.calls) << "step " << step;
                ASSERT_EQ(Elements(slot.image->CurrentWindow()), slot.model.current) << "step " << step;
                ASSERT_EQ(Elements(slot.image->PreviousWindow()), slot.model.previous) << "step " << step;
            }
            // The access count is compared for run-length images too, since it depends on locks
            // and not on how lines are freed.
            ASSERT_EQ(slot.image->AccessCount(), slot.model.accessCount) << "step " << step;
            for (size_t r = 0; r < slot.readers.size(); ++r) {
                for (int32_t y = 0; y < slot.image->Height; ++y) {
                    // The reader's set says only whether a line is held, while the model keeps the
                    // number of locks, so the number is reduced to greater than zero.
                    ASSERT_EQ(slot.readers[r]->Locked().Has(y), slot.holdCounts[r][static_cast<size_t>(y)] > 0);
                }
            }
        }
        // The collector's total must equal the sum over the images after each step; a line freed
        // or added without being counted would show here.
        ASSERT_EQ(GC::GetUsedMemory(), total) << "step " << step;
        // A held line is never freed: still in the table at the same place, with its content.
        for (const CHold& hold : m_holds) {
            const CTestImage& image = *m_slots[hold.image].image;
            ASSERT_EQ(image.Peek(hold.y), hold.line) << "step " << step;
            ASSERT_TRUE(image.Matches(hold.y, hold.line)) << "step " << step;
        }
    }

    std::mt19937 m_rng;
    int32_t m_collectionsAfterFetch = 0;
    int64_t m_linesFreed = 0;
    std::vector<CSlot> m_slots;
    std::vector<CHold> m_holds;
};

TEST(CachedImageProperty, RandomLocksCollectionsAndLimitsAgreeWithTheModel)
{
    // This test does not use the fixture, so it sets the limit and checks for an empty start
    // itself.
    GC::SetMemoryLimit(LoadLimit());
    ASSERT_EQ(GC::GetUsedMemory(), 0);
    for (uint32_t seed : {1u, 2u, 3u, 20240611u}) {
        SCOPED_TRACE(seed);
        // The run is a temporary object and is destroyed at the end of this statement, before the
        // count of registered consumers is checked.
        CPropertyRun(seed).Run(4000);
        EXPECT_EQ(GC::RegisteredMemoryConsumerCount(), 0);
    }
    // The run leaves behind the last random limit it set, which could be close to zero and make
    // later tests collect after their fetches.
    GC::SetMemoryLimit(LoadLimit());
}

} // namespace
