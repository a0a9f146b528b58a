// Cached images worked on by several threads at once, each thread on images of its own, under a memory
// limit so tight that nearly every fetch collects.
//
// A collection started by one thread visits the images of every thread. It must never free a line that
// another thread holds (locked through a reader) or is fetching, and must not race with that image's own
// line allocator. Each thread checks every line it holds, on every step, against the content its image
// must have; a line freed under it and handed to another image shows another content (and is a
// use-after-free under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Image/garbagecollector.h"
#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/module.h"
#include "imagemodel/cache/cachedrasterimage.h"
#include "imagemodel/cache/cachedrleimage.h"
#include "imagemodel/cache/linereclaim.h"
#include "startup/module.h"

namespace {

namespace GC = GarbageCollector;
using Image::CRleStroke;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::ImageKindTraits;
using Image::TImageColorType;

constexpr int64_t TinyLimit = int64_t{256} << 10;

template <TImageColorType K>
using CachedImageOf = std::conditional_t<K == ICT_RLE, Image::CCachedRLEImage, Image::CCachedRasterImage<K>>;

// --- Line contents ------------------------------------------------------------------------------

// Gray and colour byte x of line y of the image of `seed`.
uint8_t ByteOf(uint32_t seed, int32_t y, int32_t x)
{
    return static_cast<uint8_t>(seed * 31u + static_cast<uint32_t>(y) * 7u + static_cast<uint32_t>(x) * 3u);
}

// Run-length line y of the image of `seed` (width at least 1600): 100 to 199 strokes, so that a page
// holds a few dozen lines and collections give pages back.
std::vector<CRleStroke> StrokesOf(uint32_t seed, int32_t width, int32_t y)
{
    std::vector<CRleStroke> words;
    const int32_t count = 100 + static_cast<int32_t>((seed + static_cast<uint32_t>(y)) % 100);
    const int32_t step = width / count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t start = i * step + static_cast<int32_t>((seed * 7u + static_cast<uint32_t>(y)) % 3);
        words.push_back(CRleStroke{static_cast<int16_t>(start), static_cast<int16_t>(start + 1 + y % 4)});
    }
    words.push_back(RleTerminator);
    return words;
}

int32_t LineBytes(TImageColorType kind, int32_t width)
{
    return kind == ICT_RGB ? 3 * width : width;
}

