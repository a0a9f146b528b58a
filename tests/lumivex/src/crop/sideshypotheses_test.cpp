// The side lists' archive: a round trip with curves and null entries, and the damaged archives it
// refuses without changing the lists.
#include "crop/sideshypotheses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "edges/imagecurve.h"
#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"

namespace {

using Image::CSidesHypotheses;
using TestSupport::CheckErrorOf;
using Vtrl::CPoint;
using Vtrl::CPtr;

std::vector<uint8_t> StoreSides(CSidesHypotheses& sides)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    sides.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void LoadSides(CSidesHypotheses& sides, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"sides.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    sides.Serialize(archive);
}

CPtr<Image::IImageCurve> SideCurve(int32_t offset)
{
    return Image::CreateTwoPointImageCurve(CPoint(offset, 0), CPoint(offset + 1, 50));
}

TEST(SidesHypotheses, RoundTripWithCurvesAndNullEntries)
{
    Vtrl::InitializeModules();
    CSidesHypotheses sides;
    sides.Sides[CSidesHypotheses::Left].Add(SideCurve(1));
    sides.Sides[CSidesHypotheses::Left].Add(SideCurve(2));
    sides.Sides[CSidesHypotheses::Right].Add(CPtr<Image::IImageCurve>());
    sides.Sides[CSidesHypotheses::Bottom].Add(SideCurve(3));
    const std::vector<uint8_t> bytes = StoreSides(sides);
    CSidesHypotheses loaded;
    LoadSides(loaded, bytes);
    EXPECT_EQ(loaded.Sides[0].GetSize(), 2);
    EXPECT_EQ(loaded.Sides[1].GetSize(), 0);
    ASSERT_EQ(loaded.Sides[2].GetSize(), 1);
    EXPECT_TRUE(loaded.Sides[2][0].IsNull());
    EXPECT_EQ(loaded.Sides[3][0]->GetFirstPoint().X, 3);
    EXPECT_EQ(StoreSides(loaded), bytes);

    // Version 0, then four counts with what follows them.
    CSidesHypotheses empty;
    std::vector<uint8_t> expected{0};
    for (int k = 0; k < 4; ++k) {
        expected.insert(expected.end(), {0, 0, 0, 0});
    }
    EXPECT_EQ(StoreSides(empty), expected);
}

TEST(SidesHypotheses, DamagedArchivesAreRefusedAndChangeNothing)
{
    Vtrl::InitializeModules();
    auto archiveOf = [](int32_t count, bool regionObject) {
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.SerializeVersion(0);
        archive.WriteCount(count);
        if (regionObject) {
            const CPtr<Image::IRegion> region(new Image::CRegionImpl());
            archive.WriteObject(region.Get());
        }
        archive.Close();
        return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    };
    struct CCase {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } const cases[] = {
        {"a negative count", archiveOf(-1, false), "ERR_BAD_ARCHIVE"},
        {"more curves than bytes", archiveOf(1000000, false), "ERR_BAD_ARCHIVE"},
        {"a region where a curve belongs", archiveOf(1, true), "ERR_BAD_ARCHIVE"},
        {"the second list missing", archiveOf(0, false), "ERR_END_OF_ARCHIVE"},
        {"a newer version", std::vector<uint8_t>{1, 0, 0, 0, 0}, "ERR_BAD_ARCHIVE_VERSION"},
    };
    for (const CCase& c : cases) {
        CSidesHypotheses sides;
        sides.Sides[1].Add(SideCurve(9));
        EXPECT_EQ(CheckErrorOf([&] { LoadSides(sides, c.bytes); }), c.error) << c.name;
        ASSERT_EQ(sides.Sides[1].GetSize(), 1) << c.name;
        EXPECT_EQ(sides.Sides[1][0]->GetFirstPoint().X, 9) << c.name;
        EXPECT_EQ(sides.Sides[0].GetSize(), 0) << c.name;
    }
}

} // namespace
