// How close the measured text and blob colours come to the drawn inks, beside OpenCV's k-means
// (k = 2, the darker centre) on the same pixels: a plain program that CI never runs.
//
// The page: the benchmark text page (pagegenerator.h) with soft glyph edges, each text line in one
// of four inks on cream paper with a little noise, kept as documents with full and with halved
// chroma. Text colours: one request per text line, the text the black pixels of the
// black-and-white page; k-means on the document's colour pixels under the same mask. Blob colours:
// the connected components with the document's gray plane; k-means on the darknesses under each
// blob. Errors are against the ink's mean colour (its darkness for the blobs).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Image/colordescription.h"
#include "Image/imageservices.h"
#include "Image/region.h"
#include "Vtrl/module.h"
#include "benchimages.h"
#include "benchsetup.h"
#include "document/folder/colorplanes.h"
#include "document/imagedocuments.h"
#include "pagegenerator.h"
#include "pagerenderings.h"

#if defined(LUMIVEX_HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif

namespace {

// Builds one synthetic page whose true ink colours are known, runs it through the document code
// and prints how far each estimate lies from those inks. The ink is generated twice from one seed,
// as run-length strokes and as soft coverage, and the strokes also give the row ranges that tie
// each text line to its ink. Two passes follow, with full and then halved chroma; each makes a
// document, merges its planes back into pixels and scores the library and k-means on those same
// pixels. Results stay aligned by index: request k is text line k, and found[b] is blobs[b]. The
// program reports numbers only and returns 0 whatever the errors are.
constexpr int32_t Width = 1240;
constexpr int32_t Height = 1754;
// The strokes and the coverage must be generated from the same seed and size, otherwise the soft
// edges would not lie around the strokes of the mask.
constexpr uint32_t Seed = 99;
// Blue, green, red as in Inks. The paper noise is subtracted, 0 to 4 per channel, so blue paper
// runs from 224 to 228.
constexpr int Paper[3] = {228, 242, 249};
// Blue, green, red; the noise adds 0 .. 8, so the mean ink is 4 more.
constexpr int Inks[4][3] = {{120, 42, 24}, {30, 40, 150}, {20, 110, 30}, {40, 40, 40}};

int InkChannel(int line, int c)
{
    return Inks[line % 4][c] + 4;
}

// Keeps the largest error seen, not a mean, so one bad line or blob decides the figure. Results
// without a colour are counted in Missing and leave Worst untouched.
struct CErrors {
    int Worst = 0;
    int Missing = 0;
    void Add(int error) { Worst = std::max(Worst, error); }
};

#if defined(LUMIVEX_HAVE_OPENCV)
// The darker of two k-means centres of `samples` (rows of `dims` floats).
std::vector<float> DarkerCentre(cv::Mat samples, int dims)
{
    cv::Mat labels;
    cv::Mat centres;
    // Needs at least two rows in samples, as k-means cannot form two clusters from fewer. It keeps
    // the best of 3 attempts, each ending after 20 iterations or once the centres move by less
    // than 0.5.
    cv::kmeans(samples, 2, labels, cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 20, 0.5), 3,
               cv::KMEANS_PP_CENTERS, centres);
    const auto light = [&](int k) {
        float sum = 0;
        for (int c = 0; c < dims; ++c) {
            sum += centres.at<float>(k, c);
        }
        // Three-channel samples are colours, where a small sum is dark. One-channel samples are
        // darknesses, where a large value is dark, so the sign is turned: for centres 20 and 180
        // the keys are -20 and -180, and 180 is chosen.
        return dims == 1 ? -sum : sum;
    };
    const int dark = light(0) <= light(1) ? 0 : 1;
    std::vector<float> out(static_cast<size_t>(dims));
    for (int c = 0; c < dims; ++c) {
        out[size_t(c)] = centres.at<float>(dark, c);
    }
    return out;
}
#endif

} // namespace