// Whether `line` is line y of the image of `seed`, or of its inversion (gray and colour: every byte
// 255 - b; run-length lines stay as they are). With `sample` >= 0 only 16 bytes or 4 words from a
// place that `sample` picks are compared: any line of another image, or a freed slot written again,
// differs there too.
bool IsLineOf(TImageColorType kind, int32_t width, uint32_t seed, int32_t y, bool inverted, const void* line,
              int32_t sample = -1)
{
    if (kind == ICT_RLE) {
        const std::vector<CRleStroke> words = StrokesOf(seed, width, y);
        const size_t count = words.size();
        const size_t first = sample < 0 ? 0 : static_cast<size_t>(sample) % (count - 3);
        const size_t compared = sample < 0 ? count : 4;
        return std::memcmp(static_cast<const CRleStroke*>(line) + first, words.data() + first,
                           compared * sizeof(CRleStroke)) == 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(line);
    const int32_t count = LineBytes(kind, width);
    const int32_t first = sample < 0 ? 0 : sample % (count - 15);
    const int32_t last = sample < 0 ? count : first + 16;
    for (int32_t x = first; x < last; ++x) {
        const uint8_t expected = ByteOf(seed, y, x);
        if (bytes[x] != (inverted ? static_cast<uint8_t>(255 - expected) : expected)) {
            return false;
        }
    }
    return true;
}

// --- Fetchers -----------------------------------------------------------------------------------

// Writes the band of four lines that holds the requested line, from the seed.
template <TImageColorType K> class CSeededFetcher final : public ImageKindTraits<K>::Fetcher {
public:
    using Writer = typename ImageKindTraits<K>::Writer;

    CSeededFetcher(int32_t width, int32_t height, uint32_t seed) : m_width(width), m_height(height), m_seed(seed) {}

    void FetchLines(int32_t y, Writer& writer) override
    {
        ++Calls;
        const int32_t first = y / 4 * 4;
        for (int32_t i = first; i < std::min(m_height, first + 4); ++i) {
            if constexpr (K == ICT_RLE) {
                const std::vector<CRleStroke> words = StrokesOf(m_seed, m_width, i);
                CRleStroke* room = writer.BeginLine(i, static_cast<int32_t>(words.size()));
                std::memcpy(room, words.data(), words.size() * sizeof(CRleStroke));
                writer.EndLine(i, room + words.size());
            } else {
                auto* bytes = reinterpret_cast<uint8_t*>(writer.LockLine(i));
                for (int32_t x = 0; x < LineBytes(K, m_width); ++x) {
                    bytes[x] = ByteOf(m_seed, i, x);
                }
            }
            writer.UnlockLine(i);
        }
    }

    int64_t Calls = 0;

private:
    int32_t m_width;
    int32_t m_height;
    uint32_t m_seed;
};

// The second link of a chain: line y is line y of a source image of the same thread, read through a
// reader of it (inverted for gray and colour). It locks the source lines of its band of four before
// it writes any, so source lines stay held while the nested fetches collect.
template <TImageColorType K> class CChainedFetcher final : public ImageKindTraits<K>::Fetcher {
public:
    using Writer = typename ImageKindTraits<K>::Writer;
    using Reader = typename ImageKindTraits<K>::Reader;
    using Item = typename ImageKindTraits<K>::Item;

    CChainedFetcher(const Vtrl::CPtr<Image::IImage>& source, int32_t width, int32_t height)
        : m_reader(dynamic_cast<Reader*>(source->CreateReader().Get())), m_width(width), m_height(height)
    {
    }

    void FetchLines(int32_t y, Writer& writer) override
    {
        const int32_t first = y / 4 * 4;
        const int32_t last = std::min(m_height, first + 4);
        const Item* source[4] = {};
        for (int32_t i = first; i < last; ++i) {
            source[i - first] = m_reader->LockLine(i);
        }
        for (int32_t i = first; i < last; ++i) {
            const Item* from = source[i - first];
            if constexpr (K == ICT_RLE) {
                int32_t words = 1;
                while (!IsRleTerminator(from[words - 1])) {
                    ++words;
                }
                CRleStroke* room = writer.BeginLine(i, words);
                std::memcpy(room, from, static_cast<size_t>(words) * sizeof(CRleStroke));
                writer.EndLine(i, room + words);
            } else {
                const auto* bytes = reinterpret_cast<const uint8_t*>(from);
                auto* to = reinterpret_cast<uint8_t*>(writer.LockLine(i));
                for (int32_t x = 0; x < LineBytes(K, m_width); ++x) {
                    to[x] = static_cast<uint8_t>(255 - bytes[x]);
                }
            }
            writer.UnlockLine(i);
        }
        for (int32_t i = first; i < last; ++i) {
            m_reader->UnlockLine(i);
        }
    }

private:
    Vtrl::CPtr<Reader> m_reader;
    int32_t m_width;
    int32_t m_height;
};

// --- One thread's work --------------------------------------------------------------------------

struct CThreadResult {
    int64_t locks = 0;
    int64_t fetches = 0;
    int64_t wrongLines = 0;
    std::string error;
};

struct CThreadHold {
    int32_t y;
    const void* line;
};

// Random locks on an image of its own (the second link of a chain when `chained`), holding up to four
// lines: a line checked whole when it is locked, and every held line sampled after every step.
template <TImageColorType K> void WorkOnOwnImages(uint32_t seed, bool chained, int32_t steps, CThreadResult& result)
{
    constexpr int32_t Width = 2000;
    constexpr int32_t Height = 2000;
    try {
        const Vtrl::CPtr<CSeededFetcher<K>> fetcher(new CSeededFetcher<K>(Width, Height, seed));
        const Vtrl::CPtr<Image::IImage> source(new CachedImageOf<K>(Width, Height, 300, fetcher));
        Vtrl::CPtr<Image::IImage> image = source;
        if (chained) {
            image = new CachedImageOf<K>(Width, Height, 300, new CChainedFetcher<K>(source, Width, Height));
        }
        using Reader = typename ImageKindTraits<K>::Reader;
        const Vtrl::CPtr<Reader> reader(dynamic_cast<Reader*>(image->CreateReader().Get()));
        std::mt19937 random(seed);
        std::vector<CThreadHold> holds;
        for (int32_t step = 0; step < steps; ++step) {
            if (holds.size() == 4 || (!holds.empty() && random() % 2 == 0)) {
                const size_t pick = random() % holds.size();
                reader->UnlockLine(holds[pick].y);
                holds.erase(holds.begin() + static_cast<std::ptrdiff_t>(pick));
            } else {
                // Mostly near the lines held, as a filter window moves; now and then anywhere.
                int32_t y = static_cast<int32_t>(random() % Height);
                if (!holds.empty() && random() % 4 != 0) {
                    y = std::clamp(holds.back().y + static_cast<int32_t>(random() % 9) - 4, 0, Height - 1);
                }
                holds.push_back(CThreadHold{y, reader->LockLine(y)});
                ++result.locks;
                if (!IsLineOf(K, Width, seed, y, chained, holds.back().line)) {
                    ++result.wrongLines;
                }
            }
            for (const CThreadHold& hold : holds) {
                if (!IsLineOf(K, Width, seed, hold.y, chained, hold.line, step)) {
                    ++result.wrongLines;
                }
            }
        }
        for (const CThreadHold& hold : holds) {
            reader->UnlockLine(hold.y);
        }
        result.fetches = fetcher->Calls;
    } catch (const std::exception& error) {
        result.error = error.what();
    }
}

void WorkOnOwnImages(TImageColorType kind, uint32_t seed, bool chained, int32_t steps, CThreadResult& result)
{
    switch (kind) {
    case ICT_Gray:
        WorkOnOwnImages<ICT_Gray>(seed, chained, steps, result);
        break;
    case ICT_RGB:
        WorkOnOwnImages<ICT_RGB>(seed, chained, steps, result);
        break;
    case ICT_RLE:
        WorkOnOwnImages<ICT_RLE>(seed, chained, steps, result);
        break;
    }
}

class CachedImageThreads : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        Vtrl::InitializeModules();
        ASSERT_TRUE(Image::ModuleHeapManager().IsCreated());
        m_limitBefore = GC::GetMemoryLimit();
        ASSERT_EQ(GC::GetUsedMemory(), 0);
        GC::SetMemoryLimit(TinyLimit);
    }
    void TearDown() override
    {
        EXPECT_EQ(GC::GetUsedMemory(), 0);
        EXPECT_EQ(GC::RegisteredMemoryConsumerCount(), 0);
        GC::SetMemoryLimit(m_limitBefore);
    }

    int64_t m_limitBefore = 0;
};

