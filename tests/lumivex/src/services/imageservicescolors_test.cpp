// Colours of text, backgrounds and blobs over faked document and finder entries.
#include <gtest/gtest.h>

#include <functional>

#include "Image/coordinatesconverter.h"
#include "Image/imagedocument.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/skewangles.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "services/imageservices.h"
#include "services/neighbourentries.h"

namespace {

using Image::CColorDescription;
using Image::CRegionColorRequest;
using Image::CScopedNeighbourEntry;
using Image::CTextColorDescription;
using Image::IImage;
using Image::IImageDocument;
using Vtrl::CPtr;

const CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};
const CColorDescription Black{0, 0, 0, 255, 0, 0};
const CColorDescription Red{0, 0, 255, 179, 0, 0x0000FF};

// A page of 100 x 50 whose black-and-white image is a marker.
class CPageDocument final : public IImageDocument {
public:
    CPtr<IPropertySet> GetProperties() override { return nullptr; }
    CPtr<IPropertySet> GetPropertiesAlias() override { return nullptr; }
    CPtr<IImage> GetBWImage() override { return BW; }
    CPtr<IImage> GetGrayImage() override { return nullptr; }
    CPtr<IImage> GetColorImage() override { return nullptr; }
    CPtr<IImage> GetPreview() override { return nullptr; }
    Vtrl::CUnicodeString GetFolder() override { return {}; }
    CPtr<Vtrl::IObject> GetAuxiliaryObject(const Vtrl::CUnicodeString&) override { return nullptr; }
    void GetAuxiliaryObjectNames(Vtrl::CArray<Vtrl::CUnicodeString>&) override {}
    void SetAuxiliaryObject(const Vtrl::CUnicodeString&, const CPtr<Vtrl::IObject>&) override {}
    bool IsPhoto() override { return false; }
    bool IsTextualSource() override { return false; }
    bool IsResolutionUncertain() override { return false; }
    bool IsResolutionChanged() override { return false; }
    bool IsSizeDoubled() override { return false; }
    CPtr<Image::ISkewAngles> GetSkewAngles() override { return nullptr; }
    CPtr<IImageDocument> CopyTo(const Vtrl::CUnicodeString&, uint32_t) override { return nullptr; }
    CPtr<IImageDocument> CopyWithImages(const Vtrl::CUnicodeString&, const CPtr<IImage>&, const CPtr<IImage>&) override
    {
        return nullptr;
    }
    void Unload() override {}
    CPtr<Image::ICoordinatesConverter> GetCoordinatesConverter(int32_t, int32_t) override { return nullptr; }
    Vtrl::CSize GetImageSize(int32_t system) override
    {
        EXPECT_EQ(system, Image::DocumentPageSystem);
        return {100, 50};
    }
    int32_t GetResolution() override { return 300; }
    CPtr<Image::IRegion> GetRegion() override { return nullptr; }
    CPtr<IImage> BW;
};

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
        m_document = CPtr<CPageDocument>(new CPageDocument);
        m_document->BW = Image::GetImageServices()->CreateBlankRLEImage(100, 50, 300, true);
        m_requests.Add(Request({0, 0, 10, 10}, 1, 0));
        m_requests.Add(Request({50, 20, 100, 50}, 0, 1));
    }
    CPtr<IImageDocument> Document() { return CPtr<IImageDocument>(m_document.Get()); }
    CPtr<CPageDocument> m_document;
    Vtrl::CArray<CRegionColorRequest> m_requests;
};

TEST_F(ImageServicesColors, BlackAndWhiteDocumentsAnswerFromTheFlags)
{
    CScopedNeighbourEntry<int32_t(IImageDocument&)> type(Image::DocumentColorTypeEntry,
                                                         [](IImageDocument&) { return 0; });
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

TEST_F(ImageServicesColors, ColourDocumentsGoToTheFindersAndTheirCountIsChecked)
{
    CScopedNeighbourEntry<int32_t(IImageDocument&)> type(Image::DocumentColorTypeEntry,
                                                         [](IImageDocument&) { return 2; });
    int records = 2;
    CScopedNeighbourEntry<void(IImageDocument&, const Vtrl::CArray<CRegionColorRequest>&,
                               Vtrl::CArray<CTextColorDescription>&)>
        textFinder(Image::TextColorFinderEntry, [&](IImageDocument&, const Vtrl::CArray<CRegionColorRequest>&,
                                                    Vtrl::CArray<CTextColorDescription>& out) {
            for (int i = 0; i < records; ++i) {
                out.Add(CTextColorDescription{Red, 0});
            }
        });
    CScopedNeighbourEntry<Image::CDocumentColorComponents(IImageDocument&)> components(
        Image::DocumentColorComponentsEntry, [](IImageDocument&) { return Image::CDocumentColorComponents{}; });
    const IImage* bwSeen = nullptr;
    int32_t modeSeen = -1;
    CScopedNeighbourEntry<void(const Vtrl::CArray<CRegionColorRequest>&, int32_t,
                               const Image::CDocumentColorComponents&, const CPtr<IImage>&,
                               Vtrl::CArray<CColorDescription>&)>
        backgroundFinder(Image::BackgroundColorFinderEntry,
                         [&](const Vtrl::CArray<CRegionColorRequest>&, int32_t mode,
                             const Image::CDocumentColorComponents&, const CPtr<IImage>& bw,
                             Vtrl::CArray<CColorDescription>& out) {
                             bwSeen = bw.Get();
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
    EXPECT_EQ(bwSeen, m_document->BW.Get());
    EXPECT_EQ(modeSeen, 3);
    records = 1;
    EXPECT_THROW(s->FindTextColors(Document(), m_requests, text), Vtrl::CInternalError);
    EXPECT_THROW(s->FindBackgroundColors(Document(), m_requests, backgrounds, 0), Vtrl::CInternalError);
}

TEST_F(ImageServicesColors, RequestsMustBeNonEmptyAndInsideThePage)
{
    CScopedNeighbourEntry<int32_t(IImageDocument&)> type(Image::DocumentColorTypeEntry,
                                                         [](IImageDocument&) { return 0; });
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
    s->FindBlobColors(nullptr, m_document->BW, blobs, out);
    EXPECT_EQ(out.GetSize(), 0);
    blobs.Add(Request({0, 0, 2, 2}, 0, 0).Region);
    CScopedNeighbourEntry<void(const CPtr<IImage>&, const CPtr<IImage>&, const Vtrl::CObjectArray<Image::IRegion>&,
                               Vtrl::CArray<CColorDescription>&)>
        finder(Image::BlobColorsFinderEntry,
               [](const CPtr<IImage>& gray, const CPtr<IImage>&, const Vtrl::CObjectArray<Image::IRegion>& found,
                  Vtrl::CArray<CColorDescription>& colours) {
                   for (int i = 0; i < found.GetSize(); ++i) {
                       colours.Add(gray.IsNull() ? Black : Red);
                   }
               });
    s->FindBlobColors(nullptr, m_document->BW, blobs, out);
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_EQ(out[0], Black);
}

} // namespace
