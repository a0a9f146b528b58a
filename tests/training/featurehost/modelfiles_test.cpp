// The model files of the training scripts' texts: the trees and the launch model read back as the
// patterns manager reads them and score as the texts say; texts the layer could not take are
// refused before anything is written.
#include "modelfiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/module.h"

namespace {

std::string ModelFilesTestPath(const char* name)
{
    return std::string("featurehost-") + name + "-" + std::to_string(::getpid());
}

// Two trees: f2 < 0.5 ? (f0 < -1 ? 0.25 : -0.75) : 1.5, and a lone leaf 0.125; base -0.5.
constexpr const char* TinyTrees = "lumivex-trees 1\n"
                                  "base -0.5\n"
                                  "trees 2\n"
                                  "nodes 5\n"
                                  "2 0.5 1 2 0\n"
                                  "0 -1 3 4 0\n"
                                  "-1 0 -1 -1 1.5\n"
                                  "-1 0 -1 -1 0.25\n"
                                  "-1 0 -1 -1 -0.75\n"
                                  "nodes 1\n"
                                  "-1 0 -1 -1 0.125\n";

TEST(FeatureHostModelFiles, TreesRoundTripThroughTheCropClassifierFile)
{
    std::istringstream text(TinyTrees);
    const auto model = FeatureHost::ParseTreeText(text);
    const std::string path = ModelFilesTestPath("trees");
    FeatureHost::WriteCropClassifierFile(path, *model);
    const auto read = FeatureHost::ReadCropClassifierFile(path);
    std::remove(path.c_str());
    ASSERT_EQ(read->GetTreeCount(), 2);
    EXPECT_EQ(read->GetBaseScore(), -0.5);
    struct CCase {
        float f0, f2;
        double score;
    } const cases[] = {
        {-2.0f, 0.0f, -0.5 + 0.25 + 0.125},
        // A value equal to the threshold goes right, as xgboost's "less than" sends it.
        {-1.0f, 0.0f, -0.5 - 0.75 + 0.125},
        {-2.0f, 0.5f, -0.5 + 1.5 + 0.125},
        {5.0f, 0.4999999f, -0.5 - 0.75 + 0.125},
    };
    for (const CCase& c : cases) {
        Nvrx::CFloatVector vector(3);
        vector.SetAt(0, c.f0);
        vector.SetAt(2, c.f2);
        Nvrx::CClassificationResult result;
        ASSERT_TRUE(read->Classify(vector, result));
        EXPECT_NEAR(result.Probability[1], 1.0 / (1.0 + std::exp(-c.score)), 1e-12) << c.f0 << " " << c.f2;
    }
}

TEST(FeatureHostModelFiles, TreeTextsTheLayerCannotTakeAreRefused)
{
    const std::string tiny = TinyTrees;
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = tiny;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct CCase {
        const char* what;
        std::string text;
    } const cases[] = {
        {"NaN threshold", replaced("2 0.5 1 2 0", "2 nan 1 2 0")},
        {"infinite threshold", replaced("2 0.5 1 2 0", "2 inf 1 2 0")},
        {"threshold beyond float", replaced("2 0.5 1 2 0", "2 1e39 1 2 0")},
        {"NaN leaf", replaced("-1 0 -1 -1 1.5", "-1 0 -1 -1 nan")},
        {"NaN base", replaced("base -0.5", "base nan")},
        {"child before its parent", replaced("0 -1 3 4 0", "0 -1 0 4 0")},
        {"child out of the tree", replaced("0 -1 3 4 0", "0 -1 3 5 0")},
        {"negative feature", replaced("2 0.5 1 2 0", "-2 0.5 1 2 0")},
        {"no nodes", replaced("nodes 1\n-1 0 -1 -1 0.125\n", "nodes 0\n")},
        {"cut short", tiny.substr(0, tiny.size() - 8)},
        {"text after the trees", tiny + "1\n"},
        {"another version", replaced("lumivex-trees 1", "lumivex-trees 2")},
        {"another tag", replaced("lumivex-trees", "lumivex-forest")},
        {"more trees than the layer holds", replaced("trees 2", "trees 99999999")},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream text(c.text);
        EXPECT_THROW(FeatureHost::ParseTreeText(text), std::runtime_error);
    }
}

TEST(FeatureHostModelFiles, LogisticTextBecomesTheLaunchCriteriaFile)
{
    std::istringstream text("lumivex-logistic 1\nbias -2\nthreshold 0.25\nweights 3\n0.5 -2 4\n");
    const auto model = FeatureHost::ParseLogisticText(text);
    const std::string path = ModelFilesTestPath("launch");
    FeatureHost::WriteLaunchCriteriaFile(path, *model);
    const Vtrl::CPtr<Image::CCropLaunchCriteriaModel> read(new Image::CCropLaunchCriteriaModel());
    {
        Vtrl::CFile file(Vtrl::CUnicodeString::FromUtf8(path), 33);
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        read->Serialize(archive);
    }
    std::remove(path.c_str());
    EXPECT_EQ(read->GetThreshold(), 0.25);
    // p = logistic(-2 + 0.5 a - 2 b + 4 c) against 0.25: the margin against log(1/3) = -1.0986.
    struct CCase {
        float a, b, c;
        bool launch;
    } const cases[] = {{0, 0, 0, false},    {2, 0, 0, true}, {0, 0, 0.2f, false},
                       {0, 0, 0.25f, true}, {0, 1, 1, true}, {0, 0.5f, 0, false}};
    for (const CCase& c : cases) {
        Nvrx::CSparseFloatVector vector;
        vector.SetAt(0, c.a);
        vector.SetAt(1, c.b);
        vector.SetAt(2, c.c);
        EXPECT_EQ(read->Classify(vector), c.launch) << c.a << " " << c.b << " " << c.c;
    }
    std::istringstream infinite("lumivex-logistic 1\nbias 0\nthreshold 0.5\nweights 1\ninf\n");
    EXPECT_THROW(FeatureHost::ParseLogisticText(infinite), std::runtime_error);
}

TEST(FeatureHostModelFiles, FastCropValuesItsReaderRefusesReachNoFile)
{
    const std::string text =
        "lumivex-fastcrop 1\npreprocessor 150 EXPONENT 1 2 4 8 128\nlines 1 4 2\noffsets 1 0 0\n"
        "line-classifier logistic 0 3 1 2 3\ncandidates 10\nranges 0 1 0 1 0 1 0 1 0 1 0 1\n"
        "minimum-score 0.25\nquadrangle-classifier logistic 1 16 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n";
    const auto with = [&](const char* exponent) {
        std::string made = text;
        made.replace(made.find("EXPONENT"), 8, exponent);
        return made;
    };
    const std::string path = ModelFilesTestPath("fastcrop");
    {
        std::istringstream in(with("7"));
        const auto model = FeatureHost::ParseFastCropText(in);
        FeatureHost::WriteFastCropFile(path, *model);
        const auto read = FeatureHost::ReadFastCropFile(path);
        EXPECT_EQ(read->Preprocessor.PlaneSizeExponent, 7);
        EXPECT_EQ(read->QuadrangleFinder.MinimumScore, 0.25);
        EXPECT_EQ(read->LinesFinder.HoughSampleOffsets.size(), 1u);
    }
    std::remove(path.c_str());
    // A map of 2^20 pixels a side is more than the reader takes: refused, nothing left behind.
    std::istringstream in(with("20"));
    const auto model = FeatureHost::ParseFastCropText(in);
    EXPECT_ANY_THROW(FeatureHost::WriteFastCropFile(path, *model));
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
    std::istringstream none("lumivex-fastcrop 1\npreprocessor 150 7 1 2 4 8 128\nlines 1 4 2\noffsets 0\n"
                            "line-classifier none\n");
    EXPECT_THROW(FeatureHost::ParseFastCropText(none), std::runtime_error);
}

} // namespace
