// The crop rows of the training-feature host: every row is a combination the crop engine itself
// scores, with the same corners and the same vector (so the same score under any model), and the
// engine scores no combination the host left out.
#include "crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "Image/crop.h"
#include "crop/crop.h"
#include "cropmodels.h"
#include "hostio.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

namespace {

// One row as stored in the file: the integer head, then the features as floats. The test reads the
// image number from Head[0], the combination number from Head[1] and the corner coordinates from
// index 3 on.
struct CHostCropRow {
    std::array<int32_t, FeatureHost::CropRowHead> Head{};
    std::array<float, Image::CropFeatureCount> Features{};
};

// Reads back an 8-byte tag, a 32-bit count of values per row, and then rows up to the end of the
// file. A file that does not open is reported and gives no rows, which the caller's check of the
// count then stops on.
std::vector<CHostCropRow> ReadHostCropRows(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    std::vector<CHostCropRow> rows;
    if (file == nullptr) {
        return rows;
    }
    char tag[8] = {};
    int32_t width = 0;
    EXPECT_EQ(std::fread(tag, 1, 8, file), 8u);
    EXPECT_EQ(std::string(tag, 8), "LVXCROP1");
    EXPECT_EQ(std::fread(&width, 4, 1, file), 1u);
    EXPECT_EQ(width, FeatureHost::CropRowValues);
    CHostCropRow row;
    while (std::fread(row.Head.data(), 4, row.Head.size(), file) == row.Head.size()) {
        // Once a head has been read its features must follow in full, so a row cut off there is
        // reported.
        EXPECT_EQ(std::fread(row.Features.data(), 4, row.Features.size(), file), row.Features.size());
        rows.push_back(row);
    }
    std::fclose(file);
    return rows;
}

// (corners, score): what the engine hands out of one combination.
using TScoredQuadrangle = std::tuple<std::array<int32_t, 8>, double>;

TEST(FeatureHostCrop, RowsAreTheCombinationsTheEngineScores)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const auto model = TestSupport::MakeCropEdgeContrastModel(60.0f);
    // Lives until the end of the test because both cases need it: the host rows are scored with
    // this model directly, and the scores can agree only if the engine uses the same one.
    const TestSupport::CScopedCropPatterns patterns(*model, &Image::ReleaseServicesCorePatternsManager);
    struct CCase {
        const char* what;
        int32_t width, height;
        bool colour;
        uint32_t seed;
    } const cases[] = {{"colour photo", 640, 480, true, 5}, {"gray photo", 480, 640, false, 9}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Vtrl::CPtr<Image::IImage> image =
            TestSupport::MakeSyntheticPhoto(TestSupport::MakePerspectivePhotoSpec(c.width, c.height, c.colour, c.seed))
                .CreateImage();

        // The process number keeps test processes running at the same time in one folder from
        // overwriting each other's rows.
        const std::string path = "featurehost-crop-" + std::to_string(::getpid()) + ".rows";
        int32_t written = 0;
        {
            FeatureHost::CRowFile file(path, "LVXCROP1", FeatureHost::CropRowValues);
            written = FeatureHost::WriteCropRows(image, 7, file);
            // Closed before the file is opened again for reading, so that all rows are there to be
            // read.
            file.Close();
        }
        const std::vector<CHostCropRow> rows = ReadHostCropRows(path);
        // Removed before the assertions below, which may end the test early.
        std::remove(path.c_str());
        ASSERT_EQ(static_cast<int32_t>(rows.size()), written);
        // At least two rows are required; with fewer, the check of the rising numbers would
        // compare nothing.
        ASSERT_GT(written, 1);

        std::vector<TScoredQuadrangle> host;
        Nvrx::CFloatVector vector(Image::CropFeatureCount);
        for (const CHostCropRow& row : rows) {
            EXPECT_EQ(row.Head[0], 7);
            for (int32_t i = 0; i < Image::CropFeatureCount; ++i) {
                vector.SetAt(i, row.Features[static_cast<size_t>(i)]);
            }
            Nvrx::CClassificationResult result;
            ASSERT_TRUE(model->Classify(vector, result));
            std::array<int32_t, 8> corners{};
            // Everything after the first three head values is copied into eight slots, so the head
            // may not grow past 11 values without a change here.
            std::copy(row.Head.begin() + 3, row.Head.end(), corners.begin());
            host.emplace_back(corners, result.Probability[1]);
        }
        // Combination numbers rise: the rows keep the generator's order.
        for (size_t i = 1; i < rows.size(); ++i) {
            // Strictly less: a repeated number fails, while gaps between numbers are allowed.
            EXPECT_LT(rows[i - 1].Head[1], rows[i].Head[1]);
        }

        // The engine, asked for every hypothesis with its corners as found.
        const Vtrl::CPtr<Image::ICropParams> params = Vtrl::CreateObject<Image::ICropParams>(Image::CropParamsName);
        params->SetOutputMode(0);
        // Asks for as many hypotheses as there can be combinations, so that the requested count
        // does not cut the list and hide one the host left out.
        params->SetHypothesesCount(Image::CCropEstimator::MaxCombinations);
        Vtrl::CObjectArray<Image::ICropHypothesis> hypotheses;
        Image::CCrop().FindHypotheses(image, params, hypotheses);
        std::vector<TScoredQuadrangle> engine;
        for (int32_t i = 0; i < hypotheses.GetSize(); ++i) {
            std::array<int32_t, 8> corners{};
            for (int32_t k = 0; k < 4; ++k) {
                Vtrl::CPoint point;
                hypotheses[i]->GetCorner(k, point);
                // x and y alternate as in the row's head: corner 1 fills slots 2 and 3. Another
                // layout here would make equal quadrangles compare as different.
                corners[static_cast<size_t>(2 * k)] = point.x;
                corners[static_cast<size_t>(2 * k + 1)] = point.y;
            }
            engine.emplace_back(corners, hypotheses[i]->GetConfidence());
        }
        // The two lists may come in different orders, so both are sorted by corners and then by
        // score. Duplicates stay in, so the comparison also covers how often a combination occurs.
        std::sort(host.begin(), host.end());
        std::sort(engine.begin(), engine.end());
        // The scores are compared exactly, without a tolerance. That works because the file keeps
        // the floats' bits, so the classifier gets the very values the host wrote.
        EXPECT_EQ(host, engine);
    }
}

} // namespace
