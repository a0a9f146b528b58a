// Tests of the support-vector model: the text model file with every check, decision values
// against hand-computed kernels and a dense reference, and the archive form.
#include "algorithms/svmmodel.h"

#include <gtest/gtest.h>

#include <cmath>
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
using Image::CSvmModel;

// Exercises the support-vector classifier along its two loading paths, text and archive, and
// through the scores it gives afterwards. Most text cases take one small valid model, change a
// single piece of it and compare the reported error with the expected one. Scores are checked
// against hand-computed values and against random models evaluated by a dense loop. The archive
// tests build the bytes field by field from a struct of parts, so that one part can be made to
// disagree with the others. An empty error text stands for a successful load throughout.
std::string LoadError(CSvmModel& model, std::string_view text)
{
    auto reader = Reader(text);
    return ErrorOf([&] { model.LoadText(reader, u"svm.txt"); }, u"svm.txt");
}

// Does not catch anything, so it is meant for texts that must load. An error ends the calling
// test.
CSvmModel Loaded(std::string_view text)
{
    CSvmModel model;
    auto reader = Reader(text);
    model.LoadText(reader, u"svm.txt");
    return model;
}

TEST(SvmModelFile, DecisionValueAsComputedByHand)
{
    const CSvmModel model = Loaded(SvmModel);
    // The model's feature order is the file's: 20 first, then 10.
    EXPECT_EQ(*model.GetPositions().Lookup(20), 0);
    // Positions follow the lines of the model and not the size of the ids, so components of the
    // support vectors must be matched through this lookup.
    EXPECT_EQ(*model.GetPositions().Lookup(10), 1);
    EXPECT_EQ(model.GetKernelGamma(), 0.5);
    EXPECT_EQ(model.GetBias(), 0.25);
    // The vector coincides with support vector 1, where the kernel is 1, and its squared distance
    // to support vector 2 is 5. With gamma 0.5 the value is 1.5 - 0.5 * 0.082 - 0.25, about 1.209,
    // hence class 1.
    const double expected = 1.5 * 1.0 + -0.5 * std::exp(-5.0 * 0.5) - 0.25;
    // The same features in both orders must score alike, which shows that values are found by id.
    for (const auto& vector : {Vector({{10, 1.0}, {20, 1.0}}), Vector({{20, 1.0}, {10, 1.0}})}) {
        EXPECT_DOUBLE_EQ(model.GetDecisionValue(vector), expected);
        EXPECT_EQ(model.Classify(vector), 1);
        EXPECT_EQ(model.GetProbability(vector), 1.0);
    }
    // Far from support vector 1 and at support vector 2: 1.5 exp(-2.5) - 0.5 - 0.25 < 0.
    const auto negative = Vector({{20, 3.0}, {10, -1.0}});
    // The kernels swap roles here: 1.5 * 0.082 - 0.5 - 0.25 is about -0.627. The probability is 0
    // or 1 according to the class, not a graded value.
    EXPECT_DOUBLE_EQ(model.GetDecisionValue(negative), 1.5 * std::exp(-2.5) - 0.5 - 0.25);
    EXPECT_EQ(model.Classify(negative), -1);
    EXPECT_EQ(model.GetProbability(negative), 0.0);
}

TEST(SvmModelFile, ADecisionValueOfExactlyZeroIsClassMinusOne)
{
    // Gamma 0 makes every kernel value 1: the sum is 1.5 - 0.5 = 1, the bias 1.
    const CSvmModel model =
        Loaded(Replaced(Replaced(SvmModel, "KernelGamma=0.5", "KernelGamma=0"), "Bias=0.25", "Bias=1.0"));
    const auto vector = Vector({{10, 7.0}, {20, -3.0}});
    // The numbers are exactly representable in binary, so the result can be compared with zero
    // without a tolerance. Class 1 needs a value strictly above zero.
    EXPECT_EQ(model.GetDecisionValue(vector), 0.0);
    EXPECT_EQ(model.Classify(vector), -1);
    EXPECT_EQ(model.GetProbability(vector), 0.0);
}

