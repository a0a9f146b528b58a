// Tests of the boosted model: the text model file with every check, scores against hand-computed
// votes and a dense reference, the probability's cut-offs and the archive form.
#include "algorithms/adaboostmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Vtrl/memoryfile.h"
#include "Vtrl/trace.h"
#include "classifiertexts.h"
#include "internalerror.h"
#include "streamfile.h"

namespace {

using namespace ClassifierTexts;
using Image::CAdaBoostModel;

// Loads boosted models from text and from archives and holds their scores, classes and
// probabilities against numbers worked out separately. Most tests start from a valid model text,
// either changed in one place and loaded for its error, or loaded and scored on feature vectors.
// The archive tests store a loaded model, or write its fields by hand, and read the bytes back
// both from memory and through a stream. Refused input must leave an object without a model, even
// one that held a model before. Trace output is caught by a scoped sink, so it can be checked or
// kept quiet.
std::string LoadError(CAdaBoostModel& model, std::string_view text)
{
    auto reader = Reader(text);
    return ErrorOf([&] { model.LoadText(reader, u"model.txt"); }, u"model.txt");
}

// For texts expected to load: no error is caught here, so a refused text ends the calling test
// with the exception.
CAdaBoostModel Loaded(std::string_view text)
{
    CAdaBoostModel model;
    auto reader = Reader(text);
    model.LoadText(reader, u"model.txt");
    return model;
}

// Collects the trace lines written while it lives.
class CTraceCapture {
public:
    // Installing the sink hands back the one before it, which the destructor puts back. Captures
    // must therefore end in the reverse order of their start, as scoped objects do.
    CTraceCapture()
    {
        // The sink holds the address of this object, so the object has to stay where it was built
        // for as long as the sink is installed.
        m_previous = Vtrl::SetTraceSink([this](const Vtrl::CUnicodeString& text) { lines.push_back(text.ToUtf8()); });
    }
    ~CTraceCapture() { Vtrl::SetTraceSink(m_previous); }
    std::vector<std::string> lines;

private:
    Vtrl::TraceSink m_previous;
};

TEST(AdaBoostModelFile, OneFeatureModelScoresAsComputedByHand)
{
    // Features are normalized first: id 7 gives (12 - 10) / 2 = 1 and id 3 gives (2 - 0) / 4 =
    // 0.5. The votes are +0.5 for 1 > 0, -1.0 for 0.5 > 0.25 with polarity -1, and -0.25 because 1
    // > 1 is false. Their sum is -0.75.
    const CAdaBoostModel model = Loaded(OneFeatureModel);
    EXPECT_EQ(model.GetModelType(), CAdaBoostModel::MT_OneFeature);
    const auto vector = Vector({{3, 2.0}, {7, 12.0}});
    EXPECT_EQ(model.GetScore(vector), -0.75);
    EXPECT_EQ(model.Classify(vector), -1);
    // The probability is 1 / (1 + e^(-2 * score)), and -2 * -0.75 is the 1.5 in the exponent.
    EXPECT_DOUBLE_EQ(model.GetProbability(vector), 1.0 / (1.0 + std::exp(1.5)));

    Vtrl::CArray<int32_t> ids;
    // The id already in the array must be gone afterwards: GetFeatureIds replaces the content and
    // does not append to it.
    ids.Add(99);
    model.GetFeatureIds(ids);
    std::vector<int32_t> sorted(ids.begin(), ids.end());
    // Sorted before comparing, so the test does not depend on the order in which the model hands
    // out its ids.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{3, 7}));
}

TEST(AdaBoostModelFile, TwoFeaturesModelScoresAsComputedByHand)
{
    const CAdaBoostModel model = Loaded(TwoFeaturesModel);
    EXPECT_EQ(model.GetModelType(), CAdaBoostModel::MT_TwoFeatures);
    // The two weights are 2.0 and 0.5. Here the first classifier votes for and the second against,
    // 2.0 - 0.5 = 1.5; in the next vector the signs swap, -2.0 + 0.5 = -1.5.
    EXPECT_EQ(model.GetScore(Vector({{5, 2.0}, {9, 2.0}})), 1.5);
    // A linear value of exactly 0 votes +weight.
    EXPECT_EQ(model.GetScore(Vector({{9, 0.0}, {5, 1.0}})), -1.5);
    EXPECT_EQ(model.Classify(Vector({{9, 0.0}, {5, 1.0}})), -1);
}

TEST(AdaBoostModelFile, EveryCheckRefusesItsFault)
{
    const std::string_view one = OneFeatureModel;
    // Each row changes the valid text so that one rule decides the outcome. Some rows fix the
    // exact limit: a scale of 2.220446049250313e-16 loads while 2.22e-16 is refused. The row with
    // two faults fixes the order of the checks, as the wrong first line is reported before the
    // version. A count smaller than the real number of weak classifiers loads, because lines
    // behind the model are ignored.
    struct {
        const char* what;
        std::string text;
        // The expected error key; an empty string means that the text loads.
        const char* error;
    } const cases[] = {
        {"valid", std::string(one), ""},
        {"blanks around the first line's =", Replaced(one, "DataType=AdaBoostModel", "DataType = AdaBoostModel"),
         "ERR_BAD_ARCHIVE"},
        {"first line in other case", Replaced(one, "DataType=AdaBoostModel", "DataType=AdaboostModel"),
         "ERR_BAD_ARCHIVE"},
        {"support-vector data type", Replaced(one, "DataType=AdaBoostModel", "DataType=BinarySvmModel"),
         "ERR_BAD_ARCHIVE"},
        {"Version without blanks", Replaced(one, "Version = 1", "Version=1"), ""},
        {"Version 0", Replaced(one, "Version = 1", "Version=0"), ""},
        {"Version negative", Replaced(one, "Version = 1", "Version=-4"), ""},
        {"Version 2", Replaced(one, "Version = 1", "Version=2"), "ERR_BAD_ARCHIVE_VERSION"},
        {"Version 2 behind a wrong first line",
         Replaced(Replaced(one, "Version = 1", "Version=2"), "DataType=AdaBoostModel", "DataType=X"),
         "ERR_BAD_ARCHIVE"},
        {"Version not a number", Replaced(one, "Version = 1", "Version=one"), "ERR_BAD_ARCHIVE"},
        {"Version missing", Replaced(one, "Version = 1\n", ""), "ERR_BAD_ARCHIVE"},
        {"FeaturesCount 0", Replaced(one, "FeaturesCount=2", "FeaturesCount=0"), "ERR_BAD_ARCHIVE"},
        {"FeaturesCount negative", Replaced(one, "FeaturesCount=2", "FeaturesCount=-2"), "ERR_BAD_ARCHIVE"},
        {"FeaturesCount too large", Replaced(one, "FeaturesCount=2", "FeaturesCount=3"), "ERR_BAD_ARCHIVE"},
        {"FeaturesCount beyond the file", Replaced(one, "FeaturesCount=2", "FeaturesCount=2000000000"),
         "ERR_BAD_ARCHIVE"},
        {"FeaturesCount too small", Replaced(one, "FeaturesCount=2", "FeaturesCount=1"), "ERR_BAD_ARCHIVE"},
        {"feature ordinal 2 first", Replaced(one, "1, 7, 10.0", "2, 7, 10.0"), "ERR_BAD_ARCHIVE"},
        {"repeated feature id", Replaced(one, "2, 3, 0.0", "2, 7, 0.0"), "ERR_BAD_ARCHIVE"},
        {"feature id 0", Replaced(one, "2, 3, 0.0", "2, 0, 0.0"), "ERR_BAD_ARCHIVE"},
        {"feature id negative", Replaced(one, "2, 3, 0.0", "2, -3, 0.0"), "ERR_BAD_ARCHIVE"},
        {"scale 0", Replaced(one, "10.0, 2.0", "10.0, 0"), "ERR_BAD_ARCHIVE"},
        {"scale negative", Replaced(one, "10.0, 2.0", "10.0, -2.0"), "ERR_BAD_ARCHIVE"},
        {"scale below 2^-52", Replaced(one, "10.0, 2.0", "10.0, 2.22e-16"), "ERR_BAD_ARCHIVE"},
        {"scale 2^-52", Replaced(one, "10.0, 2.0", "10.0, 2.220446049250313e-16"), ""},
        {"feature line with 3 pieces", Replaced(one, "1, 7, 10.0, 2.0", "1, 7, 10.0"), "ERR_BAD_ARCHIVE"},
        {"feature line with 5 pieces", Replaced(one, "1, 7, 10.0, 2.0", "1, 7, 10.0, 2.0, 1"), "ERR_BAD_ARCHIVE"},
        {"mean not a number", Replaced(one, "10.0, 2.0", "ten, 2.0"), "ERR_BAD_ARCHIVE"},
        {"feature separators mixed, comment behind", Replaced(one, "1, 7, 10.0, 2.0", "1,,7 \t10.0,2.0 // mean, scale"),
         ""},
        {"feature separators blanks", Replaced(one, "1, 7, 10.0, 2.0", "1 7 10.0 2.0"), ""},
        {"ModelType in other case", Replaced(one, "ModelType=OneFeature", "ModelType=onefeature"), "ERR_BAD_ARCHIVE"},
        {"ModelType unknown", Replaced(one, "ModelType=OneFeature", "ModelType=ThreeFeatures"), "ERR_BAD_ARCHIVE"},
        {"ModelType with blanks", Replaced(one, "ModelType=OneFeature", "ModelType = OneFeature"), ""},
        {"ModelType missing", Replaced(one, "ModelType=OneFeature\n", ""), "ERR_BAD_ARCHIVE"},
        {"WeakClassifiersCount 0", Replaced(one, "WeakClassifiersCount=3", "WeakClassifiersCount=0"),
         "ERR_BAD_ARCHIVE"},
        {"WeakClassifiersCount beyond the file", Replaced(one, "WeakClassifiersCount=3", "WeakClassifiersCount=4"),
         "ERR_BAD_ARCHIVE"},
        {"WeakClassifiersCount smaller", Replaced(one, "WeakClassifiersCount=3", "WeakClassifiersCount=2"), ""},
        {"weak classifier ordinal", Replaced(one, "2, 1.0, 3", "3, 1.0, 3"), "ERR_BAD_ARCHIVE"},
        {"weak classifier names an undeclared feature", Replaced(one, "2, 1.0, 3", "2, 1.0, 4"), "ERR_BAD_ARCHIVE"},
        {"negative weight", Replaced(one, "2, 1.0, 3", "2, -1.0, 3"), "ERR_BAD_ARCHIVE"},
        {"weight 0", Replaced(one, "2, 1.0, 3", "2, 0, 3"), ""},
        {"polarity 0", Replaced(one, "0.25, -1", "0.25, 0"), "ERR_BAD_ARCHIVE"},
        {"polarity 2", Replaced(one, "0.25, -1", "0.25, 2"), "ERR_BAD_ARCHIVE"},
        {"polarity not an integer", Replaced(one, "0.25, -1", "0.25, -1.0"), "ERR_BAD_ARCHIVE"},
        {"weak classifier with 7 pieces", Replaced(one, "2, 1.0, 3, 0.25, -1", "2, 1.0, 3, 7, 0.0, 1.0, 1.0"),
         "ERR_BAD_ARCHIVE"},
        {"file ends in the weak block", Replaced(one, "3, 0.25, 7, 1.0, 1\n", ""), "ERR_BAD_ARCHIVE"},
        {"lines behind the model", std::string(one) + "anything at all\n", ""},
        {"comments and blank lines everywhere",
         "// a model\n\nDataType=AdaBoostModel // type\n  \nVersion = 1\n//\nFeaturesCount=2\n1, 7, 10.0, "
         "2.0\n\n// between\n2, 3, 0.0, 4.0\nModelType=OneFeature\nWeakClassifiersCount=3\n1, 0.5, 7, 0.0, 1\n"
         "   // between\n2, 1.0, 3, 0.25, -1\n\n3, 0.25, 7, 1.0, 1\n",
         ""},
        {"empty file", "", "ERR_BAD_ARCHIVE"},
    };
    for (const auto& c : cases) {
        // A new object for each row, so no row can pass on a model left by the row before.
        CAdaBoostModel model;
        EXPECT_EQ(LoadError(model, c.text), c.error) << c.what;
        // The first character of the key is the terminator just when the key is empty, so a model
        // is expected exactly for the rows without an error.
        EXPECT_EQ(model.HasModel(), *c.error == 0) << c.what;
    }

    const std::string_view two = TwoFeaturesModel;
    // The same scheme for the seven-piece lines of a two-feature model. Both feature ids of a line
    // must be declared, and a five-piece line, the one-feature form, is refused.
    struct {
        const char* what;
        std::string text;
        const char* error;
    } const twoCases[] = {
        {"valid", std::string(two), ""},
        {"first feature undeclared", Replaced(two, "2.0, 5, 9", "2.0, 6, 9"), "ERR_BAD_ARCHIVE"},
        {"second feature undeclared", Replaced(two, "2.0, 5, 9", "2.0, 5, 8"), "ERR_BAD_ARCHIVE"},
        {"negative weight", Replaced(two, "2, 0.5, 9", "2, -0.5, 9"), "ERR_BAD_ARCHIVE"},
        {"five pieces", Replaced(two, "2, 0.5, 9, 5, 0.0, 1.0, -2.0", "2, 0.5, 9, 0.0, 1"), "ERR_BAD_ARCHIVE"},
        {"coefficient not a number", Replaced(two, "1.0, -2.0", "1.0, x"), "ERR_BAD_ARCHIVE"},
    };
    for (const auto& c : twoCases) {
        CAdaBoostModel model;
        EXPECT_EQ(LoadError(model, c.text), c.error) << c.what;
    }
}

TEST(AdaBoostModelFile, FailedLoadLeavesNoModel)
{
    // Starts from a loaded model, so the test shows that a failed load also drops the model held
    // before and does not fall back to it.
    CAdaBoostModel model = Loaded(OneFeatureModel);
    // Fails at the last weak classifier, after the features and the model type were read.
    EXPECT_EQ(LoadError(model, Replaced(TwoFeaturesModel, "9, 5, 0.0", "9, 4, 0.0")), "ERR_BAD_ARCHIVE");
    EXPECT_FALSE(model.HasModel());
    EXPECT_EQ(model.GetModelType(), CAdaBoostModel::MT_None);
    Vtrl::CArray<int32_t> ids;
    model.GetFeatureIds(ids);
    // The array was empty before the call as well; what counts is that asking a model-less object
    // for ids works and adds nothing.
    EXPECT_TRUE(ids.IsEmpty());
    EXPECT_TRUE(model.GetOneFeatureClassifiers().IsEmpty());
    EXPECT_TRUE(model.GetTwoFeaturesClassifiers().IsEmpty());
    // The vector carries both features of the text that failed, so the error comes from the absent
    // model and not from a missing feature.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { model.Classify(Vector({{5, 1.0}, {9, 1.0}})); }));

    // A missing file is the framework's file error, with the same reset.
    model = Loaded(OneFeatureModel);
    // A file that can't be opened raises another exception type than a bad text does, so callers
    // that handle both must catch both.
    EXPECT_THROW(model.LoadFile(u"/nonexistent/folder/model.txt"), Vtrl::CFileException);
    EXPECT_FALSE(model.HasModel());
}

TEST(AdaBoostModelScore, VectorRules)
{
    const CAdaBoostModel model = Loaded(OneFeatureModel);
    // Lives to the end of the test and so also takes the lines of the later calls; the count is
    // checked before those are made.
    CTraceCapture trace;
    // The order of the records does not matter; an extra id is traced once and ignored.
    EXPECT_EQ(model.GetScore(Vector({{7, 12.0}, {3, 2.0}})), -0.75);
    // Id 42 is not in the model, so even a value of 1e300 leaves the score at -0.75.
    EXPECT_EQ(model.GetScore(Vector({{7, 12.0}, {42, 1e300}, {3, 2.0}})), -0.75);
    // An ASSERT, because the next line reads element 0 and must not run on an empty vector. One
    // line in all also shows that the call before, with no extra id, traced nothing.
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0], "Adaboost classifier warning: extra feature in feature vector, id = 42\n");
    // A model feature missing, or given twice even with the same value, is the caller's fault.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("adaboostmodel.cpp", [&] { model.GetScore(Vector({{7, 12.0}})); }));
    // Three records for a model of two features: each needed id is present, so the repeated 7
    // alone is the reason for the error.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("adaboostmodel.cpp", [&] {
        model.GetScore(Vector({{7, 12.0}, {3, 2.0}, {7, 12.0}}));
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("adaboostmodel.cpp", [&] { model.GetScore(Vector({})); }));
    // A default-constructed object has no features that could be missing; scoring it is refused
    // all the same.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("adaboostmodel.cpp", [&] {
        CAdaBoostModel().GetScore(Vector({{7, 1.0}}));
    }));
    // NaN in a feature: every comparison is false, so each one-feature test votes -polarity.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With every comparison false, the polarities 1, -1 and 1 give -0.5, +1.0 and -0.25, a score
    // of 0.25.
    EXPECT_EQ(model.GetScore(Vector({{7, nan}, {3, nan}})), -0.5 + 1.0 - 0.25);
}

