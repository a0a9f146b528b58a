// Quality of the document edges (the image services' DetectDocumentEdges with default parameters,
// over the committed generic crop classifier), the fast crop at its three speeds (the committed
// models) and the compact crop at levels 1 and 10 on held-out photographs, beside the compact
// crop's OpenCV peer (Canny and contours, bench/cropinputs.h) on the same pixels. Not part of CI:
// the photographs come from the generator (training/generate, evaluation seeds, test split).
//
//   documentedges_eval MANIFEST      (training/evaluate/manifest.py FOLDER > MANIFEST)
//
// Both are scored the same way: the exact IoU of the found quadrangle with the truth inside the
// frame, 0 when nothing is found (a search's fallback, all four sides on the border, or no
// four-point contour of the peer). Printed per background and per frame size, with the mean time
// of one search (the picture decoded beforehand, once, for both).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Image/compactcrop.h"
#include "Image/documentedges.h"
#include "Image/fastcrop.h"
#include "Image/imageinfo.h"
#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "cropinputs.h"
#include "services.h"

namespace {

using TPolygon = std::vector<std::array<double, 2>>;

// The shoelace sum, with the last corner joined to the first. With y pointing down, corners that
// run clockwise on the screen give a positive area: (0,0), (1,0), (1,1), (0,1) sums to 2 and
// returns 1. The other direction gives -1, and an empty polygon gives 0.
double SignedArea(const TPolygon& polygon)
{
    double twice = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % polygon.size()];
        twice += a[0] * b[1] - a[1] * b[0];
    }
    return twice / 2;
}

// Sutherland-Hodgman: `subject` (a simple polygon) inside the convex polygon `clip`.
TPolygon ClipPolygon(const TPolygon& subject, TPolygon clip)
{
    // The side test below takes positive values as inside, which holds only for a positive area.
    // The polygon is a copy, so turning it round does not touch the caller's.
    if (SignedArea(clip) < 0) {
        std::reverse(clip.begin(), clip.end());
    }
    TPolygon output = subject;
    // Each edge of the clip polygon cuts what the edges before it left over. Once nothing is left,
    // the remaining edges are skipped.
    for (size_t i = 0; i < clip.size() && !output.empty(); ++i) {
        const auto a = clip[i];
        const auto b = clip[(i + 1) % clip.size()];
        // Positive on the inner side of the line through a and b, zero on it, and proportional to
        // the distance from it. For the edge (0,0) to (1,0) the point (0.5, 0.5) gives 0.5.
        const auto side = [&](const std::array<double, 2>& p) {
            return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
        };
        const TPolygon source = std::move(output);
        // A moved-from vector has an unspecified content, so it is cleared before it is filled
        // again.
        output.clear();
        for (size_t j = 0; j < source.size(); ++j) {
            const auto& current = source[j];
            const auto& previous = source[(j + source.size() - 1) % source.size()];
            const double sc = side(current), sp = side(previous);
            const auto cut = [&] {
                // The share of the way from the previous corner to the line: sp = 3 and sc = -1
                // give 0.75. It is called only when one value is negative and the other is not, so
                // the divisor is never zero.
                const double t = sp / (sp - sc);
                output.push_back(
                    {previous[0] + t * (current[0] - previous[0]), previous[1] + t * (current[1] - previous[1])});
            };
            // An edge coming in adds the crossing and then its end, an edge going out adds only
            // the crossing, and an edge wholly outside adds nothing. A corner on the line counts
            // as inside; if the next one is outside, the crossing repeats that corner, which adds
            // no area.
            if (sc >= 0) {
                if (sp < 0) {
                    cut();
                }
                output.push_back(current);
            } else if (sp >= 0) {
                cut();
            }
        }
    }
    return output;
}

