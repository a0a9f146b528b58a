// Sequential pages: decoded once when read in order, at most twice in any order under any memory
// budget, with the decoder's errors passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

#include "Image/garbagecollector.h"
#include "common/sequentialpage.h"
#include "formattesting.h"

namespace {

using FormatTest::CDense;

// Counts how often a sequential page starts a decoder and how many rows it takes from it. NewPage
// wraps a dense page in a decoder that only moves forward, ReadInOrder reads the page line by line
// in a given order, and the tests compare both the pixels and the counts. A tiny memory limit and
// a forced collection after each line press the page to give up what it holds. The dense page and
// the counts are held by reference, so they must outlive the page.
struct CCounts {
    int Decoders = 0;
    int64_t Rows = 0;
};

// Gives the rows of a dense page, counting what it does; fails at row `failAt` when it is >= 0.
class CDenseDecoder final : public Formats::CRowDecoder {
public:
    // The default failAt of -1 never equals m_y, which starts at 0 and only grows, so such a
    // decoder does not fail.
    CDenseDecoder(const CDense& page, CCounts& counts, int32_t failAt)
        : m_page(page), m_counts(counts), m_failAt(failAt)
    {
    }
    void ReadRow(uint8_t* out) override
    {
        // Tested before the row is copied or counted, and m_y stays put, so this decoder fails
        // again at the same row if it is called again.
        if (m_y == m_failAt) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"damaged row");
        }
        const size_t bytes = size_t(m_page.Width) * size_t(m_page.BytesPerPixel());
        // Rows come strictly top to bottom with no way back; an earlier row needs a new decoder.
        // There is no bound check, so at most Height rows may be asked for.
        std::memcpy(out, m_page.Row(m_y++), bytes);
        ++m_counts.Rows;
    }

private:
    const CDense& m_page;
    CCounts& m_counts;
    int32_t m_failAt;
    int32_t m_y = 0;
};

// Passes one ready decoder and the factory for further ones. The first comes from the same lambda,
// so Decoders is already 1 before any line is read, and each restart adds one.
Vtrl::CPtr<Image::IImage> NewPage(const CDense& dense, CCounts& counts, int32_t failAt = -1)
{
    auto make = [&dense, &counts, failAt]() -> std::unique_ptr<Formats::CRowDecoder> {
        ++counts.Decoders;
        return std::make_unique<CDenseDecoder>(dense, counts, failAt);
    };
    return Formats::NewSequentialPage(
        dense.Type, FormatTest::Services()->CreateImageInfo(dense.Width, dense.Height, 0, 0, nullptr, nullptr), make(),
        make);
}

// Returns what the reader gave, each line at its own row whatever the order. Rows missing from
// `order` keep the state NewDense gave them, so a comparison with the whole page needs an order
// that names every row.
CDense ReadInOrder(const Vtrl::CPtr<Image::IImage>& image, const std::vector<int32_t>& order, bool collect)
{
    const auto info = image->GetImageInfo();
    CDense dense = FormatTest::NewDense(image->GetColorType(), info->GetWidth(), info->GetHeight());
    const size_t bytes = size_t(dense.Width) * size_t(dense.BytesPerPixel());
    Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    for (int32_t y : order) {
        // Gray and colour readers lock lines of different element types, so both are brought to
        // bytes here. Any type but ICT_Gray is cast to the colour reader.
        const uint8_t* line = image->GetColorType() == Image::ICT_Gray
                                  ? Vtrl::CheckedCast<Image::IGrayImageReader>(reader.Get())->LockLine(y)
                                  : reinterpret_cast<const uint8_t*>(
                                        Vtrl::CheckedCast<Image::IRGBImageReader>(reader.Get())->LockLine(y));
        // Copied while the line is locked: the collection below may release the memory behind it
        // once it is unlocked.
        std::memcpy(dense.Row(y), line, bytes);
        reader->UnlockLine(y);
        if (collect) {
            GarbageCollector::CollectGarbage(true);
        }
    }
    return dense;
}

// Keeps the memory limit tiny while it lives.
class CTinyBudget {
public:
    // The limit is shared by the whole process, so the former value is kept and put back by the
    // destructor, also when a failed assertion or an exception leaves the test early.
    CTinyBudget() : m_limit(GarbageCollector::GetMemoryLimit()) { GarbageCollector::SetMemoryLimit(16 * 1024); }
    ~CTinyBudget() { GarbageCollector::SetMemoryLimit(m_limit); }

private:
    int64_t m_limit;
};

TEST(SequentialPage, InOrderIsOneDecoding)
{
    for (Image::TImageColorType type : {Image::ICT_Gray, Image::ICT_RGB}) {
        // Even the gray page, 700 x 500 = 350000 bytes, is far larger than the limit of 16384
        // bytes.
        const CDense dense = FormatTest::PatternPage(type, 700, 500, 4);
        CCounts counts;
        std::vector<int32_t> order(size_t(dense.Height));
        std::iota(order.begin(), order.end(), 0);
        CTinyBudget budget;
        EXPECT_EQ(ReadInOrder(NewPage(dense, counts), order, true), dense);
        EXPECT_EQ(counts.Decoders, 1);
        EXPECT_EQ(counts.Rows, dense.Height);
    }
}

TEST(SequentialPage, AnyOrderUnderATinyBudgetIsAtMostTwoDecodings)
{
    const CDense dense = FormatTest::PatternPage(Image::ICT_Gray, 300, 700, 5);
    std::vector<int32_t> backwards(size_t(dense.Height));
    // Filling from the reverse end gives 699, 698, down to 0, the worst order for a forward
    // decoder.
    std::iota(backwards.rbegin(), backwards.rend(), 0);
    std::vector<int32_t> shuffled = backwards;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(8));
    for (const auto* order : {&backwards, &shuffled}) {
        CCounts counts;
        CTinyBudget budget;
        const Vtrl::CPtr<Image::IImage> page = NewPage(dense, counts);
        EXPECT_EQ(ReadInOrder(page, *order, true), dense);
        // The second pass uses the same page and counts, so the limit of two decodings, 1400 rows,
        // covers both passes together.
        EXPECT_EQ(ReadInOrder(page, *order, true), dense);
        EXPECT_LE(counts.Decoders, 2);
        EXPECT_LE(counts.Rows, 2 * int64_t{dense.Height});
    }
}

TEST(SequentialPage, TheDecodersErrorsReachTheReader)
{
    const CDense dense = FormatTest::PatternPage(Image::ICT_RGB, 50, 3000, 6);
    CCounts counts;
    const Vtrl::CPtr<Image::IImage> page = NewPage(dense, counts, 2500);
    Vtrl::CPtr<Image::IRGBImageReader> reader =
        Vtrl::CPtr<Image::IRGBImageReader>(Vtrl::CheckedCast<Image::IRGBImageReader>(page->CreateReader().Get()));
    // Row 2600 lies behind the damaged row 2500, so it cannot be reached. The second attempt must
    // raise the error too, not hand out an undecoded line.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FormatTest::ExpectCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, [&] { reader->LockLine(2600); });
    }
    // A row above the damage must still be readable after the failures; 150 bytes are 50 pixels of
    // three.
    EXPECT_EQ(std::memcmp(reader->LockLine(10), dense.Row(10), 150), 0);
    reader->UnlockLine(10);
}

} // namespace
