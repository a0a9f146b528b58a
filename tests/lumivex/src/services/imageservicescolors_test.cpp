// Colours of text, backgrounds and blobs over the library's documents, measured by the colour
// finders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/createdocumentmode.h"
#include "Image/imagedocument.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Image/skewangles.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "document/imagedocuments.h"
#include "services/imageservices.h"

namespace {

using Image::CColorDescription;
using Image::CRegionColorRequest;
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

// The gray page of darkness 90 under a white black-and-white page: text of the black-and-white
// page is none (no colour), text by a threshold at or below 90 is the whole page (its gray,
// reliable), above it none, and light text by a threshold above 90 the whole page again.
TEST_F(ImageServicesColors, TextColoursOfGrayDocumentsAreMeasured)
{
    const CPtr<IImageDocument> document = PageDocument(false);
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    Vtrl::CArray<CRegionColorRequest> requests;
    requests.Add(Request({0, 0, 10, 10}, -1, 0));
    requests.Add(Request({50, 20, 100, 50}, 90, 0));
    requests.Add(Request({20, 10, 30, 40}, 91, 0));
    requests.Add(Request({20, 10, 30, 40}, 91, 1));
    const CTextColorDescription gray{Image::ColorDescriptionFromDarkness(90), 1};
    Vtrl::CArray<CTextColorDescription> text;
    text.Add(CTextColorDescription{Red, 1});
    s->FindTextColors(document, requests, text);
    ASSERT_EQ(text.GetSize(), 4);
    EXPECT_EQ(text[0], (CTextColorDescription{Image::NoColorDescription, 0}));
    EXPECT_EQ(text[1], gray);
    EXPECT_EQ(text[2], (CTextColorDescription{Image::NoColorDescription, 0}));
    EXPECT_EQ(text[3], gray);
}

// The gray page of darkness 90 under a white black-and-white page: a light background is the
// page's gray, a dark one has no pixel (no colour), and a decided one is light; the mode (the
// dominant-bin switch) does not matter for a page of one colour.
TEST_F(ImageServicesColors, BackgroundColoursOfGrayDocumentsAreMeasured)
{
    const CPtr<IImageDocument> document = PageDocument(false);
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    m_requests.Add(Request({20, 10, 30, 40}, 2, 0));
    m_requests.Add(Request({20, 10, 30, 40}, 3, 0));
    const CColorDescription gray = Image::ColorDescriptionFromDarkness(90);
    for (const int32_t mode : {0, 1}) {
        Vtrl::CArray<CColorDescription> backgrounds;
        backgrounds.Add(Red);
        s->FindBackgroundColors(document, m_requests, backgrounds, mode);
        ASSERT_EQ(backgrounds.GetSize(), 4);
        EXPECT_EQ(backgrounds[0], Image::NoColorDescription);
        EXPECT_EQ(backgrounds[1], gray);
        EXPECT_EQ(backgrounds[2], gray);
        EXPECT_EQ(backgrounds[3], gray);
    }
}

// A colour page of one colour with a black bar, kept with full chroma and with chroma halved at
// each phase (parts cut at odd columns and rows): a region's light background is the page's
// colour, as its planes give it back (within the rounding of the chroma), its dark background the
// bar's, and a region half on the bar is decided light.
TEST_F(ImageServicesColors, BackgroundColoursOfColourDocumentsAreMeasured)
{
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    const Image::CRGBColor paper{40, 90, 200};
    const Image::CRGBColor bar{150, 20, 10};
    const CPtr<IImage> page = s->CreateMappedRGBImage(100, 50, 300, 1);
    const CPtr<IImage> bw = s->CreateMemoryRLEImage(100, 50, 300);
    {
        const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(page);
        const CPtr<Image::IRLEImageWriter> bwWriter = Image::CreateRLEImageWriter(bw);
        for (int32_t y = 0; y < 50; ++y) {
            Image::CRGBColor* line = writer->LockLine(y);
            for (int32_t x = 0; x < 100; ++x) {
                line[x] = (y >= 20 && y < 30) ? bar : paper;
            }
            writer->UnlockLine(y);
            Image::CRleStroke* words = bwWriter->BeginLine(y);
            if (y >= 20 && y < 30) {
                *words++ = {0, 100};
            }
            *words++ = RleTerminator;
            bwWriter->EndLine(y, words);
            bwWriter->UnlockLine(y);
        }
    }
    Vtrl::CArray<CRegionColorRequest> requests;
    requests.Add(Request({0, 0, 98, 48}, 0, 0));
    requests.Add(Request({10, 5, 60, 40}, 1, 0));
    requests.Add(Request({10, 15, 60, 35}, 2, 0));
    const auto near = [](const CColorDescription& found, Image::CRGBColor colour) {
        return found.Rgb != -1 && std::abs(found.Red - colour.Red) <= 2 && std::abs(found.Green - colour.Green) <= 2 &&
               std::abs(found.Blue - colour.Blue) <= 2;
    };
    const auto documentOfPage = [&](bool halved) {
        const CPtr<Image::ICreateDocumentMode> mode =
            Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
        mode->SetAttributes(-1, halved ? Image::CDM_ChromaDownsampled : 0);
        mode->SetSkewFlags(0);
        return s->CreateDocument(page, bw, mode, u"", 0);
    };
    const CPtr<IImageDocument> halved = documentOfPage(true);
    // Parts cut at odd columns or rows keep their chroma on the page's grid: phase 1.
    const auto partOf = [&](Vtrl::CRect rect) {
        const CPtr<Image::ICreateDocumentMode> mode =
            Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
        // The part keeps the chroma form of its page.
        mode->SetAttributes(-1, 0);
        mode->SetSkewFlags(0);
        return s->CreateDocumentFromPart(halved, Request(rect, 0, 0).Region, mode, 0, u"");
    };
    const struct {
        CPtr<IImageDocument> document;
        bool halved, phaseX, phaseY;
    } documents[] = {
        {documentOfPage(false), false, false, false}, {halved, true, false, false},
        {partOf({1, 0, 99, 50}), true, true, false},  {partOf({0, 1, 100, 49}), true, false, true},
        {partOf({1, 1, 99, 49}), true, true, true},
    };
    for (const auto& d : documents) {
        const Image::CDocumentColorComponents planes = Image::GetImageDocumentColorComponents(*d.document);
        ASSERT_FALSE(planes.Cb.IsNull());
        EXPECT_EQ(planes.Flags[0], d.halved);
        EXPECT_EQ(planes.Flags[1], d.phaseX);
        EXPECT_EQ(planes.Flags[2], d.phaseY);
        Vtrl::CArray<CColorDescription> backgrounds;
        s->FindBackgroundColors(d.document, requests, backgrounds, 1);
        ASSERT_EQ(backgrounds.GetSize(), 3);
        EXPECT_TRUE(near(backgrounds[0], paper)) << std::hex << backgrounds[0].Rgb;
        EXPECT_TRUE(near(backgrounds[1], bar)) << std::hex << backgrounds[1].Rgb;
        EXPECT_TRUE(near(backgrounds[2], paper)) << std::hex << backgrounds[2].Rgb;
    }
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

// A white page with one black square: no blobs leave the output empty; the square is black (its
// gray level with the gray page), the paper white (its gray level), a blob half on each black.
TEST_F(ImageServicesColors, BlobColoursAreMeasured)
{
    const CPtr<Image::IImageServices> s = Image::GetImageServices();
    const CPtr<IImage> bw = s->CreateMemoryRLEImage(100, 50, 300);
    const CPtr<IImage> gray = s->CreateBlankGrayImage(100, 50, 300, 30);
    {
        const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(bw);
        for (int32_t y = 0; y < 50; ++y) {
            Image::CRleStroke* words = writer->BeginLine(y);
            if (y >= 10 && y < 20) {
                *words++ = {10, 20};
            }
            *words++ = RleTerminator;
            writer->EndLine(y, words);
            writer->UnlockLine(y);
        }
    }
    Vtrl::CObjectArray<Image::IRegion> blobs;
    Vtrl::CArray<CColorDescription> out;
    out.Add(Red);
    s->FindBlobColors(nullptr, bw, blobs, out);
    EXPECT_EQ(out.GetSize(), 0);
    blobs.Add(Request({10, 10, 20, 20}, 0, 0).Region);
    blobs.Add(Request({40, 10, 60, 20}, 0, 0).Region);
    blobs.Add(Request({15, 10, 25, 20}, 0, 0).Region);
    out.Add(Red);
    s->FindBlobColors(nullptr, bw, blobs, out);
    ASSERT_EQ(out.GetSize(), 3);
    EXPECT_EQ(out[0], Black);
    EXPECT_EQ(out[1], White);
    EXPECT_EQ(out[2], Black);
    s->FindBlobColors(gray, bw, blobs, out);
    ASSERT_EQ(out.GetSize(), 3);
    // Darkness 30 is bin 7, darkness 7 x 255 / 64 = 27.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i], Image::ColorDescriptionFromDarkness(27)) << i;
    }
}

} // namespace