// Both quadrangles are cut to the picture first, so a finder neither gains nor loses by where it
// puts corners beyond the border. Areas of 100 and 80 that share 60 score 60 / (100 + 80 - 60) =
// 0.5.
double InsideFrameIoU(const TPolygon& found, const TPolygon& truth, double width, double height)
{
    const TPolygon frame = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    const TPolygon truthIn = ClipPolygon(truth, frame);
    const TPolygon foundIn = ClipPolygon(found, frame);
    const double truthArea = std::fabs(SignedArea(truthIn));
    const double foundArea = std::fabs(SignedArea(foundIn));
    // A quadrangle with no area inside the frame scores 0, which also keeps the divisor below
    // above zero.
    if (truthArea <= 0 || foundArea <= 0) {
        return 0;
    }
    // The truth is the clipping polygon and so must be convex, which a convex quadrangle still is
    // after the cut to the frame. The found one need only be simple.
    const double inter = std::fabs(SignedArea(ClipPolygon(foundIn, truthIn)));
    // Rounding can lift the quotient of two equal shapes slightly above 1.
    return std::min(1.0, inter / (foundArea + truthArea - inter));
}

struct CEdgesPicture {
    std::string Path;
    int32_t Width = 0, Height = 0;
    std::string Background, Size;
    TPolygon Truth;
};

// One picture a line: path, width, height, background, size, then x and y of four corners. Fields
// end at white space, so a path or label must not contain any. A file that cannot be opened yields
// an empty list, which main reports.
std::vector<CEdgesPicture> ReadEdgesManifest(const char* path)
{
    std::ifstream in(path);
    std::vector<CEdgesPicture> pictures;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        CEdgesPicture picture;
        fields >> picture.Path >> picture.Width >> picture.Height >> picture.Background >> picture.Size;
        for (int k = 0; k < 4; ++k) {
            std::array<double, 2> corner{};
            fields >> corner[0] >> corner[1];
            picture.Truth.push_back(corner);
        }
        // A failed extraction leaves the stream failed, so this one test covers all 13 fields.
        // Blank and incomplete lines are dropped without a message.
        if (fields) {
            pictures.push_back(picture);
        }
    }
    return pictures;
}

// The picture decoded into a mapped image of the services (BGR rows for OpenCV beside it).
struct CDecodedPicture {
    Vtrl::CPtr<Image::IImage> Image;
    // Three channels for a colour picture, one for a gray picture.
    cv::Mat Peer;
};

// Copies the first page of the file row by row into both forms, so that every finder sees the same
// pixels and none of them pays for decoding.
CDecodedPicture DecodeEdgesPicture(Image::IImageServices& services, const std::string& path)
{
    const Vtrl::CPtr<Image::IImage> page = services.OpenImageFile(Vtrl::CUnicodeString::FromUtf8(path), 0)->GetPage(0);
    const Vtrl::CPtr<Image::IImageInfo> info = page->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    CDecodedPicture decoded;
    const Vtrl::CPtr<Image::IImageReader> reader = page->CreateReader();
    // The kind of reader decides the path: colour rows are copied as they are, three bytes a
    // pixel, to both targets.
    if (auto* rgb = dynamic_cast<Image::IRGBImageReader*>(reader.Get())) {
        decoded.Image = services.CreateMappedRGBImage(width, height, 300, 4);
        decoded.Peer = cv::Mat(height, width, CV_8UC3);
        const Vtrl::CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(decoded.Image);
        for (int32_t y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const uint8_t*>(rgb->LockLine(y));
            std::copy_n(line, static_cast<size_t>(width) * 3, reinterpret_cast<uint8_t*>(writer->LockLine(y)));
            std::copy_n(line, static_cast<size_t>(width) * 3, decoded.Peer.ptr<uint8_t>(y));
            // A locked row is used only up to its unlock, so both copies are made first.
            writer->UnlockLine(y);
            rgb->UnlockLine(y);
        }
        return decoded;
    }
    // The cast to a reference throws std::bad_cast when the reader is neither colour nor gray.
    // Nothing here catches it, so such a picture ends the run.
    auto& gray = dynamic_cast<Image::IGrayImageReader&>(*reader);
    decoded.Image = services.CreateMappedGrayImage(width, height, 300, 4);
    decoded.Peer = cv::Mat(height, width, CV_8UC1);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(decoded.Image);
    for (int32_t y = 0; y < height; ++y) {
        const Image::CGrayColor* line = gray.LockLine(y);
        std::copy_n(line, static_cast<size_t>(width), writer->LockLine(y));
        // The library's gray is darkness; OpenCV's is brightness.
        for (int32_t x = 0; x < width; ++x) {
            // A darkness of 200 becomes a brightness of 55.
            decoded.Peer.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(255 - line[x]);
        }
        writer->UnlockLine(y);
        gray.UnlockLine(y);
    }
    return decoded;
}

