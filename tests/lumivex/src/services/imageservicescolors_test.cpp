// Colours of text, backgrounds and blobs over the library's documents and faked finders.
#include <gtest/gtest.h>

#include <functional>

#include "Image/coordinatesconverter.h"
#include "Image/createdocumentmode.h"
#include "Image/imagedocument.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/skewangles.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "services/doors.h"
#include "services/imageservices.h"

namespace {

using Image::CColorDescription;
using Image::CRegionColorRequest;
using Image::CScopedDoorFake;
using Image::CTextColorDescription;
using Image::IImage;
using Image::IImageDocument;
using Vtrl::CPtr;

const CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};
const CColorDescription Black{0, 0, 0, 255, 0, 0};
const CColorDescription Red{0, 0, 255, 179, 0, 0x0000FF};

CRegionColorRequest Request(Vtrl::CRect rect, int32_t background, int32_t text)
{
    CRegionColorRequest request;
    request.Region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    request.Region->SetRect(rect);
    request.BackgroundFlags = background;
    request.TextFlags = text;
    return request;
}

class ImageServicesColors : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vtrl::InitializeModules();
        // The document object makes its property set by name.
        if (!Vtrl::IsRegisteredClassName(u"Properties.StandalonePropertySet")) {
            Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(PROPERTIES_MODULE));
        }
        m_requests.Add(Request({0, 0, 10, 10}, 1, 0));
        m_requests.Add(Request({50, 20, 100, 50}, 0, 1));
    }
    // A document of a 100 x 50 page (black-and-white, or gray with its black-and-white form) in a
    // temporary folder of its own, built without skew search.
    static CPtr<IImageDocument> PageDocument(bool bw)
    {
        const CPtr<Image::IImageServices> services = Image::GetImageServices();
        const CPtr<Image::ICreateDocumentMode> mode =
            Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
        mode->SetAttributes(-1, 0);
        mode->SetSkewFlags(0);
        if (bw) {
            return services->CreateDocument(services->CreateBlankRLEImage(100, 50, 300, true), mode, u"", 0);
        }
        return services->CreateDocument(services->CreateBlankGrayImage(100, 50, 300, 90),
                                        services->CreateBlankRLEImage(100, 50, 300, true), mode, u"", 0);
    }
    Vtrl::CArray<CRegionColorRequest> m_requests;
};

TEST_F(ImageServicesColors, BlackAndWhiteDocumentsAnswerFromTheFlags)
{
    const CPtr<IImageDocument> document = PageDocument(true);
    const auto Document = [&] { return document; };
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    Vtrl::CArray<CTextColorDescription> text;
    text.Add(CTextColorDescription{});
    s->FindTextColors(Document(), m_requests, text);
    ASSERT_EQ(text.GetSize(), 2);
    EXPECT_EQ(text[0], (CTextColorDescription{Black, 1}));
    EXPECT_EQ(text[1], (CTextColorDescription{White, 1}));
    Vtrl::CArray<CColorDescription> backgrounds;
    s->FindBackgroundColors(Document(), m_requests, backgrounds, 0);
    ASSERT_EQ(backgrounds.GetSize(), 2);
    EXPECT_EQ(backgrounds[0], Black);
    EXPECT_EQ(backgrounds[1], White);
}

