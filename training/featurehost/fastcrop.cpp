// lumivex-featurehost fastcrop-lines and fastcrop-quads MODEL OUTPUT LIST: the fast crop's rows of
// every picture in LIST under the settings of MODEL.
#include "fastcrop.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Vtrl/errors.h"
#include "crop/fastcrop.linesfinder.h"
#include "crop/fastcrop.preprocessor.h"
#include "crop/fastcrop.quadranglefinder.h"
#include "featurehost.h"
#include "modelfiles.h"
#include "toolset/linegeometry.h"

namespace FeatureHost {

namespace {

// The edge map of the model's preprocessor and its scales; null when the picture is too small.
Vtrl::CPtr<Image::IImage> FastCropEdgeMap(const Vtrl::CPtr<Image::IImage>& image, const Image::CFastCropParams& params,
                                          double& sx, double& sy)
{
    // Preprocess answers through its arguments: the map lands in this local, the scales directly
    // in the caller's variables. Callers test the map for null before they use a scale.
    Vtrl::CPtr<Image::IImage> edgeMap;
    Image::CFastCropPreprocessor(params.Preprocessor).Preprocess(image, edgeMap, sx, sy);
    return edgeMap;
}

// The common body of both fast crop commands, which differ in name, tag, row width and row writer.
// The width is passed as a function because it can depend on the model, which is read only in
// here.
int RunFastCropRows(std::string_view command, std::span<const std::string_view> arguments, const char* tag,
                    int32_t (*width)(const Image::CFastCropParams&),
                    int32_t (*write)(const Vtrl::CPtr<Image::IImage>&, const Image::CFastCropParams&, int32_t,
                                     CRowFile&))
{
    if (arguments.size() != 3) {
        std::fprintf(stderr, "lumivex-featurehost %.*s: MODEL OUTPUT LIST expected\n", static_cast<int>(command.size()),
                     command.data());
        return ExitUsage;
    }
    return RunGuarded(command, [&] {
        const Vtrl::CPtr<Image::CFastCropParams> params = ReadFastCropFile(std::string(arguments[0]));
        const std::vector<std::string> pictures = ReadLines(std::string(arguments[2]));
        // The output is created after the model and the list have been read, so a failure in
        // either leaves an existing output file as it was.
        CRowFile rows{std::string(arguments[1]), tag, width(*params)};
        for (size_t i = 0; i < pictures.size(); ++i) {
            // Skipped blank lines still use up an index, which keeps picture numbers equal to
            // zero-based line numbers.
            if (!pictures[i].empty()) {
                write(OpenPicture(pictures[i]), *params, static_cast<int32_t>(i), rows);
            }
        }
        rows.Close();
        return ExitDone;
    });
}

// Fits the width callback's signature and ignores the settings: a quadrangle row is 9 + 14 + 16 =
// 39 values under every model.
int32_t QuadrangleRowValues(const Image::CFastCropParams&)
{
    return FastCropQuadrangleRowValues;
}

} // namespace

int32_t FastCropLineRowValues(const Image::CFastCropParams& params)
{
    // With 20 Hough offsets a row has 6 + 20 + 3 = 29 values. This must stay equal to the head
    // plus the vector of MakeFastCropLineFeatures, because the row file does not compare what is
    // written with the count in its header.
    return FastCropLineRowHead + static_cast<int32_t>(params.LinesFinder.HoughSampleOffsets.size()) + 3;
}

int32_t WriteFastCropLineRows(const Vtrl::CPtr<Image::IImage>& image, const Image::CFastCropParams& params,
                              int32_t picture, CRowFile& rows)
{
    double sx = 0, sy = 0;
    const Vtrl::CPtr<Image::IImage> edgeMap = FastCropEdgeMap(image, params, sx, sy);
    // A picture without a map adds no rows and is no error; the run goes on with the next one.
    if (edgeMap.IsNull()) {
        return 0;
    }
    // One length stands for the map's size in the row, and it is taken from the height.
    const int32_t side = edgeMap->GetImageInfo()->GetHeight();
    Image::CFastCropLineLists lists;
    // The lists come from the bare candidate search here, while the quadrangle rows fill theirs
    // through the lines finder.
    Image::FindFastCropSideCandidates(edgeMap, params.LinesFinder, lists);
    int32_t written = 0;
    for (int32_t s = 0; s < 4; ++s) {
        for (const Image::CFastCropLine& line : lists.Sides[s]) {
            // C is exact in 32 bits for every map the model archive accepts.
            Vtrl::CheckInternal(line.C >= INT32_MIN && line.C <= INT32_MAX);
            const std::array<int32_t, FastCropLineRowHead> head = {
                picture, s, line.A, line.B, static_cast<int32_t>(line.C), side};
            const Nvrx::CFloatVector vector = Image::MakeFastCropLineFeatures(line, params.LinesFinder);
            rows.WriteInts(head);
            rows.WriteFloats({vector.GetPtr(), static_cast<size_t>(vector.Size())});
            ++written;
        }
    }
    return written;
}

int32_t WriteFastCropQuadrangleRows(const Vtrl::CPtr<Image::IImage>& image, const Image::CFastCropParams& params,
                                    int32_t picture, CRowFile& rows)
{
    double sx = 0, sy = 0;
    const Vtrl::CPtr<Image::IImage> edgeMap = FastCropEdgeMap(image, params, sx, sy);
    if (edgeMap.IsNull()) {
        return 0;
    }
    Image::CFastCropLineLists lists;
    // The lists must be filled before the quadrangle search, which builds its candidates from
    // them.
    Image::CFastCropLinesFinder(params.LinesFinder).FindLines(edgeMap, lists);
    int32_t written = 0;
    // The callback writes straight to the file, so rows stand in the order of the visits and the
    // returned count is the number of callbacks.
    Image::CFastCropQuadrangleFinder(params.QuadrangleFinder)
        .VisitCandidates(edgeMap->GetImageInfo()->GetHeight(), lists,
                         [&](const Image::CFastCropQuadrangle& candidate, const Nvrx::CFloatVector& vector) {
                             std::array<int32_t, FastCropQuadrangleRowHead> head{};
                             head[0] = picture;
                             for (int32_t i = 0; i < 4; ++i) {
                                 // As the engine maps a found corner back to the picture.
                                 const Vtrl::CPoint corner = candidate.Corners.GetPoint(i);
                                 // Each axis has its own scale: a map x of 100 with sx = 2.5
                                 // becomes 250 in the picture. Corner 3 fills slots 7 and 8, the
                                 // last of the nine.
                                 head[static_cast<size_t>(1 + 2 * i)] = ::RoundHalfAwayFromZero(corner.x * sx);
                                 head[static_cast<size_t>(2 + 2 * i)] = ::RoundHalfAwayFromZero(corner.y * sy);
                             }
                             // Geometry features take places 0 to 13 and the classifier's vector
                             // 14 to 29, so both groups go out in a single write.
                             std::array<float, 14 + 16> values{};
                             for (size_t i = 0; i < 14; ++i) {
                                 values[i] = static_cast<float>(candidate.GeometryFeatures[i]);
                             }
                             // The loop below reads exactly 16 entries; a vector of another length
                             // would shift or lose columns, so it must not get past this check.
                             Vtrl::CheckInternal(vector.Size() == 16);
                             for (int32_t i = 0; i < 16; ++i) {
                                 values[static_cast<size_t>(14 + i)] = vector[i];
                             }
                             rows.WriteInts(head);
                             rows.WriteFloats(values);
                             ++written;
                         });
    return written;
}

int RunFastCropLinesCommand(std::span<const std::string_view> arguments)
{
    // The width function and the writer must belong together, since the header's count comes from
    // one and the rows from the other. The tag must have eight characters, as the row file's
    // constructor demands.
    return RunFastCropRows("fastcrop-lines", arguments, "LVXFCLN1", &FastCropLineRowValues, &WriteFastCropLineRows);
}

int RunFastCropQuadranglesCommand(std::span<const std::string_view> arguments)
{
    return RunFastCropRows("fastcrop-quads", arguments, "LVXFCQD1", &QuadrangleRowValues, &WriteFastCropQuadrangleRows);
}

} // namespace FeatureHost