TEST(SvmModelFile, AVectorAtASupportVectorHasKernelOneWhateverTheGamma)
{
    // At distance 0 the exponent is 0 for any finite gamma, so the three very different settings
    // must give the same result.
    for (const char* gamma : {"0.001", "1", "1000"}) {
        const CSvmModel model = Loaded(
            Replaced(Replaced(SvmModel, "KernelGamma=0.5", std::string("KernelGamma=") + gamma), "2, -0.5", "2, 0"));
        // Coefficient 2 is 0, so the decision value is kernel 1 times 1.5, minus the bias.
        EXPECT_EQ(model.GetDecisionValue(Vector({{10, 1.0}, {20, 1.0}})), 1.5 - 0.25) << gamma;
    }
    const double a[] = {1.0, 2.0};
    const double b[] = {1.0, 2.0, 3.0};
    // The third element of b lies beyond the given length of 2. The compared parts are equal, so
    // gamma 123 has no effect.
    EXPECT_EQ(CSvmModel::RbfKernel(a, 2, b, 2, 123.0), 1.0);
    // b + 1 is {2, 3}, so the squared distance is 1 + 1 = 2 and the kernel is exp(-1).
    EXPECT_EQ(CSvmModel::RbfKernel(a, 2, b + 1, 2, 0.5), std::exp(-(1.0 + 1.0) * 0.5));
    // Vectors of different lengths are an internal error of the caller, not a kernel over the
    // shorter length.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("svmmodel.cpp", [&] { CSvmModel::RbfKernel(a, 2, b, 3, 1.0); }));
}

