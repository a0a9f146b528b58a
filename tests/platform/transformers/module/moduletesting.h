// Helpers of the module tests: the module loaded by path as a host loads it, regions, chains,
// and result images read back into dense images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "streamfile.h"
#include "testimages.h"
#include "transformertesting.h"
#include "transforms/converters/compoundconverter.h"

namespace TransformerTesting {

inline void LoadTransformerModule()
{
    static const Vtrl::ModuleHandle handle = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
    ASSERT_NE(handle, nullptr);
}

// Every test of the module loads it first.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { LoadTransformerModule(); }
};

inline Vtrl::CPtr<Image::IRegion> MakeRegion(const std::vector<Vtrl::CRect>& rects)
{
    Vtrl::CPtr<Image::IRegion> region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    Vtrl::CArray<Vtrl::CRect> list;
    for (const Vtrl::CRect& r : rects) {
        list.Add(r);
    }
    region->SetRects(list);
    return region;
}

inline Vtrl::CPtr<Image::ICompoundCoordinatesConverter> MakeChain()
{
    return Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
}

// The converters of a chain made by MakeChain.
inline int ChainCount(const Vtrl::CPtr<Image::ICompoundCoordinatesConverter>& chain)
{
    return Vtrl::CheckedCast<Image::CCompoundCoordinatesConverter>(chain.Get())->GetCount();
}
inline Vtrl::CUnicodeString ChainClass(const Vtrl::CPtr<Image::ICompoundCoordinatesConverter>& chain, int index)
{
    return Vtrl::GetObjectClassName(Vtrl::CheckedCast<Image::CCompoundCoordinatesConverter>(chain.Get())->GetAt(index));
}

// Reads every line of an image through its reader, in the order, into a dense image (black and
// white as bytes 1 and 0).
inline CDense ReadImage(const Vtrl::CPtr<Image::IImage>& image, TOrder order = TOrder::TopDown, uint32_t seed = 1)
{
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int width = info->GetWidth();
    const int height = info->GetHeight();
    const Image::TImageColorType kind = image->GetColorType();
    CDense out(width, height, kind == Image::ICT_RGB ? 3 : 1);
    std::vector<int32_t> lines(static_cast<size_t>(height));
    std::iota(lines.begin(), lines.end(), 0);
    if (order == TOrder::BottomUp) {
        std::reverse(lines.begin(), lines.end());
    } else if (order == TOrder::Random) {
        std::mt19937 random(seed);
        std::shuffle(lines.begin(), lines.end(), random);
    }
    switch (kind) {
    case Image::ICT_Gray: {
        const auto reader = Image::CreateGrayImageReader(image);
        for (const int32_t y : lines) {
            std::copy_n(reader->LockLine(y), width, out.Row(y));
            reader->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_RGB: {
        const auto reader = Image::CreateRGBImageReader(image);
        for (const int32_t y : lines) {
            std::copy_n(reinterpret_cast<const uint8_t*>(reader->LockLine(y)), 3 * width, out.Row(y));
            reader->UnlockLine(y);
        }
        break;
    }
    case Image::ICT_RLE: {
        const auto reader = Image::CreateRLEImageReader(image);
        for (const int32_t y : lines) {
            const std::vector<uint8_t> row = ToDense(reader->LockLine(y), width);
            reader->UnlockLine(y);
            std::copy(row.begin(), row.end(), out.Row(y));
        }
        break;
    }
    }
    return out;
}

// A fill colour and white, as the module's tests paint them.
inline const Image::CColorDescription Fill{10, 20, 30, 200, 0, 0x1E140A};
inline const Image::CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};

// --- Parameters -------------------------------------------------------------------------------------

template <class I> Vtrl::CPtr<I> Params(const char16_t* name)
{
    return Vtrl::CreateObject<I>(name);
}

// The object stored and loaded into a fresh object of its class.
template <class I> Vtrl::CPtr<I> RoundTrip(const Vtrl::CPtr<I>& object, const char16_t* name)
{
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(*object);
    Vtrl::CPtr<I> loaded = Params<I>(name);
    EXPECT_EQ(TestSupport::LoadBytes(*loaded, bytes, u"params"), int64_t(bytes.size()));
    EXPECT_EQ(TestSupport::StoredBytes(*loaded), bytes);
    return loaded;
}

// Loading `bytes` into a fresh object raises the named archive error.
template <class I> void ExpectDamaged(const char16_t* name, const std::vector<uint8_t>& bytes)
{
    Vtrl::CPtr<I> object = Params<I>(name);
    try {
        TestSupport::LoadBytes(*object, bytes, u"damaged");
        ADD_FAILURE() << "a damaged archive loaded";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_ARCHIVE) || error.Is(Vtrl::ERR_BAD_ARCHIVE_VERSION) ||
                    error.Is(Vtrl::ERR_END_OF_ARCHIVE))
            << error.what();
    }
}

} // namespace TransformerTesting