TEST(AdaBoostModelScore, ZeroScoreIsClassPlusOneWithProbabilityOneHalf)
{
    // Two classifiers on one feature with equal weight and opposite polarity cancel for any value.
    // For 3 the votes are +1 and -1. For 0 the test 0 > 0 is false, so they are -1 and +1.
    const CAdaBoostModel model = Loaded("DataType=AdaBoostModel\nVersion=1\nFeaturesCount=1\n1, 4, 0, 1\n"
                                        "ModelType=OneFeature\nWeakClassifiersCount=2\n1, 1.0, 4, 0.0, 1\n"
                                        "2, 1.0, 4, 0.0, -1\n");
    for (const double value : {-3.0, 0.0, 3.0}) {
        const auto vector = Vector({{4, value}});
        // Exact comparison is possible because 1.0 - 1.0 has no rounding error; the score then
        // sits right on the class border, which belongs to +1.
        EXPECT_EQ(model.GetScore(vector), 0.0);
        EXPECT_EQ(model.Classify(vector), 1);
        EXPECT_EQ(model.GetProbability(vector), 0.5);
    }
}

TEST(AdaBoostModelScore, ProbabilityCutOffsAreExactlyFifteen)
{
    // 1 / (1 + e^-30) = 1 - 9.357623e-14: the formula, not the cut-off.
    EXPECT_LT(CAdaBoostModel::ProbabilityOfScore(15.0), 1.0);
    // Near 1 neighbouring doubles lie about 1.1e-16 apart, so the difference from 1 can't be held
    // to a finer tolerance than this. The value at -15 is itself tiny and keeps its digits, hence
    // the narrower 1e-18 there.
    EXPECT_NEAR(1.0 - CAdaBoostModel::ProbabilityOfScore(15.0), 9.357623e-14, 1e-16);
    // The next double above 15 already gives exactly 1, so the limit itself still belongs to the
    // formula. The lower end mirrors this with 0.
    EXPECT_EQ(CAdaBoostModel::ProbabilityOfScore(std::nextafter(15.0, 16.0)), 1.0);
    EXPECT_NEAR(CAdaBoostModel::ProbabilityOfScore(-15.0), 9.357623e-14, 1e-18);
    EXPECT_GT(CAdaBoostModel::ProbabilityOfScore(-15.0), 0.0);
    EXPECT_EQ(CAdaBoostModel::ProbabilityOfScore(std::nextafter(-15.0, -16.0)), 0.0);
    // NaN takes the lower result both here and for the class, so the two agree: probability 0 and
    // class -1.
    EXPECT_EQ(CAdaBoostModel::ProbabilityOfScore(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(CAdaBoostModel::ClassOfScore(std::numeric_limits<double>::quiet_NaN()), -1);
    // Negative zero compares equal to zero, so it falls on the +1 side of the border.
    EXPECT_EQ(CAdaBoostModel::ClassOfScore(-0.0), 1);
    EXPECT_DOUBLE_EQ(CAdaBoostModel::ProbabilityOfScore(1.0), 1.0 / (1.0 + std::exp(-2.0)));

    // Through a model: a single weak classifier of weight 15.
    const CAdaBoostModel model = Loaded("DataType=AdaBoostModel\nVersion=1\nFeaturesCount=1\n1, 4, 0, 1\n"
                                        "ModelType=OneFeature\nWeakClassifiersCount=1\n1, 15, 4, 0.0, 1\n");
    // Mean 0 and scale 1 leave the value as it is: 1 > 0 votes +15, and -1 > 0 is false and votes
    // -15. Both scores land on the limits, not beyond them.
    EXPECT_EQ(model.GetProbability(Vector({{4, 1.0}})), CAdaBoostModel::ProbabilityOfScore(15.0));
    EXPECT_EQ(model.GetProbability(Vector({{4, -1.0}})), CAdaBoostModel::ProbabilityOfScore(-15.0));
}

// A dense reference: the score written out directly from the model's records, features found by
// linear search.
double ReferenceScore(const CAdaBoostModel& model, const std::vector<Image::CFeature>& features)
{
    // Returns the normalized value of the first record with this id. The lookup result is used
    // without a null check, which relies on the ids coming from the model's own classifiers.
    auto x = [&](int32_t id) {
        for (const Image::CFeature& feature : features) {
            if (feature.Id == id) {
                const Image::CFeatureNormalization& n = *model.GetNormalizations().Lookup(id);
                return (feature.Value - n.Mean) / n.Scale;
            }
        }
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned.
        ADD_FAILURE() << "feature " << id << " missing";
        return 0.0;
    };
    double score = 0.0;
    for (const auto& weak : model.GetOneFeatureClassifiers()) {
        // The comparison is strict: a value equal to the threshold votes -polarity. The
        // two-feature test below counts equality as a positive vote instead.
        score += (x(weak.FeatureId) > weak.Threshold ? 1.0 : -1.0) * weak.Polarity * weak.Weight;
    }
    for (const auto& weak : model.GetTwoFeaturesClassifiers()) {
        // The grouping is part of the expected result. Floating-point addition is not associative,
        // and the caller compares scores with EXPECT_EQ, so another order of the terms could
        // differ in the last bit.
        const double linear =
            (x(weak.FeatureId1) * weak.Coefficient1 + weak.Bias) + x(weak.FeatureId2) * weak.Coefficient2;
        score += (linear >= 0.0 ? 1.0 : -1.0) * weak.Weight;
    }
    return score;
}

TEST(AdaBoostModelScore, RandomModelsAgreeWithTheDenseReference)
{
    // The fixed seed makes each run draw the same sequence, so a failing round can be repeated
    // from its number.
    std::mt19937 random(20261227);
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    for (int round = 0; round < 40; ++round) {
        // Odd rounds build two-feature models and even rounds one-feature models, 20 of each.
        const bool two = round % 2 == 1;
        const int featureCount = 1 + static_cast<int>(random() % 90); // past the inline scratch of 64
        const int weakCount = 1 + static_cast<int>(random() % 50);
        std::vector<int32_t> ids;
        std::string text = "DataType=AdaBoostModel\nVersion=1\nFeaturesCount=" + std::to_string(featureCount) + "\n";
        for (int i = 0; i < featureCount; ++i) {
            // Each feature gets its own band of 37 ids, 1000 to 1036 for the first and 1037 to
            // 1073 for the second. The ids can't repeat, which the loader would refuse.
            ids.push_back(1000 + 37 * i + static_cast<int32_t>(random() % 37));
            // to_string keeps six decimals, so the model holds rounded numbers. That does no harm,
            // because the reference reads the model's records and not the values drawn here. The
            // scale is at least 0.5, far from the lower limit.
            text += std::to_string(i + 1) + ", " + std::to_string(ids.back()) + ", " + std::to_string(uniform(random)) +
                    ", " + std::to_string(0.5 + std::abs(uniform(random))) + "\n";
        }
        text += two ? "ModelType=TwoFeatures\n" : "ModelType=OneFeature\n";
        text += "WeakClassifiersCount=" + std::to_string(weakCount) + "\n";
        for (int i = 0; i < weakCount; ++i) {
            // The absolute value is needed because the loader refuses negative weights; a weight
            // of 0 would be accepted.
            const std::string weight = std::to_string(std::abs(uniform(random)));
            const std::string id = std::to_string(ids[random() % ids.size()]);
            if (two) {
                // The second id is drawn independently, so a classifier may name the same feature
                // twice.
                text += std::to_string(i + 1) + ", " + weight + ", " + id + ", " +
                        std::to_string(ids[random() % ids.size()]) + ", " + std::to_string(uniform(random)) + ", " +
                        std::to_string(uniform(random)) + ", " + std::to_string(uniform(random)) + "\n";
            } else {
                text += std::to_string(i + 1) + ", " + weight + ", " + id + ", " + std::to_string(uniform(random)) +
                        ", " + (random() % 2 == 0 ? "1" : "-1") + "\n";
            }
        }
        const CAdaBoostModel model = Loaded(text);
        for (int v = 0; v < 5; ++v) {
            std::vector<Image::CFeature> features;
            for (const int32_t id : ids) {
                // Raw values reach from -8 to 8, wider than the means, so that the normalized
                // values fall on both sides of the thresholds.
                features.emplace_back(id, 4.0 * uniform(random));
            }
            // Shuffled so that the records do not arrive in the order of the model text; scoring
            // has to match them by id.
            std::shuffle(features.begin(), features.end(), random);
            Image::CFeatureVector vector;
            for (const Image::CFeature& feature : features) {
                vector.Add(feature);
            }
            const double expected = ReferenceScore(model, features);
            // Exact equality, not a tolerance: the model has to add the votes in the same order as
            // the reference.
            EXPECT_EQ(model.GetScore(vector), expected) << "round " << round;
            EXPECT_EQ(model.Classify(vector), expected >= 0.0 ? 1 : -1);
        }
    }
}

std::vector<uint8_t> Stored(CAdaBoostModel& model)
{
    return TestSupport::StoredBytes(model);
}

TEST(AdaBoostModelArchive, FormIsFieldByField)
{
    // The mean, scale, weight, threshold and polarity all differ, so two swapped fields would
    // change the bytes.
    CAdaBoostModel model = Loaded("DataType=AdaBoostModel\nVersion=1\nFeaturesCount=1\n1, 4, 0.5, 2\n"
                                  "ModelType=OneFeature\nWeakClassifiersCount=1\n1, 0.75, 4, 0.25, -1\n");
    Vtrl::CMemoryFile file;
    {
        // The inner scope ends the archive's life before the buffer is read below.
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        archive.WriteSmallValue(1); // version
        archive.WriteSmallValue(1); // model type
        // The feature count, then per feature its id, mean and scale.
        archive << int32_t{1} << int32_t{4} << 0.5 << 2.0;
        // The count of two-feature records is written even when it is 0, and it comes before the
        // one-feature block.
        archive << int32_t{0};
        // The order differs from the text line: the archive has id, threshold, polarity and
        // weight, where the text has weight, id, threshold and polarity.
        archive << int32_t{1} << int32_t{4} << 0.25 << int32_t{-1} << 0.75;
        archive.Close();
    }
    const std::vector<uint8_t> expected(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    EXPECT_EQ(Stored(model), expected);
}

// Seven features whose ids collide in a 7-slot index and overflow it, so the map's layout depends on
// its history unless it is rebuilt canonically.
std::string CollidingIdsModel()
{
    // Modulo 7 the first four ids give 0 and the last three give 1, so seven ids compete for two
    // slots.
    const int32_t ids[] = {7, 14, 21, 28, 1, 8, 15};
    std::string text = "DataType=AdaBoostModel\nVersion=1\nFeaturesCount=7\n";
    for (int i = 0; i < 7; ++i) {
        text += std::to_string(i + 1) + ", " + std::to_string(ids[i]) + ", " + std::to_string(i) + ", 1\n";
    }
    text += "ModelType=OneFeature\nWeakClassifiersCount=7\n";
    for (int i = 0; i < 7; ++i) {
        // One classifier per feature, so every id has to be found again when a vector is scored.
        text += std::to_string(i + 1) + ", 1, " + std::to_string(ids[i]) + ", 0.5, 1\n";
    }
    return text;
}

TEST(AdaBoostModelArchive, RoundTripGivesTheSameScoresAndBytes)
{
    const std::string colliding = CollidingIdsModel();
    // The view of the third text points into the string above, which has to outlive the loop.
    for (const std::string_view text : {OneFeatureModel, TwoFeaturesModel, std::string_view(colliding)}) {
        CAdaBoostModel model = Loaded(text);
        const std::vector<uint8_t> bytes = Stored(model);
        for (const bool stream : {false, true}) {
            CAdaBoostModel again;
            if (stream) {
                TestSupport::CStreamFile file(bytes);
                TestSupport::LoadFrom(again, file, 3);
            } else {
                TestSupport::LoadBytes(again, bytes, u"a");
            }
            // Compares a second store with the first model's, so the reloaded object must write
            // the same bytes although its map was filled in another way.
            EXPECT_EQ(Stored(again), Stored(model));
            EXPECT_EQ(again.GetModelType(), model.GetModelType());
            Vtrl::CArray<int32_t> ids;
            Vtrl::CArray<int32_t> againIds;
            model.GetFeatureIds(ids);
            again.GetFeatureIds(againIds);
            // The ids are deliberately not sorted: the two maps must also list them in the same
            // order. The four-iterator form of equal returns false for different lengths.
            EXPECT_TRUE(std::equal(ids.begin(), ids.end(), againIds.begin(), againIds.end()));
            Image::CFeatureVector all;
            for (const int32_t id : ids) {
                // Small values that differ between features: for the colliding ids 7, 14, 21 and
                // 28 they are 2, 4, 1 and 3.
                all.Add(Image::CFeature(id, id % 5));
            }
            std::vector<Image::CFeatureVector> vectors{all};
            // The vectors below hold ids 3, 5, 7 and 9, which serve both of the shared models but
            // lack most of the colliding ids. Scoring that model with them would raise the
            // internal error for a missing feature.
            if (text != colliding) {
                vectors.push_back(Vector({{3, 2.0}, {7, 12.0}, {5, 2.0}, {9, 2.0}}));
                vectors.push_back(Vector({{3, -2.0}, {7, 1.0}, {5, 1.0}, {9, 0.0}}));
            }
            for (const auto& vector : vectors) {
                // Each shared model finds two ids it does not know in the mixed vectors and traces
                // a warning for them; the capture keeps those lines out of the test output.
                CTraceCapture quiet;
                EXPECT_EQ(again.GetScore(vector), model.GetScore(vector));
            }
        }
    }
    // A model-less object has nothing that could be read back.
    CAdaBoostModel empty;
    // Storing raises the error itself, so no archive arises with model type 0, which loading
    // refuses.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("adaboostmodel.cpp", [&] { Stored(empty); }));
}

// The parts of a boosted model's archive, written field by field so that damaged forms can be made.
struct CArchiveParts {
    int32_t version = 1;
    // 1 stands for a one-feature model and 2 for a two-feature model.
    int32_t type = 1;
    std::vector<int32_t> ids = {4, 5};
    // Two-feature records, each naming twoId twice.
    int32_t twoCount = 0;
    // Is among the default feature ids, so raising the record count alone gives valid records.
    int32_t twoId = 4;
    // One-feature records, one per id.
    std::vector<int32_t> weakIds = {4, 5};
    // Counts written instead of the true ones, unless unset.
    std::optional<int32_t> featureCount;
    // Changes just the number written; the records that follow still come from weakIds, so the
    // count and the bytes can disagree.
    std::optional<int32_t> oneCount;
};

// Writes the parts in the order the model stores them and checks nothing, so inconsistent parts
// give a damaged archive. The defaults give a valid one.
std::vector<uint8_t> Archive(const CArchiveParts& parts)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteSmallValue(parts.version);
    archive.WriteSmallValue(parts.type);
    archive << parts.featureCount.value_or(static_cast<int32_t>(parts.ids.size()));
    for (const int32_t id : parts.ids) {
        archive << id << 0.0 << 1.0;
    }
    archive << parts.twoCount;
    // With a negative count the loop does not run: the bad count is written with no records behind
    // it.
    for (int32_t i = 0; i < parts.twoCount; ++i) {
        archive << parts.twoId << parts.twoId << 0.0 << 1.0 << 1.0 << 1.0;
    }
    archive << parts.oneCount.value_or(static_cast<int32_t>(parts.weakIds.size()));
    for (const int32_t id : parts.weakIds) {
        archive << id << 0.0 << int32_t{1} << 1.0;
    }
    // Closed before the buffer is read, so that everything written has reached the file.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Takes a plain function pointer, so the lambdas passed in can't capture; each one changes a fresh
// set of default parts.
CArchiveParts With(void (*change)(CArchiveParts&))
{
    CArchiveParts parts;
    change(parts);
    return parts;
}

TEST(AdaBoostModelArchive, DamagedArchivesAreRefusedAndLeaveNoModel)
{
    std::vector<uint8_t> truncated = Archive(CArchiveParts());
    // The last block then says 2 records of 24 bytes each, 48 in all, but 45 are left.
    truncated.resize(truncated.size() - 3);
    // A model type of 5 + 128 * 127 as a two-byte small value.
    std::vector<uint8_t> wideType = Archive(CArchiveParts());
    // Byte 0 is the version and byte 1 the type, as both small values take one byte here. The set
    // high bit announces a further byte, and the 0x7F inserted behind it makes the value 5 + 16256
    // = 16261.
    wideType[1] = 0x80 | 5;
    wideType.insert(wideType.begin() + 2, 0x7F);
    // The accepted rows matter as much as the refused ones: feature ids are checked just in the
    // list the model type uses. A one-feature model loads with two-feature records naming the
    // unknown id 77, and a two-feature model loads with a one-feature record naming it.
    struct {
        // More than a label: the words "beyond the bytes" in it select the error expected from a
        // stream, so rewording a row can change its outcome.
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    } const cases[] = {
        {"valid", Archive(CArchiveParts()), ""},
        {"version 0 reads alike", Archive(With([](CArchiveParts& p) { p.version = 0; })), ""},
        {"two-feature records beside a one-feature model",
         Archive(With([](CArchiveParts& p) { p.twoCount = 2, p.twoId = 77; })), ""},
        {"two-feature model", Archive(With([](CArchiveParts& p) { p.type = 2, p.twoCount = 2, p.weakIds = {77}; })),
         ""},
        {"version 2", Archive(With([](CArchiveParts& p) { p.version = 2; })), "ERR_BAD_ARCHIVE_VERSION"},
        {"model type 0", Archive(With([](CArchiveParts& p) { p.type = 0, p.weakIds = {}; })), "ERR_BAD_ARCHIVE"},
        {"model type 3", Archive(With([](CArchiveParts& p) { p.type = 3; })), "ERR_BAD_ARCHIVE"},
        {"model type negative", Archive(With([](CArchiveParts& p) { p.type = -1; })), "ERR_BAD_ARCHIVE"},
        {"model type of two bytes", wideType, "ERR_BAD_ARCHIVE"},
        {"no features", Archive(With([](CArchiveParts& p) { p.ids = {}, p.weakIds = {}; })), "ERR_BAD_ARCHIVE"},
        {"repeated feature id", Archive(With([](CArchiveParts& p) {
             // The weak ids are cut down to 4 as well; the default 5 would be undeclared here and
             // cause a refusal of its own.
             p.ids = {4, 4}, p.weakIds = {4};
         })),
         "ERR_BAD_ARCHIVE"},
        {"feature count negative", Archive(With([](CArchiveParts& p) { p.featureCount = -5; })), "ERR_BAD_ARCHIVE"},
        {"feature count beyond the bytes", Archive(With([](CArchiveParts& p) { p.featureCount = 100000000; })),
         "ERR_BAD_ARCHIVE"},
        {"one-feature record names a feature the map lacks", Archive(With([](CArchiveParts& p) {
             // The map holds 4 and 5, so the first record is fine and the second one is refused.
             p.weakIds = {4, 6};
         })),
         "ERR_BAD_ARCHIVE"},
        {"two-feature record names a feature the map lacks",
         Archive(With([](CArchiveParts& p) { p.type = 2, p.twoCount = 1, p.twoId = 6; })), "ERR_BAD_ARCHIVE"},
        {"one-feature count negative", Archive(With([](CArchiveParts& p) { p.weakIds = {}, p.oneCount = -2; })),
         "ERR_BAD_ARCHIVE"},
        {"one-feature count beyond the bytes", Archive(With([](CArchiveParts& p) { p.oneCount = 1000000; })),
         "ERR_BAD_ARCHIVE"},
        {"two-feature count negative", Archive(With([](CArchiveParts& p) { p.twoCount = -1; })), "ERR_BAD_ARCHIVE"},
        {"truncated, so a count is beyond the bytes", truncated, "ERR_BAD_ARCHIVE"},
    };
    for (const auto& c : cases) {
        for (const bool stream : {false, true}) {
            // Loaded beforehand, so a refused archive has to remove an existing model and not
            // merely leave an empty object empty.
            CAdaBoostModel model = Loaded(OneFeatureModel);
            const std::string error = ErrorOf([&] {
                if (stream) {
                    TestSupport::CStreamFile file(c.bytes, u"stored.bin");
                    TestSupport::LoadFrom(model, file, 7);
                } else {
                    TestSupport::LoadBytes(model, c.bytes, u"stored.bin", 7);
                }
            });
            // Counts are checked against the bytes only where their number is known; a stream
            // runs out of bytes instead.
            const bool streamRunsOut = stream && std::string(c.what).find("beyond the bytes") != std::string::npos;
            // From memory the count is refused before its records are read; from a stream the
            // reading itself fails, with a different key. Rows without a count that is too large
            // must give the same key both ways.
            EXPECT_EQ(error, streamRunsOut ? "ERR_END_OF_ARCHIVE" : c.error) << c.what << (stream ? " (stream)" : "");
            // Uses the row's own key for both sources, which works because the rows where a stream
            // reports another error are all refused from memory as well.
            EXPECT_EQ(model.HasModel(), *c.error == 0) << c.what;
        }
    }
}

} // namespace