// The sums of one finder over one set of photos.
struct CEdgesScore {
    // Both are sums; they become means only when the table is printed, divided by Count.
    double IoU = 0, Ms = 0;
    int Count = 0;
};

// A finder: the quadrangle it finds (corners clockwise from the top left), none when it finds
// nothing.
using TEdgesFinder = std::function<std::optional<TPolygon>(const CDecodedPicture&)>;

// Nothing counts as found only if all four sides are defaults. With even one side detected the
// quadrangle is scored, its default sides included. The corners are taken in the order of the
// hypothesis, which must run around the outline for the area to be right.
std::optional<TPolygon> HypothesisPolygon(const Image::ICropHypothesis& hypothesis)
{
    bool allDefault = true;
    for (int32_t side = 0; side < 4; ++side) {
        allDefault = allDefault && hypothesis.IsSideDefault(side);
    }
    if (allDefault) {
        return std::nullopt;
    }
    TPolygon polygon;
    for (int32_t k = 0; k < 4; ++k) {
        Vtrl::CPoint corner;
        hypothesis.GetCorner(k, corner);
        polygon.push_back({static_cast<double>(corner.x), static_cast<double>(corner.y)});
    }
    return polygon;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Returns 2 for a wrong call, 1 for a manifest without a usable line and 0 after the table is
// printed. Each picture is decoded once, given to every finder in turn, and its scores are added
// to three sets.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: documentedges_eval MANIFEST\n");
        return 2;
    }
    const std::vector<CEdgesPicture> pictures = ReadEdgesManifest(argv[1]);
    if (pictures.empty()) {
        std::fprintf(stderr, "documentedges_eval: no pictures in %s\n", argv[1]);
        return 1;
    }
    // The modules and extensions are loaded before the services and the objects created by name
    // below are asked for.
    CropBench::LoadModules();
    TestSupport::LoadExtensions();
    const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
    const Vtrl::CPtr<Image::IDetectDocumentEdgesParams> params =
        Vtrl::CreateObject<Image::IDetectDocumentEdgesParamsCreator>(Image::DetectDocumentEdgesParamsCreatorName)
            ->CreateDefault();
    const Vtrl::CPtr<Image::IFastCrop> fast = Vtrl::CreateObject<Image::IFastCrop>(Image::FastCropName);
    const Vtrl::CPtr<Image::ICompactCrop> compact = Vtrl::CreateObject<Image::ICompactCrop>(Image::CompactCropName);
    // Makes a finder for one level. Its parameters are set up here once, outside the timing. The
    // inner lambda captures by value because levelParams ends with this call while the finder
    // lives on in the list; a captured reference would dangle.
    const auto compactAt = [&](int32_t level) {
        const Vtrl::CPtr<Image::ICompactCropParams> levelParams =
            Vtrl::CreateObject<Image::ICompactCropParams>(Image::CompactCropParamsName);
        levelParams->SetLevel(level);
        return [=](const CDecodedPicture& decoded) -> std::optional<TPolygon> {
            Vtrl::CPtr<Image::ICropHypothesis> found;
            compact->Find(found, decoded.Image, levelParams);
            return HypothesisPolygon(*found);
        };
    };
    // Here too the capture is by value, since speed is a parameter that is gone once the finder is
    // returned.
    const auto fastAt = [&](int32_t speed) {
        return [=](const CDecodedPicture& decoded) -> std::optional<TPolygon> {
            Vtrl::CPtr<Image::ICropHypothesis> found;
            fast->FindQuadrangle(found, decoded.Image, speed, Vtrl::CRect());
            return HypothesisPolygon(*found);
        };
    };
    // The position in this list is the index of a finder's scores in every set and the order of
    // the table's columns, so a finder added here needs no change elsewhere.
    const std::vector<std::pair<std::string, TEdgesFinder>> finders = {
        {"document edges",
         [&](const CDecodedPicture& decoded) -> std::optional<TPolygon> {
             const Vtrl::CPtr<Image::IDetectDocumentEdgesResult> edges =
                 services->DetectDocumentEdges(decoded.Image, params);
             if (edges->AreAllSidesDefault()) {
                 return std::nullopt;
             }
             // The result's corners: top left, top right, bottom left, bottom right.
             TPolygon found;
             // Swaps the last two corners to walk around the outline. In the order 0, 1, 2, 3 the
             // sides would cross, and the signed area of a rectangle would come out as 0, which
             // scores as a miss.
             for (int32_t k : {0, 1, 3, 2}) {
                 const Vtrl::CPoint& corner = edges->GetCorner(k);
                 found.push_back({static_cast<double>(corner.x), static_cast<double>(corner.y)});
             }
             return found;
         }},
        {"fast crop, fast", fastAt(0)},
        {"fast crop, medium", fastAt(1)},
        {"fast crop, slow", fastAt(2)},
        {"compact crop, level 1", compactAt(1)},
        {"compact crop, level 10", compactAt(10)},
        {"OpenCV",
         [](const CDecodedPicture& decoded) -> std::optional<TPolygon> {
             const std::vector<cv::Point> contour = CropBench::PeerFindDocument(decoded.Peer);
             if (contour.size() != 4) {
                 return std::nullopt;
             }
             // The peer works on a copy 500 rows high.
             const double scale = static_cast<double>(decoded.Peer.rows) / 500.0;
             TPolygon found;
             for (const cv::Point& point : contour) {
                 // For a picture 3000 rows high the scale is 6, so the peer's point (50, 100)
                 // becomes (300, 600) in the coordinates of the truth.
                 found.push_back({point.x * scale, point.y * scale});
             }
             return found;
         }},
    };
    // Per set ("all", "background X", "size Y"), per finder.
    std::map<std::string, std::vector<CEdgesScore>> sets;
    for (const CEdgesPicture& picture : pictures) {
        const CDecodedPicture decoded = DecodeEdgesPicture(*services, picture.Path);
        for (size_t f = 0; f < finders.size(); ++f) {
            // The clock covers the search and the conversion of its result to a polygon, but
            // neither the decoding nor the scoring.
            const auto start = std::chrono::steady_clock::now();
            const std::optional<TPolygon> found = finders[f].second(decoded);
            const double ms = MillisecondsSince(start);
            // The frame comes from the manifest and not from the decoded picture, so its sizes
            // must be those of the file for the score to hold.
            const double iou = found ? InsideFrameIoU(*found, picture.Truth, picture.Width, picture.Height) : 0.0;
            // The prefixes keep a background and a size apart even if their labels were the same
            // word.
            for (const std::string& set :
                 {std::string("all"), "background " + picture.Background, "size " + picture.Size}) {
                std::vector<CEdgesScore>& scores = sets[set];
                // Gives a new set one zeroed score per finder and changes nothing on later visits.
                scores.resize(finders.size());
                // A miss adds 0 but is still counted, so it lowers the mean: 0.9, 0.9 and a miss
                // give 0.6.
                scores[f].IoU += iou;
                scores[f].Ms += ms;
                ++scores[f].Count;
            }
        }
    }
    std::printf("mean IoU inside the frame (mean ms of one search)\n\n| set | photos |");
    for (const auto& finder : finders) {
        std::printf(" %s |", finder.first.c_str());
    }
    std::printf("\n|---|---|");
    for (size_t f = 0; f < finders.size(); ++f) {
        std::printf("---|");
    }
    std::printf("\n");
    // The map is sorted by name, so "all" comes first, then the backgrounds, then the sizes. Each
    // picture is added once for every finder, so the first finder's count is the number of photos.
    // A set exists only once a score was added to it, so no count is 0 in the divisions.
    for (const auto& [name, scores] : sets) {
        std::printf("| %s | %d |", name.c_str(), scores[0].Count);
        for (const CEdgesScore& score : scores) {
            std::printf(" %.4f (%.1f) |", score.IoU / score.Count, score.Ms / score.Count);
        }
        std::printf("\n");
    }
    return 0;
}
