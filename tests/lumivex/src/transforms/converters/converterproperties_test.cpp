// Properties every pixel-exact converter has: points go there and back, and a region converts as
// the set of its converted pixels (the dense model).
#include <gtest/gtest.h>

#include <cmath>

#include "convertertesting.h"

namespace {

using namespace ConverterTest;

TEST(ConverterProperties, IntegerAndDoublePointsRoundTripExactly)
{
    std::mt19937 random(41);
    for (const CNamedConverter& entry : PixelExactConverters()) {
        SCOPED_TRACE(entry.name);
        const ICoordinatesConverter& converter = *entry.converter;
        for (const Vtrl::CPoint& p : SamplePoints(random, 300, -100, 100)) {
            Vtrl::CPoint q = p;
            converter.ConvertPoint(q, false);
            converter.ConvertPointBack(q, false);
            EXPECT_EQ(q, p);
            q = p;
            converter.ConvertPointBack(q, false);
            converter.ConvertPoint(q, false);
            EXPECT_EQ(q, p);
        }
        for (const CFPoint& p : SampleFPoints(random, 300, -100, 100)) {
            CFPoint q = p;
            converter.ConvertPoint(q, false);
            converter.ConvertPointBack(q, false);
            EXPECT_NEAR(q.x, p.x, 1e-12);
            EXPECT_NEAR(q.y, p.y, 1e-12);
        }
        // Inside the images clipping changes nothing on the way there and back.
        const Vtrl::CSize size = converter.GetSourceSize();
        for (int i = 0; i < 100; ++i) {
            const Vtrl::CPoint p(std::uniform_int_distribution<int>(0, size.cx - 1)(random),
                                 std::uniform_int_distribution<int>(0, size.cy - 1)(random));
            Vtrl::CPoint q = p;
            converter.ConvertPoint(q, true);
            const Vtrl::CSize target = converter.GetTargetSize();
            EXPECT_TRUE(q.x >= 0 && q.x < target.cx && q.y >= 0 && q.y < target.cy) << p;
        }
    }
}

// The integer point map is one to one, so the converted region is exactly the set of the converted
// pixels; with clipping, of the pixels inside the source whose images lie inside the target.
TEST(ConverterProperties, RegionConvertsAsEveryOneOfItsPixels)
{
    std::mt19937 random(43);
    for (const CNamedConverter& entry : PixelExactConverters()) {
        SCOPED_TRACE(entry.name);
        const ICoordinatesConverter& converter = *entry.converter;
        for (int trial = 0; trial < 12; ++trial) {
            const Vtrl::CPtr<IRegion> region = RandomRegion(random, 8, -12, 45);
            const TPixels pixels = PixelsOf(*region);
            for (const bool back : {false, true}) {
                const Vtrl::CSize from = back ? converter.GetTargetSize() : converter.GetSourceSize();
                const Vtrl::CSize to = back ? converter.GetSourceSize() : converter.GetTargetSize();
                for (const bool clip : {false, true}) {
                    TPixels expected;
                    for (const auto& [x, y] : pixels) {
                        if (clip && !(x >= 0 && x < from.cx && y >= 0 && y < from.cy)) {
                            continue;
                        }
                        Vtrl::CPoint p(x, y);
                        back ? converter.ConvertPointBack(p, false) : converter.ConvertPoint(p, false);
                        if (clip && !(p.x >= 0 && p.x < to.cx && p.y >= 0 && p.y < to.cy)) {
                            continue;
                        }
                        expected.emplace(p.x, p.y);
                    }
                    Vtrl::CPtr<IRegion> converted = region->Duplicate();
                    back ? converter.ConvertRegionBack(converted, clip) : converter.ConvertRegion(converted, clip);
                    EXPECT_EQ(PixelsOf(*converted), expected) << (back ? "back" : "forward") << (clip ? " clip" : "");
                    EXPECT_TRUE(IsCanonical(*converted));
                }
            }
            // There and back without clipping gives the region back.
            Vtrl::CPtr<IRegion> there = region->Duplicate();
            converter.ConvertRegion(there, false);
            converter.ConvertRegionBack(there, false);
            EXPECT_TRUE(there->IsEqual(*region));
        }
    }
}

// A rectangle converts to a rectangle that holds every converted pixel of it (exactly that set for
// all but the shear, whose box is along one axis).
TEST(ConverterProperties, RectangleHoldsItsConvertedPixels)
{
    std::mt19937 random(47);
    for (const CNamedConverter& entry : PixelExactConverters()) {
        SCOPED_TRACE(entry.name);
        const ICoordinatesConverter& converter = *entry.converter;
        for (const Vtrl::CRect& r : SampleRects(random, 60, -15, 45)) {
            if (r.IsEmpty()) {
                continue;
            }
            for (const bool clip : {false, true}) {
                Vtrl::CRect converted = r;
                converter.ConvertRect(converted, clip);
                Vtrl::CPtr<IRegion> region = RegionOfRects({r});
                converter.ConvertRegion(region, clip);
                for (const auto& [x, y] : PixelsOf(*region)) {
                    EXPECT_TRUE(converted.Contains(Vtrl::CPoint(x, y)))
                        << r << " -> " << converted << " misses " << x << "," << y << (clip ? " clip" : "");
                }
            }
        }
    }
}

// Conversions never change a converter, so one object serves any number of threads at once.
TEST(ConverterProperties, ConvertersAreImmutable)
{
    std::mt19937 random(53);
    for (const CNamedConverter& entry : PixelExactConverters()) {
        SCOPED_TRACE(entry.name);
        const std::vector<uint8_t> before = StoredRecord(entry.converter.Get());
        Vtrl::CPoint point(3, 4);
        entry.converter->ConvertPoint(point, true);
        Vtrl::CPtr<IRegion> region = RandomRegion(random, 5, 0, 30);
        entry.converter->ConvertRegionBack(region, true);
        EXPECT_EQ(StoredRecord(entry.converter.Get()), before);
    }
}

} // namespace
