// The colority layers splitting parameters: created by name with no colours, copies of the arrays,
// the background colour kept over a reset, and the held classifier.
#include <gtest/gtest.h>

#include "Image/coloritylayerssplitting.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CColorTriple;
using Image::IColorityLayersSplittingParams;

// Modules are initialised before the object is created by its registered name, and each call makes
// a new object, so a test can change its parameters without affecting another.
Vtrl::CPtr<IColorityLayersSplittingParams> NewSplittingParams()
{
    Vtrl::InitializeModules();
    return Vtrl::CreateObject<IColorityLayersSplittingParams>(Image::ColorityLayersSplittingParamsName);
}

TEST(ColorityLayersSplittingParams, FreshObjectNamesNoColour)
{
    const auto params = NewSplittingParams();
    EXPECT_TRUE(params->GetColorKinds().IsEmpty());
    EXPECT_TRUE(params->GetTargetColors().IsEmpty());
    EXPECT_TRUE(params->GetClassifier().IsNull());
    EXPECT_FALSE(params->HasBackgroundColor());
    EXPECT_FALSE(params->IsColorFreeImageNeeded());
    EXPECT_NE(NewSplittingParams().Get(), params.Get()) << "not a singleton";
}

TEST(ColorityLayersSplittingParams, ArraysAreCopiedAndReplaced)
{
    const auto params = NewSplittingParams();
    Vtrl::CArray<CColorTriple> colors;
    colors.Add({10, 1, 2});
    colors.Add({20, 3, 4});
    params->SetTargetColors(colors);
    // Changing the caller's array after the setter has run tells a copy from a shared buffer:
    // element 0 must still read {10, 1, 2}.
    colors[0].Hue = 99;
    ASSERT_EQ(params->GetTargetColors().GetSize(), 2);
    EXPECT_EQ(params->GetTargetColors()[0], (CColorTriple{10, 1, 2}));
    // Passing the getter's result back to its own setter must keep both elements; a setter that
    // emptied its array before reading the source could lose them.
    params->SetTargetColors(params->GetTargetColors());
    EXPECT_EQ(params->GetTargetColors().GetSize(), 2) << "its own array changes nothing";
    Vtrl::CArray<CColorTriple> more;
    // Forty elements replace two, so the size must become 40 and not 42, and element 39 shows that
    // the copy reaches the end.
    for (int i = 0; i < 40; ++i) {
        more.Add({uint8_t(i), 0, 5});
    }
    params->SetTargetColors(more);
    ASSERT_EQ(params->GetTargetColors().GetSize(), 40);
    EXPECT_EQ(params->GetTargetColors()[39], (CColorTriple{39, 0, 5}));
    Vtrl::CArray<int32_t> kinds;
    kinds.Add(6);
    // A negative kind is kept as given, so the setter applies no lower limit at zero.
    kinds.Add(-1);
    params->SetColorKinds(kinds);
    params->SetColorKinds(params->GetColorKinds());
    ASSERT_EQ(params->GetColorKinds().GetSize(), 2);
    EXPECT_EQ(params->GetColorKinds()[1], -1);
}

TEST(ColorityLayersSplittingParams, ResetKeepsTheColourAndClassifierIsHeld)
{
    const auto params = NewSplittingParams();
    params->SetBackgroundColor({1, 2, 3});
    EXPECT_TRUE(params->HasBackgroundColor());
    // Reset clears only the flag. The components stay readable, so a caller has to ask
    // HasBackgroundColor before relying on the colour.
    params->ResetBackgroundColor();
    EXPECT_FALSE(params->HasBackgroundColor());
    EXPECT_EQ(params->GetBackgroundColor(), (Image::CRGBColor{1, 2, 3}));
    params->SetColorFreeImageNeeded(true);
    EXPECT_TRUE(params->IsColorFreeImageNeeded());

    const auto classifier = Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.AdaBoostClassifier");
    params->SetClassifier(classifier.Get());
    EXPECT_EQ(params->GetClassifier().Get(), classifier.Get());
    // Null is a valid argument here: it drops the held classifier and raises no error.
    params->SetClassifier(nullptr);
    EXPECT_TRUE(params->GetClassifier().IsNull());
}

} // namespace
