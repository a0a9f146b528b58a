// The module loaded by path: its classes registered by name with their interfaces, and the
// parameters classes' defaults, refusals and archive forms.
#include <gtest/gtest.h>

#include <vector>

#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "moduletesting.h"
#include "streamfile.h"

namespace {

using namespace TransformerTesting;
using Vtrl::CPtr;

using Registration = ModuleTest;

// One row of the registration table. The type_info is held by reference because it can't be
// copied; typeid results live until the program ends, so the reference stays valid. The archive
// flag does two jobs: it is compared with the class's flags, and a false value marks the rows
// whose object must also be an IImageTransformer.
struct CClassCase {
    const char16_t* name;
    const std::type_info& interfaceType;
    bool archive;
};

TEST_F(Registration, EveryClassUnderItsNameWithItsInterfaces)
{
    const CClassCase cases[] = {
        {Image::ColorityConversionToGrayTransformerName, typeid(Image::IImageTransformer), false},
        {Image::ColorityConversionToRGBTransformerName, typeid(Image::IImageTransformer), false},
        {Image::ColorityConversionToRLETransformerName, typeid(Image::IImageTransformer), false},
        {Image::InversionTransformerName, typeid(Image::IImageTransformer), false},
        {Image::MirrorTransformerName, typeid(Image::IImageTransformer), false},
        {Image::CutTransformerName, typeid(Image::IImageTransformer), false},
        {Image::TranspositionImageTransformerName, typeid(Image::IImageTransformer), false},
        {Image::BWImageTransposingTransformerName, typeid(Image::IImageTransformer), false},
        {Image::AveragingTransformerName, typeid(Image::IImageTransformer), false},
        {Image::DownscaleTwiceWithSmoothingTransformerName, typeid(Image::IImageTransformer), false},
        {Image::ScaleDownTwiceTransformerName, typeid(Image::IImageTransformerResolution), false},
        {Image::StretchTwiceTransformerName, typeid(Image::IImageTransformerResolution), false},
        {Image::ColorityConversionParamsName, typeid(Image::IColorityConversionParams), true},
        {Image::InversionParamsName, typeid(Image::IInversionParams), true},
        {Image::MirrorParamsName, typeid(Image::IMirrorParams), true},
        {Image::CutParamsName, typeid(Image::ICutParams), true},
        {Image::AveragingParamsName, typeid(Image::IAveragingParams), true},
    };
    for (const CClassCase& c : cases) {
        SCOPED_TRACE(Vtrl::CUnicodeString(c.name).ToUtf8());
        // Only a placeholder for the lookup to fill. The ASSERT on the next line ends the test
        // when a name isn't found, so the checks below don't judge these starting values.
        Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
        ASSERT_TRUE(Vtrl::FindClassInfo(c.name, info));
        EXPECT_TRUE(info.Implements(c.interfaceType));
        // The masked bit is turned into a bool first, because the table holds a bool and the raw
        // mask could be a value other than 1.
        EXPECT_EQ((info.flags & Vtrl::CF_Archive) != 0, c.archive);
        EXPECT_EQ(info.flags & Vtrl::CF_Singleton, 0u);
        // Created across the module boundary and cast to the interface the library uses.
        const CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(c.name);
        // Fatal on purpose: the checks after it dereference the object.
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(Vtrl::GetObjectClassName(object.Get()), Vtrl::CUnicodeString(c.name));
        // The rows without archive support are the transformers. Even the two registered under
        // IImageTransformerResolution have to answer to IImageTransformer, which the cast from
        // IObject checks at run time.
        if (!c.archive) {
            EXPECT_NE(dynamic_cast<Image::IImageTransformer*>(object.Get()), nullptr);
        }
    }
    // The module stays: the images it made hold its code.
    const Vtrl::ModuleHandle again = Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
    // One more load is paired with one unload, and the lookup that follows shows that the pair
    // left the registrations in place.
    Vtrl::UnloadModule(again);
    EXPECT_TRUE(Vtrl::IsRegisteredClassName(Image::MirrorTransformerName));
}

// Pins the rounding and the overflow edge of both resolution changes. An odd value halves
// downwards, 301 to 150, and zero, a value both accept, stays zero.
TEST_F(Registration, HalvingAndDoublingTellTheirResolution)
{
    const auto down = Vtrl::CreateObject<Image::IImageTransformerResolution>(Image::ScaleDownTwiceTransformerName);
    const auto up = Vtrl::CreateObject<Image::IImageTransformerResolution>(Image::StretchTwiceTransformerName);
    EXPECT_EQ(down->TransformResolution(300), 150);
    EXPECT_EQ(down->TransformResolution(301), 150);
    EXPECT_EQ(down->TransformResolution(0), 0);
    EXPECT_EQ(up->TransformResolution(300), 600);
    EXPECT_EQ(up->TransformResolution(0), 0);
    EXPECT_THROW(down->TransformResolution(-1), Vtrl::CInternalError);
    // Doubling 1 << 30 gives 2^31, one more than INT32_MAX, so it has to be refused. The next line
    // takes the largest input that fits: 2^30 - 1 doubles to 2^31 - 2, which is INT32_MAX - 1.
    EXPECT_THROW(up->TransformResolution(1 << 30), Vtrl::CInternalError);
    EXPECT_EQ(up->TransformResolution((1 << 30) - 1), INT32_MAX - 1);
}

// --- Parameters -------------------------------------------------------------------------------------

TEST_F(Registration, ColorityConversionParams)
{
    // The defaults are read before a setter runs, so they come from the new object itself.
    auto params = Params<Image::IColorityConversionParams>(Image::ColorityConversionParamsName);
    EXPECT_EQ(params->GetConversionMode(), Image::CCM_Darkness);
    EXPECT_EQ(params->GetThreshold(), 127);
    params->SetConversionMode(Image::CCM_Lightness);
    params->SetThreshold(200);
    // The modes next to the valid range on both sides are refused. The getter afterwards shows
    // that a refused call leaves the earlier mode as it was.
    EXPECT_THROW(params->SetConversionMode(2), Vtrl::CInternalError);
    EXPECT_THROW(params->SetConversionMode(-1), Vtrl::CInternalError);
    EXPECT_EQ(params->GetConversionMode(), Image::CCM_Lightness);
    // The exact archive form: a version byte 0, the mode as four bytes with the lowest first (1,
    // 0, 0, 0), then the threshold in a single byte. Changing the width or order of a field breaks
    // this line even if a round trip still works.
    EXPECT_EQ(TestSupport::StoredBytes(*params), (std::vector<uint8_t>{0, 1, 0, 0, 0, 200}));
    const auto loaded = RoundTrip(params, Image::ColorityConversionParamsName);
    EXPECT_EQ(loaded->GetConversionMode(), Image::CCM_Lightness);
    EXPECT_EQ(loaded->GetThreshold(), 200);
    // Each damaged form fails for its own reason: mode 2 is out of range, the second ends in the
    // middle of the mode's four bytes, and the third starts with version 1.
    ExpectDamaged<Image::IColorityConversionParams>(Image::ColorityConversionParamsName, {0, 2, 0, 0, 0, 200});
    ExpectDamaged<Image::IColorityConversionParams>(Image::ColorityConversionParamsName, {0, 1, 0, 0});
    ExpectDamaged<Image::IColorityConversionParams>(Image::ColorityConversionParamsName, {1, 0, 0, 0, 0, 0});
}

TEST_F(Registration, MirrorAndAveragingParams)
{
    auto mirror = Params<Image::IMirrorParams>(Image::MirrorParamsName);
    EXPECT_EQ(mirror->GetDirection(), Image::MD_LeftRight);
    mirror->SetDirection(Image::MD_TopBottom);
    EXPECT_THROW(mirror->SetDirection(2), Vtrl::CInternalError);
    EXPECT_EQ(RoundTrip(mirror, Image::MirrorParamsName)->GetDirection(), Image::MD_TopBottom);
    // A stored direction of 2 is refused on loading, just as the setter refuses it, so an archive
    // can't bring in a value the interface would reject.
    ExpectDamaged<Image::IMirrorParams>(Image::MirrorParamsName, {0, 2, 0, 0, 0});

    auto averaging = Params<Image::IAveragingParams>(Image::AveragingParamsName);
    EXPECT_EQ(averaging->GetMode(), 0);
    EXPECT_EQ(averaging->GetWindowSize(), 3);
    // What the library's callers set, in their order.
    averaging->SetMode(0);
    // Both 3 and 63 are accepted, while 65 is refused, as are the even sizes 2 and 4, which have
    // no middle pixel.
    averaging->SetWindowSize(3);
    averaging->SetWindowSize(63);
    for (const int refused : {0, 2, 4, 65, -3}) {
        EXPECT_THROW(averaging->SetWindowSize(refused), Vtrl::CInternalError) << refused;
    }
    EXPECT_THROW(averaging->SetMode(1), Vtrl::CInternalError);
    // Still 63 after five refused sizes and a refused mode: the failed calls changed nothing that
    // is stored.
    EXPECT_EQ(RoundTrip(averaging, Image::AveragingParamsName)->GetWindowSize(), 63);
    // Nine bytes: version, mode and window size, the last two in four bytes each. The first form
    // has a good mode with the even size 4, the second has mode 1 with the good size 3, so each
    // one tests a single field.
    ExpectDamaged<Image::IAveragingParams>(Image::AveragingParamsName, {0, 0, 0, 0, 0, 4, 0, 0, 0});
    ExpectDamaged<Image::IAveragingParams>(Image::AveragingParamsName, {0, 1, 0, 0, 0, 3, 0, 0, 0});
}

TEST_F(Registration, RegionParamsHoldTheRegionAndStoreIt)
{
    auto inversion = Params<Image::IInversionParams>(Image::InversionParamsName);
    EXPECT_EQ(inversion->GetRegion(), nullptr);
    // No region is a state of its own and has to survive storing; it must not come back as an
    // empty region object.
    EXPECT_EQ(RoundTrip(inversion, Image::InversionParamsName)->GetRegion(), nullptr);
    const auto region = MakeRegion({{1, 2, 30, 40}, {50, 0, 60, 5}});
    inversion->SetRegion(region.Get());
    EXPECT_EQ(inversion->GetRegion().Get(), region.Get()) << "the region itself, not a copy";
    const auto loaded = RoundTrip(inversion, Image::InversionParamsName);
    ASSERT_NE(loaded->GetRegion(), nullptr);
    // Loading builds another region object, so here the contents are compared, not the pointers as
    // above.
    EXPECT_TRUE(loaded->GetRegion()->IsEqual(*region));
    inversion->SetRegion(nullptr);
    EXPECT_EQ(inversion->GetRegion(), nullptr);

    auto cut = Params<Image::ICutParams>(Image::CutParamsName);
    EXPECT_EQ(cut->GetRegion(), nullptr);
    EXPECT_EQ(cut->GetFillColor(), (Image::CColorDescription{255, 255, 255, 0, 1, 0x00FFFFFF}));
    // Differs from the default colour in every field, so a field lost in the archive would show in
    // the comparison after the round trip.
    const Image::CColorDescription fill{1, 2, 3, 250, 0, 0x010203};
    cut->SetRegion(region.Get());
    cut->SetFillColor(fill);
    const auto cutLoaded = RoundTrip(cut, Image::CutParamsName);
    EXPECT_EQ(cutLoaded->GetFillColor(), fill);
    EXPECT_TRUE(cutLoaded->GetRegion()->IsEqual(*region));
    // A stored object of another kind where the region goes.
    Vtrl::CMemoryFile file;
    {
        // Built by hand to get past the version check: version 0 is right, and the object after it
        // is a complete one of the wrong class. The failure therefore has to come from the type of
        // the object. The inner scope ends the archive before the file's bytes are copied out.
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.SerializeVersion(0);
        archive.WriteObject(Params<Image::IMirrorParams>(Image::MirrorParamsName).Get());
        archive.Close();
    }
    ExpectDamaged<Image::IInversionParams>(Image::InversionParamsName,
                                           std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength()));
}

} // namespace
