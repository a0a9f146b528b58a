// The fast-crop rows of the training-feature host: the line rows are the candidates the engine
// scores, and the quadrangle rows, scored by the model's classifier, hold the engine's answer as
// their best row.
#include "fastcrop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Image/crop.h"
#include "crop/fastcrop.fastcrop.h"
#include "crop/fastcrop.linesfinder.h"
#include "modelfiles.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

// A model that finds a light page on a dark desk: lines by the Hough value at their maximum,
// quadrangles by their lines' scores and the support along their sides.
constexpr const char* FastCropHostModelText =
    "lumivex-fastcrop 1\n"
    "preprocessor 150 8 1 2 4 8 128\n"
    "lines 1 5 2\n"
    "offsets 9 -1 -1 0 -1 1 -1 -1 0 0 0 1 0 -1 1 0 1 1 1\n"
    "line-classifier logistic -3 12 0 0 0 0 12 0 0 0 0 0 0 0\n"
    "candidates 200\n"
    "ranges -3.4e38 3.4e38 -3.4e38 3.4e38 0.9 2.2 -3.4e38 3.4e38 0.4 2.5 -3.4e38 3.4e38\n"
    "minimum-score 0.05\n"
    "quadrangle-classifier logistic -2 16 1 -1 2 0 1 -1 2 0 1 -1 2 0 1 -1 2 0\n";

// Reads every value of a row as a 32-bit integer, floats included, whose bits stay untouched until
// FastCropRowFloat turns them back. A file that does not open adds a failure and gives no rows.
std::vector<std::vector<int32_t>> ReadFastCropHostRows(const std::string& path, int32_t width)
{
    std::vector<std::vector<int32_t>> rows;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "no rows at " << path;
        return rows;
    }
    char tag[8] = {};
    int32_t stored = 0;
    EXPECT_EQ(std::fread(tag, 1, 8, file), 8u);
    EXPECT_EQ(std::fread(&stored, 4, 1, file), 1u);
    EXPECT_EQ(stored, width);
    // Rows are cut by the width the caller expects, not by the stored one, so the check above must
    // pass for the values to line up.
    std::vector<int32_t> row(static_cast<size_t>(width));
    while (std::fread(row.data(), 4, row.size(), file) == row.size()) {
        rows.push_back(row);
    }
    std::fclose(file);
    return rows;
}

float FastCropRowFloat(const std::vector<int32_t>& row, size_t at)
{
    float value = 0;
    // Copies the bits instead of converting the number: the float 1.0 is stored as 0x3F800000, and
    // a cast of that integer would give 1065353216.
    std::memcpy(&value, &row[at], 4);
    return value;
}

