// The smoothing, morphology, tone, gradient, Hough and binarizer classes of the module loaded by
// path: registered by name with their interfaces, and the parameters classes' defaults, refusals
// and archive forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "moduletesting.h"
#include "streamfile.h"

namespace {

using namespace TransformerTesting;
using Vtrl::CPtr;

using EnhancementRegistration = ModuleTest;

// Walks a table of classes, first checking what is registered under each name and then creating
// the object through that same name. A class added to the module is covered here only once it has
// a row in the table.
TEST_F(EnhancementRegistration, EveryClassUnderItsNameWithItsInterface)
{
    struct CClassCase {
        const char16_t* name;
        const std::type_info& interfaceType;
        // Whether CF_Archive is expected among the registered flags: true for the four parameters
        // classes, false for the transformers.
        bool archive;
    };
    const CClassCase cases[] = {
        {Image::GaussSmoothingTransformerName, typeid(Image::IImageTransformer), false},
        {Image::GaussSmoothingIntegerCalculationsTransformerName, typeid(Image::IImageTransformer), false},
        {Image::GrayMorphologyTransformerName, typeid(Image::IImageTransformer), false},
        {Image::AutoContrastTransformerName, typeid(Image::IImageTransformer), false},
        {Image::ShadowsHighlightsTransformerName, typeid(Image::IImageTransformer), false},
        {Image::GradientMagnitudeCalculatorName, typeid(Image::IImageTransformer), false},
        {Image::FastHoughTransformerTransformerName, typeid(Image::IImageTransformer), false},
        {Image::FastBinarizerName, typeid(Image::IImageTransformer), false},
        {Image::GaussSmoothingParamsName, typeid(Image::IGaussSmoothingParams), true},
        {Image::GrayMorphologyParamsName, typeid(Image::IGrayMorphologyParams), true},
        {Image::AutoContrastParamsName, typeid(Image::IAutoContrastParams), true},
        {Image::ShadowsHighlightsParamsName, typeid(Image::IShadowsHighlightsParams), true},
    };
    for (const CClassCase& c : cases) {
        // Adds the class name to any failure inside the loop, since the assertions below are the
        // same for each row.
        SCOPED_TRACE(Vtrl::CUnicodeString(c.name).ToUtf8());
        // Placeholder values only; the lookup below has to fill the structure before its flags and
        // interfaces mean anything.
        Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
        // ASSERT rather than EXPECT, because the following lines read info. A failure ends the
        // whole test, so later rows are then not checked.
        ASSERT_TRUE(Vtrl::FindClassInfo(c.name, info));
        EXPECT_TRUE(info.Implements(c.interfaceType));
        // Compared for equality, so a transformer that gains the flag fails just as a parameters
        // class that loses it does.
        EXPECT_EQ((info.flags & Vtrl::CF_Archive) != 0, c.archive);
        const CPtr<Vtrl::IObject> object = Vtrl::DoCreateObject(c.name);
        ASSERT_NE(object, nullptr);
        // The created object must report the very name it was requested by, which ties the class's
        // own idea of its name to the registration.
        EXPECT_EQ(Vtrl::GetObjectClassName(object.Get()), Vtrl::CUnicodeString(c.name));
    }
    // Each transformer with parameters takes only its own; the others take anything.
    const auto morphology = Vtrl::CreateObject<Image::IImageTransformer>(Image::GrayMorphologyTransformerName);
    const auto gauss = Vtrl::CreateObject<Image::IImageTransformer>(Image::GaussSmoothingTransformerName);
    const auto binarizer = Vtrl::CreateObject<Image::IImageTransformer>(Image::FastBinarizerName);
    const auto morphologyParams = Vtrl::CreateObject<Vtrl::IObject>(Image::GrayMorphologyParamsName);
    EXPECT_TRUE(morphology->AcceptsParams(morphologyParams.Get()));
    // Null counts as a mismatch for morphology, so its parameters can't be left out, whereas the
    // binarizer below accepts null.
    EXPECT_FALSE(morphology->AcceptsParams(nullptr));
    EXPECT_FALSE(gauss->AcceptsParams(morphologyParams.Get()));
    EXPECT_TRUE(binarizer->AcceptsParams(nullptr));
}

// Gives the in-memory bytes of a double in the machine's own order, for comparison with stored
// archives. On a little-endian machine 2.5 becomes 00 00 00 00 00 00 04 40.
std::vector<uint8_t> DoubleBytes(double value)
{
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// Joins the parts in the order given, so a call reads like the archive layout. A braced {0} is a
// vector holding one zero byte, not an empty one.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// NaN compares false with everything, so a check written as "below minimum or above maximum" would
// let it through. Hence it appears among the refused and damaged values for the double fields.
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(EnhancementRegistration, GaussSmoothingParams)
{
    auto params = Params<Image::IGaussSmoothingParams>(Image::GaussSmoothingParamsName);
    EXPECT_EQ(params->GetSigma(), 1.0);
    // What the library's callers pass.
    for (const double sigma : {1.0, 1.9, 2.0, 3.5, 20.0, std::sqrt(0.6 / 0.05), 100.0}) {
        params->SetSigma(sigma);
        // Exact equality is right here: the value should come back as it was set, with no
        // arithmetic that could round it.
        EXPECT_EQ(params->GetSigma(), sigma);
    }
    // Zero is outside the range while 100, accepted above, is inside it; 100.01 probes just past
    // that upper end.
    for (const double refused : {0.0, -1.0, 100.01, NaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(params->SetSigma(refused), Vtrl::CInternalError) << refused;
    }
    params->SetSigma(2.5);
    // Nine bytes in all: one zero byte, then the eight of sigma.
    EXPECT_EQ(TestSupport::StoredBytes(*params), Concat({{0}, DoubleBytes(2.5)}));
    EXPECT_EQ(RoundTrip(params, Image::GaussSmoothingParamsName)->GetSigma(), 2.5);
    // These archives have the right length but a sigma out of range, so loading has to apply
    // limits of its own and not rely on the setter having been called.
    for (const double damaged : {0.0, -3.0, 1000.0, NaN}) {
        ExpectDamaged<Image::IGaussSmoothingParams>(Image::GaussSmoothingParamsName,
                                                    Concat({{0}, DoubleBytes(damaged)}));
    }
    // Truncated: after the leading byte only two of sigma's eight bytes remain.
    ExpectDamaged<Image::IGaussSmoothingParams>(Image::GaussSmoothingParamsName, {0, 1, 2});
}

TEST_F(EnhancementRegistration, GrayMorphologyParams)
{
    auto params = Params<Image::IGrayMorphologyParams>(Image::GrayMorphologyParamsName);
    EXPECT_EQ(params->GetOperation(), 1);
    EXPECT_EQ(params->GetSize(), 2);
    EXPECT_EQ(params->GetDirection(), 0);
    // No expectation is needed for accepted values: an exception escaping from the setter fails
    // the test by itself.
    for (int operation = 0; operation <= 8; ++operation) {
        params->SetOperation(operation);
    }
    for (const int refused : {-1, 9, 100}) {
        EXPECT_THROW(params->SetOperation(refused), Vtrl::CInternalError) << refused;
    }
    // 1 and 200 are the inclusive ends of the size range; 0 and 201 below are their refused
    // neighbours.
    for (const int size : {1, 2, 5, 200}) {
        params->SetSize(size);
    }
    for (const int refused : {0, -2, 201}) {
        EXPECT_THROW(params->SetSize(refused), Vtrl::CInternalError) << refused;
    }
    for (const int direction : {0, 1, 2}) {
        params->SetDirection(direction);
    }
    EXPECT_THROW(params->SetDirection(3), Vtrl::CInternalError);
    EXPECT_THROW(params->SetDirection(-1), Vtrl::CInternalError);
    params->SetOperation(4);
    params->SetSize(7);
    params->SetDirection(2);
    // One zero byte, then operation, size and direction as four bytes each, lowest byte first. The
    // three values differ, so swapped fields would show up.
    EXPECT_EQ(TestSupport::StoredBytes(*params), (std::vector<uint8_t>{0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0}));
    const auto loaded = RoundTrip(params, Image::GrayMorphologyParamsName);
    EXPECT_EQ(loaded->GetOperation(), 4);
    EXPECT_EQ(loaded->GetSize(), 7);
    EXPECT_EQ(loaded->GetDirection(), 2);
    const auto name = Image::GrayMorphologyParamsName;
    // Each of these three archives spoils one field and keeps the others valid: operation 9, then
    // size 0, then direction 3. A missing check on one field therefore can't be hidden by another.
    ExpectDamaged<Image::IGrayMorphologyParams>(name, {0, 9, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0});
    ExpectDamaged<Image::IGrayMorphologyParams>(name, {0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
    ExpectDamaged<Image::IGrayMorphologyParams>(name, {0, 4, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0});
    // Ends inside size, with three of its four bytes present and direction absent.
    ExpectDamaged<Image::IGrayMorphologyParams>(name, {0, 4, 0, 0, 0, 7, 0, 0});
}

TEST_F(EnhancementRegistration, AutoContrastParams)
{
    auto params = Params<Image::IAutoContrastParams>(Image::AutoContrastParamsName);
    EXPECT_EQ(params->GetLowClipFraction(), 0.005);
    EXPECT_EQ(params->GetHighClipFraction(), 0.005);
    // Both ends of the range are allowed: 0 is tried on the low fraction and 1 on the high one.
    params->SetLowClipFraction(0);
    params->SetHighClipFraction(1);
    for (const double refused : {-0.01, 1.01, NaN}) {
        EXPECT_THROW(params->SetLowClipFraction(refused), Vtrl::CInternalError) << refused;
        EXPECT_THROW(params->SetHighClipFraction(refused), Vtrl::CInternalError) << refused;
    }
    // Unequal values, so that storing or loading the two fractions in the wrong order is noticed.
    params->SetLowClipFraction(0.25);
    params->SetHighClipFraction(0.125);
    EXPECT_EQ(TestSupport::StoredBytes(*params), Concat({{0}, DoubleBytes(0.25), DoubleBytes(0.125)}));
    const auto loaded = RoundTrip(params, Image::AutoContrastParamsName);
    EXPECT_EQ(loaded->GetLowClipFraction(), 0.25);
    EXPECT_EQ(loaded->GetHighClipFraction(), 0.125);
    // Only the low fraction is out of range here, and only the high one in the next archive, so
    // each check is exercised alone.
    ExpectDamaged<Image::IAutoContrastParams>(Image::AutoContrastParamsName,
                                              Concat({{0}, DoubleBytes(2), DoubleBytes(0.1)}));
    ExpectDamaged<Image::IAutoContrastParams>(Image::AutoContrastParamsName,
                                              Concat({{0}, DoubleBytes(0.1), DoubleBytes(NaN)}));
}

TEST_F(EnhancementRegistration, ShadowsHighlightsParams)
{
    auto params = Params<Image::IShadowsHighlightsParams>(Image::ShadowsHighlightsParamsName);
    EXPECT_EQ(params->GetShadowsAmount(), 0.5);
    EXPECT_EQ(params->GetHighlightsAmount(), 0.25);
    EXPECT_EQ(params->GetRadius(), 0);
    params->SetShadowsAmount(1);
    params->SetHighlightsAmount(0);
    // The largest radius accepted; 4097 is refused below, and the default of 0 is the smallest.
    params->SetRadius(4096);
    for (const double refused : {-0.5, 1.5, NaN}) {
        EXPECT_THROW(params->SetShadowsAmount(refused), Vtrl::CInternalError) << refused;
        EXPECT_THROW(params->SetHighlightsAmount(refused), Vtrl::CInternalError) << refused;
    }
    EXPECT_THROW(params->SetRadius(-1), Vtrl::CInternalError);
    EXPECT_THROW(params->SetRadius(4097), Vtrl::CInternalError);
    params->SetShadowsAmount(0.75);
    params->SetHighlightsAmount(0.5);
    params->SetRadius(40);
    // 21 bytes: the zero byte, two doubles of eight bytes, shadows before highlights, and the
    // radius in four bytes, lowest first.
    EXPECT_EQ(TestSupport::StoredBytes(*params), Concat({{0}, DoubleBytes(0.75), DoubleBytes(0.5), {40, 0, 0, 0}}));
    const auto loaded = RoundTrip(params, Image::ShadowsHighlightsParamsName);
    EXPECT_EQ(loaded->GetShadowsAmount(), 0.75);
    EXPECT_EQ(loaded->GetHighlightsAmount(), 0.5);
    EXPECT_EQ(loaded->GetRadius(), 40);
    const auto name = Image::ShadowsHighlightsParamsName;
    // The radius bytes 0, 0x20, 0, 0 read as 0x20 * 256 = 8192, above the limit of 4096, while
    // both amounts are valid.
    ExpectDamaged<Image::IShadowsHighlightsParams>(name,
                                                   Concat({{0}, DoubleBytes(0.75), DoubleBytes(0.5), {0, 0x20, 0, 0}}));
    // A radius of 0 is valid, so the negative shadows amount is the only reason to reject this
    // one.
    ExpectDamaged<Image::IShadowsHighlightsParams>(name,
                                                   Concat({{0}, DoubleBytes(-1), DoubleBytes(0.5), {0, 0, 0, 0}}));
    // Cut exactly between two fields, after the shadows amount: a clean field boundary must not
    // pass for the end of a complete archive.
    ExpectDamaged<Image::IShadowsHighlightsParams>(name, Concat({{0}, DoubleBytes(0.75)}));
}

} // namespace