INSTANTIATE_TEST_SUITE_P(Threads, CachedImageThreads, ::testing::Values(2, 4, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// Threads of the three colour types, half of them on chains (an image fetching from another image
// of the same thread), collect after their own fetches; one more thread sets the limit and collects
// all the while, as a host does.
void RunThreadsOnTheirOwnImages(int threads)
{
    const TImageColorType kinds[] = {ICT_Gray, ICT_RLE, ICT_RGB};
    std::vector<CThreadResult> results(static_cast<size_t>(threads));
    std::atomic<int> running{threads};
    int64_t hostCollections = 0;
    {
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                WorkOnOwnImages(kinds[i % 3], 1000u + static_cast<uint32_t>(i), i % 2 == 1, 20000,
                                results[static_cast<size_t>(i)]);
                --running;
            });
        }
        std::thread host([&] {
            while (running.load() > 0) {
                if (++hostCollections % 8 == 0) {
                    GC::CollectGarbage(true);
                } else {
                    GC::SetMemoryLimit(TinyLimit);
                }
                std::this_thread::yield();
            }
        });
        for (std::thread& worker : workers) {
            worker.join();
        }
        host.join();
    }
    int64_t fetches = 0;
    for (int i = 0; i < threads; ++i) {
        const CThreadResult& result = results[static_cast<size_t>(i)];
        EXPECT_EQ(result.error, "") << "thread " << i;
        EXPECT_EQ(result.wrongLines, 0) << "thread " << i;
        EXPECT_GT(result.locks, 5000) << "thread " << i;
        fetches += result.fetches;
    }
    // The run reached what it is about: lines went and were fetched again (an image has 500 bands).
    EXPECT_GT(fetches, 1000 * threads);
    EXPECT_GT(hostCollections, 0);
}