TEST(SvmModelFile, EveryCheckRefusesItsFault)
{
    const std::string_view svm = SvmModel;
    // Each text differs from a valid model in one place, and the first case confirms that the
    // unchanged one loads. Blanks around the equals sign are accepted for Version and KernelGamma
    // but not for DataType and KernelType. Counts far beyond the file must be refused as a bad
    // archive. With NOfSV=1 the second support vector is read where the first coefficient is due,
    // and its three pieces do not fit. Lines after the model do no harm.
    struct {
        const char* what;
        std::string text;
        const char* error;
    } const cases[] = {
        {"valid", std::string(svm), ""},
        {"boosted data type", Replaced(svm, "DataType=BinarySvmModel", "DataType=AdaBoostModel"), "ERR_BAD_ARCHIVE"},
        {"blanks in the first line", Replaced(svm, "DataType=BinarySvmModel", "DataType =BinarySvmModel"),
         "ERR_BAD_ARCHIVE"},
        {"Version 2", Replaced(svm, "Version=1", "Version=2"), "ERR_BAD_ARCHIVE_VERSION"},
        {"Version 0", Replaced(svm, "Version=1", "Version = 0"), ""},
        {"FeaturesCount 0", Replaced(svm, "FeaturesCount=2", "FeaturesCount=0"), "ERR_BAD_ARCHIVE"},
        {"FeaturesCount beyond the file", Replaced(svm, "FeaturesCount=2", "FeaturesCount=2147483647"),
         "ERR_BAD_ARCHIVE"},
        {"repeated feature id", Replaced(svm, "2, 10, 0.0", "2, 20, 0.0"), "ERR_BAD_ARCHIVE"},
        {"feature ordinal", Replaced(svm, "2, 10, 0.0", "1, 10, 0.0"), "ERR_BAD_ARCHIVE"},
        {"scale 0", Replaced(svm, "10, 0.0, 1.0", "10, 0.0, 0.0"), "ERR_BAD_ARCHIVE"},
        {"kernel line with blanks", Replaced(svm, "KernelType=RBF", "KernelType = RBF"), "ERR_BAD_ARCHIVE"},
        {"other kernel", Replaced(svm, "KernelType=RBF", "KernelType=Linear"), "ERR_BAD_ARCHIVE"},
        {"kernel line missing", Replaced(svm, "KernelType=RBF\n", ""), "ERR_BAD_ARCHIVE"},
        {"gamma not a number", Replaced(svm, "KernelGamma=0.5", "KernelGamma=half"), "ERR_BAD_ARCHIVE"},
        {"gamma with blanks", Replaced(svm, "KernelGamma=0.5", "KernelGamma = 0.5"), ""},
        {"bias missing", Replaced(svm, "Bias=0.25\n", ""), "ERR_BAD_ARCHIVE"},
        {"NOfSV 0", Replaced(svm, "NOfSV=2", "NOfSV=0"), "ERR_BAD_ARCHIVE"},
        {"NOfSV negative", Replaced(svm, "NOfSV=2", "NOfSV=-2"), "ERR_BAD_ARCHIVE"},
        {"NOfSV beyond the file", Replaced(svm, "NOfSV=2", "NOfSV=3"), "ERR_BAD_ARCHIVE"},
        {"NOfSV huge", Replaced(svm, "NOfSV=2", "NOfSV=2000000000"), "ERR_BAD_ARCHIVE"},
        {"NOfSV smaller: the coefficient block starts early", Replaced(svm, "NOfSV=2", "NOfSV=1"), "ERR_BAD_ARCHIVE"},
        {"support vector with n pieces", Replaced(svm, "2, 1.0, -1.0", "2, 1.0"), "ERR_BAD_ARCHIVE"},
        {"support vector with n + 2 pieces", Replaced(svm, "2, 1.0, -1.0", "2, 1.0, -1.0, 0"), "ERR_BAD_ARCHIVE"},
        {"support vector ordinal", Replaced(svm, "2, 1.0, -1.0", "3, 1.0, -1.0"), "ERR_BAD_ARCHIVE"},
        {"support vector component", Replaced(svm, "2, 1.0, -1.0", "2, 1.0, one"), "ERR_BAD_ARCHIVE"},
        {"coefficient with 3 pieces", Replaced(svm, "2, -0.5", "2, -0.5, 1"), "ERR_BAD_ARCHIVE"},
        {"coefficient ordinal", Replaced(svm, "2, -0.5", "1, -0.5"), "ERR_BAD_ARCHIVE"},
        {"coefficient missing", Replaced(svm, "2, -0.5\n", ""), "ERR_BAD_ARCHIVE"},
        {"separators and comments", Replaced(svm, "2, 1.0, -1.0", "2\t1.0 ,, -1.0 // second vector"), ""},
        {"lines behind the model", std::string(svm) + "3, 9\n", ""},
    };
    for (const auto& c : cases) {
        CSvmModel model;
        EXPECT_EQ(LoadError(model, c.text), c.error) << c.what;
        // The error is an empty string exactly when its first character is the terminator, so a
        // model must be present after success and absent after a refusal.
        EXPECT_EQ(model.HasModel(), *c.error == 0) << c.what;
    }
}

TEST(SvmModelFile, FailedLoadLeavesNoModel)
{
    CSvmModel model = Loaded(SvmModel);
    // The fault is in the last coefficient, after features and support vectors have been read, so
    // partial contents would show in the checks below.
    EXPECT_EQ(LoadError(model, Replaced(SvmModel, "2, -0.5", "2, x")), "ERR_BAD_ARCHIVE");
    EXPECT_FALSE(model.HasModel());
    EXPECT_TRUE(model.GetSupportVectors().IsEmpty());
    EXPECT_TRUE(model.GetCoefficients().IsEmpty());
    EXPECT_EQ(model.GetBias(), 0.0);
    Vtrl::CArray<int32_t> ids;
    model.GetFeatureIds(ids);
    EXPECT_TRUE(ids.IsEmpty());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("svmmodel.cpp", [&] { model.Classify(Vector({{10, 1.0}})); }));
    // The model is filled again, so that the next failure, a file that cannot be opened, also has
    // something to clear.
    model = Loaded(SvmModel);
    EXPECT_THROW(model.LoadFile(u"/nonexistent/folder/svm.txt"), Vtrl::CFileException);
    EXPECT_FALSE(model.HasModel());
}