TEST(FeatureHostFastCrop, RowsAreWhatTheEngineScores)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    std::istringstream text(FastCropHostModelText);
    const Vtrl::CPtr<Image::CFastCropParams> model = FeatureHost::ParseFastCropText(text);
    const Vtrl::CPtr<Image::IImage> image =
        TestSupport::MakeSyntheticPhoto(TestSupport::MakePerspectivePhotoSpec(640, 480, true, 11)).CreateImage();
    // Both halves of the test write to this path, so the line rows must be in memory before the
    // quadrangle file is created.
    const std::string path = "featurehost-fastcrop-" + std::to_string(::getpid()) + ".rows";

    // Lines: the engine's candidates of every side, with the vectors its classifier scores.
    {
        // The row width depends on the model, so the writer here and the reader below must compute
        // it from the same one.
        FeatureHost::CRowFile file(path, "LVXFCLN1", FeatureHost::FastCropLineRowValues(*model));
        FeatureHost::WriteFastCropLineRows(image, *model, 3, file);
        file.Close();
    }
    const auto lines = ReadFastCropHostRows(path, FeatureHost::FastCropLineRowValues(*model));
    Image::CFastCropLineLists scored;
    {
        Vtrl::CPtr<Image::IImage> edgeMap;
        double sx = 0, sy = 0;
        // Runs the engine's first two stages by hand, preprocessing and then the line search, to
        // get the scored candidates themselves. The two scale outputs are required by the call but
        // not used here.
        Image::CFastCropPreprocessor(model->Preprocessor).Preprocess(image, edgeMap, sx, sy);
        ASSERT_FALSE(edgeMap.IsNull());
        Image::CFastCropLinesFinder(model->LinesFinder).FindLines(edgeMap, scored);
    }
    size_t engineLines = 0;
    for (const auto& side : scored.Sides) {
        engineLines += side.size();
    }
    // Equal counts complete the search below: that one shows that each row is a candidate of the
    // engine, this one that the host did not write fewer or more.
    ASSERT_EQ(lines.size(), engineLines);
    for (const auto& row : lines) {
        EXPECT_EQ(row[0], 3);
        // The vector is what remains of the row after its head, so its length follows the model's
        // row width.
        Nvrx::CFloatVector vector(static_cast<int>(row.size()) - FeatureHost::FastCropLineRowHead);
        for (int i = 0; i < vector.Size(); ++i) {
            vector.SetAt(i, FastCropRowFloat(row, static_cast<size_t>(FeatureHost::FastCropLineRowHead + i)));
        }
        const double score = Image::ClassifyFastCropVector(*model->LinesFinder.LineClassifier, vector);
        bool found = false;
        // row[1] is the index of the side, and the search stays within that side: the same line
        // found under another side does not count.
        for (const Image::CFastCropLine& line : scored.Sides[row[1]]) {
            // The score must match exactly, not nearly. The features were stored bit for bit and
            // go through the same classifier, so a difference means that the host wrote another
            // vector.
            found = found || (line.A == row[2] && line.B == row[3] && line.C == row[4] && line.Score == score);
        }
        EXPECT_TRUE(found) << "side " << row[1] << ": " << row[2] << " " << row[3] << " " << row[4];
    }

    // Quadrangles: the best row under the model's classifier is the engine's answer.
    {
        FeatureHost::CRowFile file(path, "LVXFCQD1", FeatureHost::FastCropQuadrangleRowValues);
        FeatureHost::WriteFastCropQuadrangleRows(image, *model, 3, file);
        file.Close();
    }
    const auto quadrangles = ReadFastCropHostRows(path, FeatureHost::FastCropQuadrangleRowValues);
    // Removed as soon as the rows are in memory, before the assertions below can end the test.
    std::remove(path.c_str());
    ASSERT_FALSE(quadrangles.empty());
    // Starting from the model's minimum makes a row count only when it scores above it. If none
    // does, chosen stays null and the assertion after the loop stops the test before it is used.
    double best = model->QuadrangleFinder.MinimumScore;
    const std::vector<int32_t>* chosen = nullptr;
    for (const auto& row : quadrangles) {
        Nvrx::CFloatVector vector(16);
        for (int i = 0; i < 16; ++i) {
            // The 16 values for the classifier start 14 places after the head: i = 0 reads head +
            // 14 and i = 15 reads head + 29. A change of the row layout must be followed here.
            vector.SetAt(i,
                         FastCropRowFloat(row, static_cast<size_t>(FeatureHost::FastCropQuadrangleRowHead + 14 + i)));
        }
        const double score = Image::ClassifyFastCropVector(*model->QuadrangleFinder.QuadrangleClassifier, vector);
        // Strictly greater, so of several rows with the same best score the first is kept. The
        // corner checks below depend on that choice.
        if (score > best) {
            best = score;
            chosen = &row;
        }
    }
    ASSERT_NE(chosen, nullptr);
    Vtrl::CPtr<Image::ICropHypothesis> found;
    Image::CFastCrop().FindQuadrangle(found, image, model, Vtrl::CRect());
    ASSERT_FALSE(found.IsNull());
    // Exact equality again: the best score recomputed from the stored row has to be the very
    // number the engine reports.
    EXPECT_EQ(found->GetConfidence(), best);
    for (int32_t k = 0; k < 4; ++k) {
        Vtrl::CPoint corner;
        found->GetCorner(k, corner);
        // The corners follow the first value of the row as x, y pairs: corner 0 is at 1 and 2,
        // corner 3 at 7 and 8.
        EXPECT_EQ(corner.x, (*chosen)[static_cast<size_t>(1 + 2 * k)]) << "corner " << k;
        EXPECT_EQ(corner.y, (*chosen)[static_cast<size_t>(2 + 2 * k)]) << "corner " << k;
    }
}

} // namespace