// The fault: one thread's collection freed lines that another thread held or was fetching (a wrong
// line, an internal error after the fetch, a slot freed twice).
TEST_P(CachedImageThreads, CollectionOfOneThreadFreesNoLineOfAnother)
{
    RunThreadsOnTheirOwnImages(GetParam());
}

// The same where the system has no process barrier: readers fence themselves.
TEST_P(CachedImageThreads, CollectionOfOneThreadFreesNoLineOfAnotherWhenReadersFence)
{
    Image::SetLineReadersFenceForTests(true);
    EXPECT_FALSE(Image::LineCollectionUsesProcessBarrier());
    RunThreadsOnTheirOwnImages(GetParam());
    Image::SetLineReadersFenceForTests(false);
}

// The fault at one exact moment: a thread collects (all = true) while another thread's fetch is half
// way through its band. The collection must neither wait for the fetch (the fetching thread may
// itself be waiting, as here) nor touch that image: the lines the fetch has written so far stay.
TEST(CachedImageThreadsAtOneMoment, CollectionLeavesAnImageThatAnotherThreadFetches)
{
    Vtrl::InitializeModules();
    struct CPausingFetcher final : Image::IGrayImageFetcher {
        void FetchLines(int32_t, Image::IGrayImageWriter& writer) override
        {
            for (int32_t i = 0; i < 8; ++i) {
                std::memset(writer.LockLine(i), i, 40);
                writer.UnlockLine(i);
                if (i == 3) {
                    std::unique_lock lock(mutex);
                    halfWay = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return resume; });
                }
            }
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool halfWay = false;
        bool resume = false;
    };
    const Vtrl::CPtr<CPausingFetcher> fetcher(new CPausingFetcher);
    const Vtrl::CPtr<Image::CCachedGrayImage> image(new Image::CCachedGrayImage(40, 8, 300, fetcher));
    std::thread fetching([&] {
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        const Image::CGrayColor* line = reader->LockLine(5);
        EXPECT_EQ(line[39], 5);
        reader->UnlockLine(5);
    });
    {
        std::unique_lock lock(fetcher->mutex);
        fetcher->changed.wait(lock, [&] { return fetcher->halfWay; });
    }
    GC::CollectGarbage(true);
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_TRUE(image->IsLineCached(y)) << y;
    }
    {
        std::lock_guard lock(fetcher->mutex);
        fetcher->resume = true;
    }
    fetcher->changed.notify_all();
    fetching.join();
    for (int32_t y = 0; y < 8; ++y) {
        EXPECT_TRUE(image->IsLineCached(y)) << y;
    }
    GC::CollectGarbage(true);
    EXPECT_FALSE(image->IsLineCached(0));
}

} // namespace