TEST(SvmModelScore, VectorRules)
{
    const CSvmModel model = Loaded(SvmModel);
    std::vector<std::string> lines;
    const Vtrl::TraceSink previous =
        Vtrl::SetTraceSink([&](const Vtrl::CUnicodeString& text) { lines.push_back(text.ToUtf8()); });
    // Id 11 is unknown to the model. It is ignored apart from the trace line, so the value equals
    // that of the vector without it.
    EXPECT_EQ(model.GetDecisionValue(Vector({{10, 1.0}, {11, 5.0}, {20, 1.0}})),
              model.GetDecisionValue(Vector({{10, 1.0}, {20, 1.0}})));
    // The sink refers to the local vector of lines. It is put back before the assertions, because
    // ASSERT_EQ leaves the function on failure and would leave a dangling sink installed.
    Vtrl::SetTraceSink(previous);
    // One line in all: the second vector, which has no extra feature, must not produce a warning.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SVM classifier warning: extra feature in feature vector, id = 11\n");
    // An unknown feature is tolerated, but a missing one is an error, and so is a repeated id in
    // the next check.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("svmmodel.cpp", [&] { model.Classify(Vector({{10, 1.0}})); }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("svmmodel.cpp", [&] {
        model.Classify(Vector({{10, 1.0}, {20, 1.0}, {10, 1.0}}));
    }));
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("svmmodel.cpp", [&] { CSvmModel().Classify(Vector({})); }));
}

TEST(SvmModelScore, RandomModelsAgreeWithTheDenseReference)
{
    std::mt19937 random(1227);
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    for (int round = 0; round < 30; ++round) {
        // Models have 1 to 80 features and 1 to 20 support vectors, so very short vectors are
        // covered as well as long ones.
        const int n = 1 + static_cast<int>(random() % 80);
        const int k = 1 + static_cast<int>(random() % 20);
        std::vector<int32_t> ids;
        std::vector<double> means;
        std::vector<double> scales;
        std::string text = "DataType=BinarySvmModel\nVersion=1\nFeaturesCount=" + std::to_string(n) + "\n";
        for (int i = 0; i < n; ++i) {
            // Ids in falling order, so that file order and id order differ.
            ids.push_back(5000 - 7 * i);
            means.push_back(uniform(random));
            // Scales start at 0.5, which stays clear of the refused value 0 even after printing.
            scales.push_back(0.5 + std::abs(uniform(random)));
            // Feature lines are separated by blanks and the vectors below by commas. Both forms
            // must parse.
            text += std::to_string(i + 1) + " " + std::to_string(ids[i]) + " " + std::to_string(means[i]) + " " +
                    std::to_string(scales[i]) + "\n";
        }
        text += "KernelType=RBF\nKernelGamma=0.05\nBias=0.1\nNOfSV=" + std::to_string(k) + "\n";
        std::vector<std::vector<double>> vectors(k);
        std::vector<double> coefficients;
        for (int i = 0; i < k; ++i) {
            text += std::to_string(i + 1);
            for (int j = 0; j < n; ++j) {
                vectors[i].push_back(uniform(random));
                // std::to_string prints six decimals, so the model receives a rounded number. The
                // reference has to use the same rounding.
                text += ", " + std::to_string(vectors[i].back());
            }
            text += "\n";
        }
        for (int i = 0; i < k; ++i) {
            coefficients.push_back(uniform(random));
            text += std::to_string(i + 1) + ", " + std::to_string(coefficients.back()) + "\n";
        }
        const CSvmModel model = Loaded(text);
        for (int v = 0; v < 4; ++v) {
            std::vector<double> values;
            Image::CFeatureVector vector;
            for (int j = 0; j < n; ++j) {
                values.push_back(3.0 * uniform(random));
            }
            // Ids fall with j, so running backwards adds them in rising order, the reverse of the
            // model file.
            for (int j = n - 1; j >= 0; --j) {
                vector.Add(Image::CFeature(ids[j], values[j]));
            }
            // The parsed numbers are the printed ones, so read them back the same way.
            double sum = 0.0;
            for (int i = 0; i < k; ++i) {
                double distance = 0.0;
                for (int j = 0; j < n; ++j) {
                    const double mean = std::stod(std::to_string(means[j]));
                    const double scale = std::stod(std::to_string(scales[j]));
                    // The feature is normalised with its mean and scale, while the support vector
                    // component is taken as already normalised.
                    const double d = (values[j] - mean) / scale - std::stod(std::to_string(vectors[i][j]));
                    distance += d * d;
                }
                sum += std::exp(-distance * 0.05) * std::stod(std::to_string(coefficients[i]));
            }
            // The bias is subtracted after summing. The small tolerance allows the additions to be
            // done in another order than here.
            EXPECT_NEAR(model.GetDecisionValue(vector), sum - 0.1, 1e-12) << "round " << round;
        }
    }
}