int main()
{
    const Vtrl::CPtr<Image::IImageServices>& services = BenchSetup::Services({PROPERTIES_MODULE});
    int64_t strokes = 0;
    const std::vector<Image::CRleStroke> lines = BenchPage::MakeRleTextPage(Seed, Width, Height, strokes);
    const std::vector<uint8_t> coverage = BenchPage::TextPageCoverage(Seed, Width, Height);
    // The text lines: runs of rows with ink.
    std::vector<int32_t> lineOfRow(size_t(Height), -1);
    // Half-open row ranges, top to bottom: ink in rows 10 to 12 is stored as (10, 13).
    std::vector<std::pair<int32_t, int32_t>> textLines;
    {
        // Index into the flat stroke list, which holds the strokes of each row followed by a
        // terminator. It has to step over one terminator per row, even for an empty row, or all
        // later rows would shift.
        size_t at = 0;
        bool previous = false;
        for (int32_t y = 0; y < Height; ++y) {
            const bool inked = !IsRleTerminator(lines[at]);
            while (!IsRleTerminator(lines[at])) {
                ++at;
            }
            ++at;
            // Ink after a blank row opens a new text line, and ink after ink extends the last one.
            // Two text lines are therefore separated by at least one blank row.
            if (inked && !previous) {
                textLines.emplace_back(y, y + 1);
            } else if (inked) {
                textLines.back().second = y + 1;
            }
            previous = inked;
        }
        // Lines (10, 13) and (14, 17) both claim the blank row 13, and the later one gets it. Rows
        // with ink cannot be overwritten this way, because the extension is a single row and a
        // blank row lies between.
        for (size_t k = 0; k < textLines.size(); ++k) {
            // The soft edges reach one row beyond the ink.
            for (int32_t y = std::max(0, textLines[k].first - 1); y < std::min(Height, textLines[k].second + 1); ++y) {
                lineOfRow[size_t(y)] = static_cast<int32_t>(k);
            }
        }
    }
    std::mt19937 random(Seed);
    std::vector<uint8_t> bgr(size_t(3) * coverage.size());
    for (int32_t y = 0; y < Height; ++y) {
        for (int32_t x = 0; x < Width; ++x) {
            const size_t i = size_t(y) * Width + size_t(x);
            // One draw per pixel, whatever its coverage, so the noise at a position depends only
            // on the seed and the page size. The channels take their noise from different shifts
            // of this value.
            const uint32_t noise = random();
            // Rows outside the text lines hold -1 and fall back to ink 0; where the coverage is 0
            // the choice has no effect on the pixel.
            const int line = std::max(0, lineOfRow[size_t(y)]);
            for (int c = 0; c < 3; ++c) {
                const int paper = Paper[c] - static_cast<int>((noise >> (8 * c)) % 5);
                const int ink = Inks[line % 4][c] + static_cast<int>((noise >> (8 * c + 4)) % 9);
                // Coverage counts sixteenths: 0 leaves paper, 16 gives pure ink. The sum is done
                // in int because ink - paper is usually negative: paper 228, ink 120 and coverage
                // 8 give 228 - 54 = 174.
                bgr[3 * i + size_t(c)] = static_cast<uint8_t>(paper + (ink - paper) * coverage[i] / 16);
            }
        }
    }
    const Vtrl::CPtr<Image::IImage> colour = BenchPage::MakeColorImage(*services, bgr.data(), Width, Height);
    const Vtrl::CPtr<Image::IImage> bw = BenchPage::MakeRleImage(*services, lines, Width, Height);
    // The same strokes as the black-and-white page, as a region at the page origin. It serves as
    // the pixel mask for k-means and is the source of the blobs.
    const Vtrl::CPtr<Image::IRegion> ink = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    ink->SetFromRleLines(lines.data(), Height, {0, 0});
    Vtrl::CObjectArray<Image::IRegion> blobs;
    ink->GetConnectedComponents(blobs);
    std::printf("page %d x %d: %zu text lines, %d blobs (connected components)\n", Width, Height, textLines.size(),
                blobs.GetSize());

    for (const bool halved : {false, true}) {
        const Vtrl::CPtr<Image::ICreateDocumentMode> mode =
            Vtrl::CreateObject<Image::ICreateDocumentMode>(Image::CreateDocumentModeName);
        mode->SetAttributes(-1, halved ? Image::CDM_ChromaDownsampled : 0);
        mode->SetSkewFlags(0);
        const Vtrl::CPtr<Image::IImageDocument> document = services->CreateDocument(colour, bw, mode, u"", 0);
        const Image::CDocumentColorComponents planes = Image::GetImageDocumentColorComponents(*document);
        // Merged from the document's planes and not taken from bgr, so k-means works on pixels
        // with the same chroma loss as the document. Flags[0] selects the merge for reduced chroma
        // planes.
        const Vtrl::CPtr<Image::IImage> merged =
            planes.Flags[0] ? Image::BuildDownsampledMergedColorImage(planes.Luma, planes.Cb, planes.Cr,
                                                                      planes.Flags[1] ? 1 : 0, planes.Flags[2] ? 1 : 0)
                            : Image::BuildMergedColorImage(planes.Luma, planes.Cb, planes.Cr);
        // The document's pixels as it gives them back, and its darkness plane.
        std::vector<Image::CRGBColor> pixels(size_t(Width) * size_t(Height));
        std::vector<uint8_t> darkness(size_t(Width) * size_t(Height));
        {
            const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(merged);
            const Vtrl::CPtr<Image::IGrayImageReader> grayReader = Image::CreateGrayImageReader(planes.Luma);
            for (int32_t y = 0; y < Height; ++y) {
                // Each line is copied out before it is unlocked. The flat copies can then be
                // indexed as y * Width + x after the readers are gone.
                std::copy_n(reader->LockLine(y), Width, pixels.data() + size_t(y) * Width);
                reader->UnlockLine(y);
                std::copy_n(grayReader->LockLine(y), Width, darkness.data() + size_t(y) * Width);
                grayReader->UnlockLine(y);
            }
        }

        Vtrl::CArray<Image::CRegionColorRequest> requests;
        for (const auto& [top, bottom] : textLines) {
            Image::CRegionColorRequest request;
            request.Region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
            // The full page width, with one more row above and below for the soft edges, clamped
            // to the page: line (10, 13) asks for rows 9 to 13.
            request.Region->SetRect({0, std::max(0, top - 1), Width, std::min(Height, bottom + 1)});
            request.BackgroundFlags = -1;
            requests.Add(request);
        }
        Vtrl::CArray<Image::CTextColorDescription> text;
        services->FindTextColors(document, requests, text);
        CErrors ours;
        CErrors peer;
        int reliable = 0;
        for (int k = 0; k < text.GetSize(); ++k) {
            const Image::CColorDescription& c = text[k].Color;
            reliable += text[k].IsReliable;
            // An Rgb of -1 means no colour was found. Skipping the rest also leaves this line out
            // of k-means, so both worst errors cover the same lines.
            if (c.Rgb == -1) {
                ++ours.Missing;
                continue;
            }
            // The error of a line is its worst channel, not a sum: differences of 1, 2 and 2 count
            // as 2.
            ours.Add(std::max({std::abs(c.Blue - InkChannel(k, 0)), std::abs(c.Green - InkChannel(k, 1)),
                               std::abs(c.Red - InkChannel(k, 2))}));
#if defined(LUMIVEX_HAVE_OPENCV)
            std::vector<float> samples;
            for (int32_t y = textLines[size_t(k)].first; y < textLines[size_t(k)].second; ++y) {
                for (int32_t x = 0; x < Width; ++x) {
                    // Only mask pixels are sampled, so the soft rim outside the strokes stays out.
                    // The text line's own rows suffice, as the added edge rows hold no strokes.
                    if (ink->PtInRegion({x, y})) {
                        const Image::CRGBColor p = pixels[size_t(y) * Width + size_t(x)];
                        samples.insert(samples.end(), {float(p.Blue), float(p.Green), float(p.Red)});
                    }
                }
            }
            // The matrix uses the memory of samples without copying it, so samples must stay alive
            // and must not grow while m is in use.
            const cv::Mat m(static_cast<int>(samples.size() / 3), 3, CV_32F, samples.data());
            const std::vector<float> centre = DarkerCentre(m, 3);
            int error = 0;
            for (int ch = 0; ch < 3; ++ch) {
                error =
                    std::max(error, std::abs(static_cast<int>(std::lround(centre[size_t(ch)])) - InkChannel(k, ch)));
            }
            peer.Add(error);
#endif
        }
        std::printf("%s chroma, text colours of %d lines: largest channel error ours %d (%d without colour, %d "
                    "reliable)",
                    halved ? "halved" : "full", text.GetSize(), ours.Worst, ours.Missing, reliable);
#if defined(LUMIVEX_HAVE_OPENCV)
        std::printf(", OpenCV kmeans k=2 %d", peer.Worst);
#endif
        std::printf("\n");

        // The blob part runs once, in the full chroma pass.
        if (halved) {
            continue;
        }
        // The blobs read the gray plane alone.
        Vtrl::CArray<Image::CColorDescription> found;
        services->FindBlobColors(planes.Luma, bw, blobs, found);
        CErrors oursBlobs;
        CErrors peerBlobs;
        for (int b = 0; b < blobs.GetSize(); ++b) {
            const Vtrl::CRect r = blobs[b]->GetBoundingRect();
            // The top row is enough to find the ink: a connected blob cannot cross the blank row
            // between two text lines.
            const int line = std::max(0, lineOfRow[size_t(r.top)]);
            // The expected ink is turned into one darkness value, with the channels passed as
            // blue, green, red.
            const int expected = Image::ColorToGray(uint8_t(InkChannel(line, 0)), uint8_t(InkChannel(line, 1)),
                                                    uint8_t(InkChannel(line, 2)));
            if (found[b].Rgb == -1) {
                ++oursBlobs.Missing;
            } else {
                oursBlobs.Add(std::abs(found[b].Darkness - expected));
            }
#if defined(LUMIVEX_HAVE_OPENCV)
            std::vector<float> samples;
            for (int32_t y = r.top; y < r.bottom; ++y) {
                // Strokes are half-open, Start to End - 1, and each row's list ends with a
                // terminator. Their positions index the page-wide darkness plane directly.
                for (const Image::CRleStroke* s = blobs[b]->GetRleLine(y); !IsRleTerminator(*s); ++s) {
                    for (int32_t x = s->Start; x < s->End; ++x) {
                        samples.push_back(float(darkness[size_t(y) * Width + size_t(x)]));
                    }
                }
            }
            // A blob of one pixel cannot give two centres and is left out of the k-means figure,
            // though it still counts in the library's.
            if (samples.size() >= 2) {
                const cv::Mat m(static_cast<int>(samples.size()), 1, CV_32F, samples.data());
                peerBlobs.Add(std::abs(static_cast<int>(std::lround(DarkerCentre(m, 1)[0])) - expected));
            }
#endif
        }
        std::printf("blob colours of %d blobs with gray: largest darkness error ours %d (%d without colour)",
                    blobs.GetSize(), oursBlobs.Worst, oursBlobs.Missing);
#if defined(LUMIVEX_HAVE_OPENCV)
        std::printf(", OpenCV kmeans k=2 %d", peerBlobs.Worst);
#endif
        std::printf("\n");
    }
    return 0;
}