TEST_F(ImageServicesColors, GrayAndColourDocumentsGoToTheFindersAndTheirCountIsChecked)
{
    const CPtr<IImageDocument> document = PageDocument(false);
    const auto Document = [&] { return document; };
    int records = 2;
    CScopedDoorFake<void(IImageDocument&, const Vtrl::CArray<CRegionColorRequest>&,
                         Vtrl::CArray<CTextColorDescription>&)>
        textFinder(Image::TextColorFinderEntry, [&](IImageDocument&, const Vtrl::CArray<CRegionColorRequest>&,
                                                    Vtrl::CArray<CTextColorDescription>& out) {
            for (int i = 0; i < records; ++i) {
                out.Add(CTextColorDescription{Red, 0});
            }
        });
    const IImage* bwSeen = nullptr;
    const IImage* lumaSeen = nullptr;
    int32_t modeSeen = -1;
    CScopedDoorFake<void(const Vtrl::CArray<CRegionColorRequest>&, int32_t, const Image::CDocumentColorComponents&,
                         const CPtr<IImage>&, Vtrl::CArray<CColorDescription>&)>
        backgroundFinder(Image::BackgroundColorFinderEntry,
                         [&](const Vtrl::CArray<CRegionColorRequest>&, int32_t mode,
                             const Image::CDocumentColorComponents& planes, const CPtr<IImage>& bw,
                             Vtrl::CArray<CColorDescription>& out) {
                             bwSeen = bw.Get();
                             lumaSeen = planes.Luma.Get();
                             modeSeen = mode;
                             for (int i = 0; i < records; ++i) {
                                 out.Add(Red);
                             }
                         });
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    Vtrl::CArray<CTextColorDescription> text;
    s->FindTextColors(Document(), m_requests, text);
    EXPECT_EQ(text.GetSize(), 2);
    Vtrl::CArray<CColorDescription> backgrounds;
    s->FindBackgroundColors(Document(), m_requests, backgrounds, 3);
    EXPECT_EQ(backgrounds.GetSize(), 2);
    EXPECT_EQ(bwSeen, document->GetBWImage().Get());
    EXPECT_NE(lumaSeen, nullptr);
    EXPECT_EQ(modeSeen, 3);
    records = 1;
    EXPECT_THROW(s->FindTextColors(Document(), m_requests, text), Vtrl::CInternalError);
    EXPECT_THROW(s->FindBackgroundColors(Document(), m_requests, backgrounds, 0), Vtrl::CInternalError);
}

TEST_F(ImageServicesColors, RequestsMustBeNonEmptyAndInsideThePage)
{
    const CPtr<IImageDocument> document = PageDocument(true);
    const auto Document = [&] { return document; };
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    for (const Vtrl::CRect bad :
         {Vtrl::CRect(0, 0, 101, 10), Vtrl::CRect(0, 0, 10, 51), Vtrl::CRect(-1, 0, 5, 5), Vtrl::CRect(5, 5, 5, 5)}) {
        Vtrl::CArray<CRegionColorRequest> requests;
        requests.Add(Request(bad, 0, 0));
        Vtrl::CArray<CColorDescription> out;
        EXPECT_THROW(s->FindBackgroundColors(Document(), requests, out, 0), Vtrl::CInternalError);
        Vtrl::CArray<CTextColorDescription> text;
        EXPECT_THROW(s->FindTextColors(Document(), requests, text), Vtrl::CInternalError);
    }
    // No requests: an empty answer, nothing asked of anyone.
    Vtrl::CArray<CColorDescription> out;
    out.Add(Red);
    s->FindBackgroundColors(nullptr, {}, out, 0);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST_F(ImageServicesColors, BlobColoursComeFromTheBlobFinder)
{
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    Vtrl::CObjectArray<Image::IRegion> blobs;
    Vtrl::CArray<CColorDescription> out;
    out.Add(Red);
    const CPtr<IImage> bw = s->CreateBlankRLEImage(100, 50, 300, true);
    s->FindBlobColors(nullptr, bw, blobs, out);
    EXPECT_EQ(out.GetSize(), 0);
    blobs.Add(Request({0, 0, 2, 2}, 0, 0).Region);
    CScopedDoorFake<void(const CPtr<IImage>&, const CPtr<IImage>&, const Vtrl::CObjectArray<Image::IRegion>&,
                         Vtrl::CArray<CColorDescription>&)>
        finder(Image::BlobColorsFinderEntry,
               [](const CPtr<IImage>& gray, const CPtr<IImage>&, const Vtrl::CObjectArray<Image::IRegion>& found,
                  Vtrl::CArray<CColorDescription>& colours) {
                   for (int i = 0; i < found.GetSize(); ++i) {
                       colours.Add(gray.IsNull() ? Black : Red);
                   }
               });
    s->FindBlobColors(nullptr, bw, blobs, out);
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0], Black);
}

} // namespace