// The contents of an archive as separate lists, with defaults that form a consistent model of two
// features and two support vectors. Tests change one list and leave the rest, which makes the
// parts contradict each other.
struct CSvmParts {
    std::vector<int32_t> ids = {20, 10};
    std::vector<std::pair<int32_t, int32_t>> positions = {{20, 0}, {10, 1}};
    std::vector<std::vector<double>> vectors = {{0.0, 1.0}, {1.0, -1.0}};
    std::vector<double> coefficients = {1.5, -0.5};
    // When set, this count is written in place of the real number of vectors, so the archive can
    // announce more vectors than it has, or a negative number.
    std::optional<int32_t> vectorCount;
};

// Writes the parts in a fixed sequence, each list with its count in front. The sequence has to
// match what the model loads, so a change of the stored form must be repeated here.
std::vector<uint8_t> Archive(const CSvmParts& parts)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteSmallValue(1);
    archive << static_cast<int32_t>(parts.ids.size());
    for (const int32_t id : parts.ids) {
        archive << id << 0.0 << 1.0;
    }
    archive << static_cast<int32_t>(parts.positions.size());
    for (const auto& [id, position] : parts.positions) {
        archive << id << position;
    }
    archive << parts.vectorCount.value_or(static_cast<int32_t>(parts.vectors.size()));
    for (const auto& vector : parts.vectors) {
        archive << static_cast<int32_t>(vector.size());
        for (const double component : vector) {
            archive << component;
        }
    }
    archive << static_cast<int32_t>(parts.coefficients.size());
    for (const double coefficient : parts.coefficients) {
        archive << coefficient;
    }
    // These are the numbers that the text model gives for Bias and KernelGamma.
    archive << 0.25 << 0.5;
    // The archive is closed before the buffer is read, since it may still hold bytes that have not
    // reached the file.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

CSvmParts With(void (*change)(CSvmParts&))
{
    CSvmParts parts;
    change(parts);
    return parts;
}

TEST(SvmModelArchive, RoundTripGivesTheSameDecisionsAndBytes)
{
    CSvmModel model = Loaded(SvmModel);
    const std::vector<uint8_t> bytes = TestSupport::StoredBytes(model);
    // The same bytes are read once from memory and once from a stream, and both must give a model
    // that stores identically.
    for (const bool stream : {false, true}) {
        CSvmModel again;
        if (stream) {
            TestSupport::CStreamFile file(bytes);
            TestSupport::LoadFrom(again, file, 5);
        } else {
            TestSupport::LoadBytes(again, bytes, u"a");
        }
        EXPECT_EQ(TestSupport::StoredBytes(again), bytes);
        for (const auto& vector : {Vector({{10, 1.0}, {20, 1.0}}), Vector({{10, -1.0}, {20, 3.0}})}) {
            // Equality is exact, because binary doubles pass through the archive without rounding,
            // unlike numbers printed as text.
            EXPECT_EQ(again.GetDecisionValue(vector), model.GetDecisionValue(vector));
        }
    }
    // The model file's archive is the hand-built one (the map order aside, which both share here).
    EXPECT_EQ(bytes.size(), Archive(CSvmParts()).size());
    CSvmModel empty;
    // A model that was not loaded cannot be stored.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("svmmodel.cpp", [&] { TestSupport::StoredBytes(empty); }));
}

