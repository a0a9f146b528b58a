// Colour management in a program whose folder has no module: the helper is made without error and
// is not loaded, CalRGB still converts, the others refuse to be set up.
#include <gtest/gtest.h>

#include "Image/colorconverters.h"
#include "Image/colormanagement.h"
#include "Vtrl/module.h"
#include "internalerror.h"

namespace {

using Vtrl::CPtr;

TEST(ColorManagementWithoutModule, HelperIsNotLoadedAndCalRgbStillWorks)
{
    Vtrl::InitializeModules();
    const CPtr<Image::IColorManagementSystemHelper> helper =
        Vtrl::CreateObject<Image::IColorManagementSystemHelper>(u"Image.ColorManagementSystemHelper");
    EXPECT_FALSE(helper->IsLoaded());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { helper->OpenDefaultCmykProfile(); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { helper->CreateGrayProfile(); }));

    const CPtr<Image::ICalRGBToRGBConverter> calRgb =
        Vtrl::CreateObject<Image::ICalRGBToRGBConverter>(u"Image.CalRGBToRGBConverter");
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double d65[3] = {0.9505, 1.0, 1.089};
    calRgb->SetUp(1, 1, 1, identity, d65);
    uint8_t bgr[3];
    calRgb->Convert(bgr, 1, 1, 1);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 3 * 255);

    const CPtr<Image::IDeviceCMYKToRGBConverter> cmyk =
        Vtrl::CreateObject<Image::IDeviceCMYKToRGBConverter>(u"Image.DeviceCMYKToRGBConverter");
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { cmyk->SetUp(); }));
    const CPtr<Image::ILabToRGBConverter> lab =
        Vtrl::CreateObject<Image::ILabToRGBConverter>(u"Image.LabToRGBConverter");
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { lab->SetUp(d65); }));
}

} // namespace
