// lumivex-featurehost crop OUTPUT LIST: the crop classifiers' rows of every picture in LIST.
#include "crop.h"

#include <array>
#include <cstdio>
#include <string>

#include "Image/crop.h"
#include "Vtrl/errors.h"
#include "crop/crop.h"
#include "crop/cropestimator.h"
#include "crop/cropfeaturescreator.h"
#include "featurehost.h"

namespace FeatureHost {

// Turns pictures into rows for the crop classifiers. For one picture, side candidates are searched
// around a default quadrangle, the estimator walks their combinations, and its callback writes a
// row for each accepted one. The command feeds every listed picture into one shared row file and
// closes it at the end, so that a failed last write is reported. A row's integers must be written
// before its floats, since the file keeps the order of the calls.
int32_t WriteCropRows(const Vtrl::CPtr<Image::IImage>& image, int32_t picture, CRowFile& rows)
{
    // The parameters of the image services' document edges: the search the models serve.
    const Vtrl::CPtr<Image::ICropParams> params = Vtrl::CreateObject<Image::ICropParams>(Image::CropParamsName);
    const std::array<Vtrl::CPoint, 4> quadrangle = Image::ComputeCropDefaultQuadrangle(image, params);
    const Vtrl::CPtr<Image::CSidesHypotheses> sides = Image::FindCropSideCandidates(image, params, quadrangle);
    Image::CCropEstimator estimator;
    estimator.Initialize(image, sides);
    int32_t combination = 0;
    int32_t written = 0;
    std::array<int32_t, CropRowHead> head{};
    std::array<float, Image::CropFeatureCount> features{};
    estimator.VisitCombinations([&](const Image::CSideIndexes& indexes, bool accepted,
                                    const Nvrx::CSparseFloatVector& vector,
                                    const std::array<Vtrl::CPoint, 4>& corners) {
        // Rejected combinations are counted too: if the first two are rejected and the third
        // accepted, the first row carries number 2.
        const int32_t number = combination++;
        if (!accepted) {
            return;
        }
        int32_t bits = 0;
        for (size_t side = 0; side < sides->Sides.size(); ++side) {
            // Default sides 0 and 2 give 1 | 4 = 5.
            if (sides->Sides[side][indexes.Indexes[side]]->IsDefault()) {
                bits |= 1 << side;
            }
        }
        head[0] = picture;
        head[1] = number;
        head[2] = bits;
        for (size_t k = 0; k < 4; ++k) {
            // Corner 0 fills slots 3 and 4, corner 3 fills slots 9 and 10, the last of the eleven.
            head[3 + 2 * k] = corners[k].x;
            head[4 + 2 * k] = corners[k].y;
        }
        for (int32_t i = 0; i < Image::CropFeatureCount; ++i) {
            // The sparse vector is spread into a dense array, so that each row has the same width.
            features[static_cast<size_t>(i)] = vector.GetValue(i);
        }
        rows.WriteInts(head);
        rows.WriteFloats(features);
        ++written;
    });
    return written;
}

int RunCropCommand(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "lumivex-featurehost crop: OUTPUT LIST expected\n");
        return ExitUsage;
    }
    return RunGuarded("crop", [&] {
        const std::vector<std::string> pictures = ReadLines(std::string(arguments[1]));
        CRowFile rows{std::string(arguments[0]), std::string_view(CropRowTag, 8), CropRowValues};
        for (size_t i = 0; i < pictures.size(); ++i) {
            // A blank line writes nothing but keeps its number: with a blank second line, the
            // pictures around it are 0 and 2.
            if (!pictures[i].empty()) {
                WriteCropRows(OpenPicture(pictures[i]), static_cast<int32_t>(i), rows);
            }
        }
        rows.Close();
        return ExitDone;
    });
}

} // namespace FeatureHost