TEST(SvmModelArchive, PartsThatDisagreeAreRefused)
{
    // The valid archive comes first as the baseline. An archive without support vectors and
    // coefficients is accepted, although the text form refuses NOfSV=0.
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    } const cases[] = {
        {"valid", Archive(CSvmParts()), ""},
        {"no support vectors", Archive(With([](CSvmParts& p) { p.vectors = {}, p.coefficients = {}; })), ""},
        {"no features", Archive(With([](CSvmParts& p) {
             // Two vectors of length zero agree with zero features, so the refusal is due to the
             // missing features alone.
             p.ids = {}, p.positions = {}, p.vectors = {{}, {}};
         })),
         "ERR_BAD_ARCHIVE"},
        {"repeated feature", Archive(With([](CSvmParts& p) {
             p.ids = {20, 20};
         })),
         "ERR_BAD_ARCHIVE"},
        {"a position missing", Archive(With([](CSvmParts& p) {
             p.positions = {{20, 0}};
         })),
         "ERR_BAD_ARCHIVE"},
        {"a position too many", Archive(With([](CSvmParts& p) {
             p.positions.push_back({30, 2});
         })),
         "ERR_BAD_ARCHIVE"},
        {"position of an unknown feature", Archive(With([](CSvmParts& p) {
             // The number of positions is right, but id 11 is not among the features and feature
             // 10 has no place.
             p.positions = {{20, 0}, {11, 1}};
         })),
         "ERR_BAD_ARCHIVE"},
        {"feature placed twice", Archive(With([](CSvmParts& p) {
             p.positions = {{20, 0}, {20, 1}};
         })),
         "ERR_BAD_ARCHIVE"},
        {"position taken twice", Archive(With([](CSvmParts& p) {
             // Both features claim position 1 and position 0 stays empty. The positions must be a
             // permutation of 0 to n - 1.
             p.positions = {{20, 1}, {10, 1}};
         })),
         "ERR_BAD_ARCHIVE"},
        {"position out of range", Archive(With([](CSvmParts& p) {
             // With two features the valid positions are 0 and 1, so 2 is the first one out of
             // range.
             p.positions = {{20, 0}, {10, 2}};
         })),
         "ERR_BAD_ARCHIVE"},
        {"position negative", Archive(With([](CSvmParts& p) {
             p.positions = {{20, -1}, {10, 1}};
         })),
         "ERR_BAD_ARCHIVE"},
        {"short support vector", Archive(With([](CSvmParts& p) { p.vectors[1] = {1.0}; })), "ERR_BAD_ARCHIVE"},
        {"long support vector", Archive(With([](CSvmParts& p) {
             p.vectors[0] = {1.0, 2.0, 3.0};
         })),
         "ERR_BAD_ARCHIVE"},
        {"a coefficient missing", Archive(With([](CSvmParts& p) { p.coefficients = {1.0}; })), "ERR_BAD_ARCHIVE"},
        {"a coefficient too many", Archive(With([](CSvmParts& p) { p.coefficients.push_back(1.0); })),
         "ERR_BAD_ARCHIVE"},
        {"vector count negative", Archive(With([](CSvmParts& p) { p.vectors = {}, p.vectorCount = -1; })),
         "ERR_BAD_ARCHIVE"},
        {"vector count beyond the bytes", Archive(With([](CSvmParts& p) { p.vectorCount = 400000000; })),
         "ERR_BAD_ARCHIVE"},
    };
    for (const auto& c : cases) {
        // Loading starts from a filled model, so a refused archive must also remove what was there
        // before.
        CSvmModel model = Loaded(SvmModel);
        EXPECT_EQ(ErrorOf([&] { TestSupport::LoadBytes(model, c.bytes, u"svm.bin"); }, u"svm.bin"), c.error) << c.what;
        EXPECT_EQ(model.HasModel(), *c.error == 0) << c.what;
        // Read from a stream, the same damage is found, or the bytes run out first.
        CSvmModel streamed;
        TestSupport::CStreamFile file(c.bytes);
        const std::string streamError = ErrorOf([&] { TestSupport::LoadFrom(streamed, file, 3); });
        // Running out of bytes is accepted only for cases that expect an error. The valid archives
        // must load from the stream without one.
        EXPECT_TRUE(streamError == c.error || (*c.error != 0 && streamError == "ERR_END_OF_ARCHIVE"))
            << c.what << ": " << streamError;
    }
}

} // namespace
