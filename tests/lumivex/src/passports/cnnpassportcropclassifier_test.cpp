// The passport page classifier: tiny networks built in code with hand-computed outputs, batches
// and their inputs, the archive form and its damage, runs in two threads at once, and a network
// written by a numpy script (data/passportnetworkoracle.py) against the script's own outputs.
#include "passports/cnnpassportcropclassifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Image/sourceblobfillers.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "algorithms/networkinput.h"
#include "internalerror.h"
#include "passportnetworks.h"
#include "programmodes.h"
#include "services.h"

namespace {

using Image::CCnnPassportCropClassifier;
using ClassifierBytes = std::vector<uint8_t>;
using FeatureVectors = Vtrl::CArray<Vtrl::CArray<float>>;

// A filler of another kind than the library's two.
class CForeignPassportFiller : public Nvrx::ICnnSourceBlobFiller {
public:
    void Reset() override {}
    void Serialize(Vtrl::CArchive&) override {}
};
// The registered name is what the damaged-archive test passes to build a network with this filler.
// The class writes and reads nothing of its own, so its kind alone is what the classifier can
// object to.
const Vtrl::CClassRegistration<CForeignPassportFiller, Nvrx::ICnnSourceBlobFiller>
    g_foreignPassportFiller(u"PassportTest.ForeignFiller", Vtrl::CF_Archive);

// The reference value is computed in double, so its own rounding stays far below the tolerances of
// the comparisons.
double PassportSigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

// ClassifyBatch wants one vector per crop even when the network has no geometry input, so callers
// without features pass this many empty ones.
FeatureVectors EmptyFeatureVectors(int count)
{
    FeatureVectors vectors;
    vectors.SetSize(count);
    return vectors;
}

// The scores are copied into a standard vector so that tests can compare whole batches with one
// EXPECT_EQ.
std::vector<float> ScoresOf(Image::ICnnPassportCropClassifier& classifier,
                            const Vtrl::CObjectArray<Image::IImage>& crops, const FeatureVectors& features)
{
    Vtrl::CArray<float> scores;
    classifier.ClassifyBatch(crops, features, scores);
    return std::vector<float>(scores.begin(), scores.end());
}

std::vector<float> ScoresOf(Image::ICnnPassportCropClassifier& classifier,
                            const Vtrl::CObjectArray<Image::IImage>& crops)
{
    return ScoresOf(classifier, crops, EmptyFeatureVectors(crops.GetSize()));
}

// A classifier read from `bytes`.
Vtrl::CPtr<CCnnPassportCropClassifier> ReadPassportClassifier(const ClassifierBytes& bytes)
{
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier(new CCnnPassportCropClassifier());
    // The file is a view of the caller's bytes, which therefore have to live until Serialize
    // returns. An archive error leaves through this function to the caller, and the tests of
    // damage rely on that.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"page.cnnclassifier");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    classifier->Serialize(archive);
    return classifier;
}

// sigmoid(w . means + b) with the weights of the hand-worked cases.
constexpr std::array<float, 3> HandWeights = {1.0f, -2.0f, 0.5f};
constexpr float HandBias = 0.25f;

// The network's input is fixed at side x side, so crops given to this classifier must have that
// size exactly.
Vtrl::CPtr<CCnnPassportCropClassifier> HandWorkedClassifier(int side)
{
    return TestSupport::MakePassportClassifier(
        [side](Nvrx::CCnn& net) { TestSupport::BuildMeanColourNetwork(net, side, side, HandWeights, HandBias); });
}

// A solid crop's channel mean is the value of its single byte, so the network's result needs no
// image here. Black gives means of -1, hence z = -1 + 2 - 0.5 + 0.25 = 0.75.
double HandWorkedOutput(const std::array<uint8_t, 3>& bgr)
{
    double z = HandBias;
    for (int c = 0; c < 3; ++c) {
        z += HandWeights[static_cast<size_t>(c)] * static_cast<double>(NetworkInputValue(bgr[static_cast<size_t>(c)]));
    }
    return PassportSigmoid(z);
}

// The image input and a geometry input of two features, the channel maxima and the features
// concatenated, then output = blue maximum + 10 x feature 0 + 100 x feature 1.
Vtrl::CPtr<CCnnPassportCropClassifier> GeometryClassifier(int side)
{
    return TestSupport::MakePassportClassifier([side](Nvrx::CCnn& net) {
        // The maxima supply three values and the geometry input two, which makes the five inputs
        // of the dense layer. Their order in the concatenation fixes the order of the weights:
        // blue, green, red, feature 0, feature 1.
        const int maxima =
            TestSupport::AddChannelMaxima(net, TestSupport::AddPassportImageInput(net, side, side), side, side);
        const int geometry = net.AddSource(u"geometry", TestSupport::PassportBlobDesc(1, 1, 2),
                                           TestSupport::PassportFiller(u"GeometryFeaturesSourceBlobFiller"));
        const int both = net.AddConcat(u"both", {maxima, geometry});
        Nvrx::CFullyConnectedDesc dense = TestSupport::PassportDense(1, 5, 0.0f, 0.0f);
        // Green and red get weight zero. The factors 10 and 100 keep the features' shares apart,
        // so a score tells which vector a crop was given.
        dense.Weights = {1.0f, 0.0f, 0.0f, 10.0f, 100.0f};
        // The sink takes the dense layer directly, with no sigmoid, so small whole inputs give
        // scores that can be compared exactly.
        net.AddSink(u"score", net.AddFullyConnected(u"dense", both, dense));
    });
}

// --- Tiny networks ----------------------------------------------------------------------------

TEST(CnnPassportCropClassifier, SolidCropsGiveTheHandWorkedSigmoid)
{
    struct CCase {
        std::array<uint8_t, 3> bgr;
        double expected;
    };
    // Means of -1 and 1 only: z = +-1 -+ 2 +- 0.5 + 0.25 by hand.
    const CCase cases[] = {
        {{0, 0, 0}, 0.679178699175393},       // z = 0.75
        {{255, 255, 255}, 0.437823499114202}, // z = -0.25
        {{255, 0, 255}, 0.977022630089974},   // z = 3.75
        {{0, 255, 0}, 0.037326887344129},     // z = -3.25
    };
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = HandWorkedClassifier(8);
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bgr[0]) << " " << int(c.bgr[1]) << " " << int(c.bgr[2]));
        EXPECT_NEAR(classifier->Classify(TestSupport::SolidColourCrop(8, 8, c.bgr), {}), c.expected, 1e-6);
        // This ties the helper's formula to the literal values, so the later tests can use
        // HandWorkedOutput as their reference.
        EXPECT_NEAR(c.expected, HandWorkedOutput(c.bgr), 1e-12);
    }
    // Any other colour through the same formula, on a crop of a size that is no power of two.
    const Vtrl::CPtr<CCnnPassportCropClassifier> wide = HandWorkedClassifier(Image::PassportPageCropSide);
    for (const std::array<uint8_t, 3> bgr : {std::array<uint8_t, 3>{12, 200, 77}, {128, 128, 128}, {1, 254, 3}}) {
        EXPECT_NEAR(wide->Classify(TestSupport::SolidColourCrop(80, 80, bgr), {}), HandWorkedOutput(bgr), 1e-6);
    }
}

TEST(CnnPassportCropClassifier, BytesEnterAsMinusOneToOneInBlueGreenRedOrder)
{
    // Blue 0, green 255, red 128: the mean of each channel in turn.
    const std::array<uint8_t, 3> bgr = {0, 255, 128};
    const Vtrl::CPtr<Image::IImage> crop = TestSupport::SolidColourCrop(8, 8, bgr);
    const float expected[3] = {-1.0f, 1.0f, NetworkInputValue(128)};
    // One network per channel returns that channel's mean alone. The three bytes differ, so a
    // swapped channel order would give a wrong value in at least two rounds.
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = TestSupport::MakePassportClassifier(
            [channel](Nvrx::CCnn& net) { TestSupport::BuildChannelMeanNetwork(net, 8, 8, channel); });
        const float output = classifier->Classify(crop, {});
        // Averages of -1 and of 1 are exact in floating point, so they are compared for equality.
        // The value for 128 has no exact binary form and gets a small tolerance.
        if (channel < 2) {
            EXPECT_EQ(output, expected[channel]);
        } else {
            EXPECT_NEAR(output, expected[channel], 1e-7);
        }
    }
}

// --- Batches ----------------------------------------------------------------------------------

TEST(CnnPassportCropClassifier, ABatchGivesOneOutputPerCropInOrder)
{
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = HandWorkedClassifier(8);
    for (const int count : {1, 3, 40}) {
        SCOPED_TRACE(count);
        Vtrl::CObjectArray<Image::IImage> crops;
        std::vector<double> expected;
        for (int i = 0; i < count; ++i) {
            // Every crop of a batch gets its own colour, so a score in the wrong place would show.
            // At the last index, 39, blue is 234 and green 55, so neither leaves the byte's range;
            // red is wrapped on purpose, 1443 % 256 = 163.
            const std::array<uint8_t, 3> bgr = {static_cast<uint8_t>(6 * i), static_cast<uint8_t>(250 - 5 * i),
                                                static_cast<uint8_t>((37 * i) % 256)};
            crops.Add(TestSupport::SolidColourCrop(8, 8, bgr));
            expected.push_back(HandWorkedOutput(bgr));
        }
        const std::vector<float> scores = ScoresOf(*classifier, crops);
        // The sizes are asserted first because the loop below indexes both vectors.
        ASSERT_EQ(scores.size(), expected.size());
        for (int i = 0; i < count; ++i) {
            EXPECT_NEAR(scores[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-6) << i;
        }
    }
    // The model itself is never resized: it still holds its stored batch of one.
    EXPECT_EQ(classifier->GetCnnWrapper().GetSourceBlob(0)->GetDesc().ObjectCount(), 1);
}

TEST(CnnPassportCropClassifier, NoCropsGiveNoOutputs)
{
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = HandWorkedClassifier(8);
    Vtrl::CArray<float> scores;
    // A value already in the output array shows that an empty batch clears it and does not just
    // leave it alone.
    scores.Add(5.0f);
    classifier->ClassifyBatch({}, {}, scores);
    EXPECT_EQ(scores.GetSize(), 0);
}

TEST(CnnPassportCropClassifier, CropITakesFeatureVectorIAndOtherwiseVectorsAreIgnored)
{
    const Vtrl::CPtr<CCnnPassportCropClassifier> geometry = GeometryClassifier(4);
    ASSERT_TRUE(geometry->IsValid());
    Vtrl::CObjectArray<Image::IImage> crops;
    FeatureVectors features;
    for (int i = 0; i < 5; ++i) {
        // Only crop 2 has full blue. The 9s in green and red carry weight zero and must not reach
        // the score.
        crops.Add(TestSupport::SolidColourCrop(4, 4, {static_cast<uint8_t>(i == 2 ? 255 : 0), 9, 9}));
        Vtrl::CArray<float> vector;
        vector.Add(static_cast<float>(i));
        // The second feature alternates between 0 and 0.5, which the weight of 100 turns into 0 or
        // 50. Crop 3 is thus expected at -1 + 30 + 50 = 79, and crop 2 at 1 + 20 + 0 = 21.
        vector.Add(0.5f * static_cast<float>(i % 2));
        features.Add(vector);
    }
    const std::vector<float> scores = ScoresOf(*geometry, crops, features);
    ASSERT_EQ(scores.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const float blue = i == 2 ? 1.0f : -1.0f;
        EXPECT_FLOAT_EQ(scores[static_cast<size_t>(i)], blue + 10.0f * i + 50.0f * (i % 2)) << i;
    }
    // A vector of another length than the input's channels is the filler's internal error.
    features[3].Add(1.0f);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("geometryfeaturessourceblobfiller.cpp",
                                                   [&] { ScoresOf(*geometry, crops, features); }));

    // Without a geometry input, vectors of any length are ignored, but there is one per crop.
    const Vtrl::CPtr<CCnnPassportCropClassifier> plain = HandWorkedClassifier(4);
    // The second call passes empty vectors, so equal scores mean that the contents and lengths of
    // the first call's vectors had no effect.
    EXPECT_EQ(ScoresOf(*plain, crops, features), ScoresOf(*plain, crops));
}

TEST(CnnPassportCropClassifier, WrongInputsAreInternalErrors)
{
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = HandWorkedClassifier(8);
    const auto one = [](const Vtrl::CPtr<Image::IImage>& crop) {
        Vtrl::CObjectArray<Image::IImage> crops;
        crops.Add(crop);
        return crops;
    };
    // The gray image has the right 8 x 8 size, so its refusal can only come from its kind.
    const Vtrl::CPtr<Image::IImage> gray = TestSupport::Services()->CreateBlankGrayImage(8, 8, 300, 40);
    struct CCase {
        const char* name;
        // The source file whose check has to raise the error. Without it a case could pass because
        // some other check failed first.
        const char* unit;
        Vtrl::CObjectArray<Image::IImage> crops;
        // The number of feature vectors passed along with the one crop; anything but 1 is a
        // mismatch.
        int features;
    };
    const CCase cases[] = {
        {"gray crop", "imagesourceblobfiller.cpp", one(gray), 1},
        {"crop too wide", "imagesourceblobfiller.cpp", one(TestSupport::SolidColourCrop(9, 8, {1, 2, 3})), 1},
        {"crop too low", "imagesourceblobfiller.cpp", one(TestSupport::SolidColourCrop(8, 7, {1, 2, 3})), 1},
        {"null crop", "imagesourceblobfiller.cpp", one(nullptr), 1},
        {"fewer vectors", "cnnpassportcropclassifier.cpp", one(TestSupport::SolidColourCrop(8, 8, {1, 2, 3})), 0},
        {"more vectors", "cnnpassportcropclassifier.cpp", one(TestSupport::SolidColourCrop(8, 8, {1, 2, 3})), 2},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vtrl::CArray<float> scores;
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
            c.unit, [&] { classifier->ClassifyBatch(c.crops, EmptyFeatureVectors(c.features), scores); }));
    }
    // Classify refuses a null crop itself, while a null inside a batch gets as far as the image
    // filler, as the case above shows.
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("cnnpassportcropclassifier.cpp",
                                                   [&] { classifier->Classify(nullptr, {}); }));
}

TEST(CnnPassportCropClassifier, NetworksTheBatchCannotUseAreInternalErrors)
{
    // A 4 x 4 crop of three channels gives the dense layer 48 inputs, and two such sources joined
    // give 96. The layer sizes in the cases below follow from this.
    const auto imageSource = [](Nvrx::CCnn& net) { return TestSupport::AddPassportImageInput(net, 4, 4); };
    const auto dense = [](int outputs, int inputs) { return TestSupport::PassportDense(outputs, inputs, 0.01f, 0.0f); };
    // Whether the classifier counts as valid: its inputs are right, its outputs are checked by
    // the run only.
    struct CCase {
        const char* name;
        bool valid;
        std::function<void(Nvrx::CCnn&)> build;
    };
    const CCase cases[] = {
        {"two outputs per crop", true,
         [&](Nvrx::CCnn& net) { net.AddSink(u"out", net.AddFullyConnected(u"fc", imageSource(net), dense(2, 48))); }},
        {"two sinks", true,
         [&](Nvrx::CCnn& net) {
             // Both sinks hang on one layer with a single output, so the number of sinks is the
             // only thing wrong here.
             const int fc = net.AddFullyConnected(u"fc", imageSource(net), dense(1, 48));
             net.AddSink(u"a", fc);
             net.AddSink(u"b", fc);
         }},
        {"two image inputs", false,
         [&](Nvrx::CCnn& net) {
             // The helper is called twice on purpose: each call adds another image source to the
             // same network.
             const int both = net.AddConcat(u"both", {imageSource(net), imageSource(net)});
             net.AddSink(u"out", net.AddFullyConnected(u"fc", both, dense(1, 96)));
         }},
        {"no image input", false,
         [&](Nvrx::CCnn& net) {
             const int geometry = net.AddSource(u"geometry", TestSupport::PassportBlobDesc(1, 1, 2),
                                                TestSupport::PassportFiller(u"GeometryFeaturesSourceBlobFiller"));
             net.AddSink(u"out", net.AddFullyConnected(u"fc", geometry, dense(1, 2)));
         }},
        {"no network", false, [](Nvrx::CCnn&) {}},
    };
    Vtrl::CObjectArray<Image::IImage> crops;
    crops.Add(TestSupport::SolidColourCrop(4, 4, {1, 2, 3}));
    crops.Add(TestSupport::SolidColourCrop(4, 4, {4, 5, 6}));
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = TestSupport::MakePassportClassifier(c.build);
        // Validity is checked before the run, since a valid answer here does not promise that the
        // batch will accept the outputs.
        EXPECT_EQ(classifier->IsValid(), c.valid);
        EXPECT_TRUE(
            TestSupport::RaisesInternalErrorIn("cnnpassportcropclassifier.cpp", [&] { ScoresOf(*classifier, crops); }));
    }
}

TEST(CnnPassportCropClassifier, BatchesAfterBatchesFollowTheirCropsAndTheModel)
{
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = GeometryClassifier(4);
    // Batches of one size again and again, then others: nothing of an earlier batch shows.
    for (const int count : {3, 3, 5, 1, 3}) {
        SCOPED_TRACE(count);
        Vtrl::CObjectArray<Image::IImage> crops;
        FeatureVectors features;
        std::vector<float> expected;
        for (int i = 0; i < count; ++i) {
            const bool light = (i + count) % 2 == 0;
            crops.Add(TestSupport::SolidColourCrop(4, 4, {static_cast<uint8_t>(light ? 255 : 0), 1, 2}));
            Vtrl::CArray<float> vector;
            // Feature 0 carries the batch's size and feature 1 the crop's index, so each score
            // names both. In a batch of three the scores are 29, 131 and 229; one left from a
            // batch of five would be off by 20.
            vector.Add(static_cast<float>(count));
            vector.Add(static_cast<float>(i));
            features.Add(vector);
            expected.push_back((light ? 1.0f : -1.0f) + 10.0f * count + 100.0f * i);
        }
        // The scores are small whole numbers that a float holds exactly, so equality is a fair
        // demand.
        EXPECT_EQ(ScoresOf(*classifier, crops, features), expected);
    }

    // A network read anew, or rebuilt in code, is the one the next batch runs.
    Vtrl::CObjectArray<Image::IImage> crop;
    crop.Add(TestSupport::SolidColourCrop(4, 4, {0, 0, 0}));
    const Vtrl::CPtr<CCnnPassportCropClassifier> model = HandWorkedClassifier(4);
    // The first batch runs before the model is replaced, so that whatever a run keeps for the next
    // one exists and could go stale.
    EXPECT_NEAR(ScoresOf(*model, crop)[0], 0.679178699175393, 1e-6);
    const ClassifierBytes constant = TestSupport::StoredBytes(*TestSupport::MakePassportClassifier(
        [](Nvrx::CCnn& net) { TestSupport::BuildConstantNetwork(net, 4, 4, 0.5f); }));
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, constant.data(), static_cast<int64_t>(constant.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    // Serialize loads into the classifier that has just run. The constant network gives 0.5 for
    // any crop, far enough from the earlier 0.679 to tell the two apart.
    model->Serialize(archive);
    EXPECT_EQ(ScoresOf(*model, crop), std::vector<float>{0.5f});
    // The old layers are cleared first, as the builder adds to the network it is given. The change
    // goes through the wrapper alone, with no call that tells the classifier, and the next batch
    // still has to follow it.
    model->GetCnnWrapper().GetNet().Clear();
    TestSupport::BuildConstantNetwork(model->GetCnnWrapper().GetNet(), 4, 4, 0.125f);
    EXPECT_EQ(ScoresOf(*model, crop), std::vector<float>{0.125f});
}

// --- Threads ----------------------------------------------------------------------------------

TEST(CnnPassportCropClassifier, TwoThreadsScoringAtOnceGetTheirOwnScores)
{
    // One classifier shared, as the patterns manager shares it; each thread its own crops.
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier =
        TestSupport::MakePassportClassifier([](Nvrx::CCnn& net) { TestSupport::BuildPassportPageNetwork(net, 5); });
    constexpr int ThreadCount = 2;
    constexpr int Rounds = 6;
    std::vector<Vtrl::CObjectArray<Image::IImage>> crops(ThreadCount);
    std::vector<std::vector<float>> alone(ThreadCount);
    for (int t = 0; t < ThreadCount; ++t) {
        // The threads get three and four crops with different seeds, so their batches differ in
        // size as well as in content.
        for (int i = 0; i < 3 + t; ++i) {
            crops[static_cast<size_t>(t)].Add(TestSupport::RandomColourCrop(80, 80, 100 * t + i));
        }
        // The reference scores are taken one thread at a time, before any run can overlap another.
        alone[static_cast<size_t>(t)] = ScoresOf(*classifier, crops[static_cast<size_t>(t)]);
    }
    // If both threads expected the same first score, a mix-up between them could pass unseen.
    ASSERT_NE(alone[0][0], alone[1][0]);
    // The latch holds each thread until both have arrived, so that the rounds overlap and one
    // thread does not finish before the other starts.
    std::latch start(ThreadCount);
    // The outer vector has its final size before the threads start and each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<std::vector<float>>> together(ThreadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < Rounds; ++round) {
                together[static_cast<size_t>(t)].push_back(ScoresOf(*classifier, crops[static_cast<size_t>(t)]));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The results are compared after the joins, so nothing writes to them any more. Scores must be
    // equal to the last bit, as the same batch ran on the same network.
    for (int t = 0; t < ThreadCount; ++t) {
        for (const std::vector<float>& scores : together[static_cast<size_t>(t)]) {
            EXPECT_EQ(scores, alone[static_cast<size_t>(t)]) << "thread " << t;
        }
    }
}

// --- Archive ----------------------------------------------------------------------------------

TEST(CnnPassportCropClassifier, ArchiveRoundTripKeepsNetworkAndClassIndex)
{
    for (const bool geometry : {false, true}) {
        SCOPED_TRACE(geometry);
        const Vtrl::CPtr<CCnnPassportCropClassifier> original =
            geometry ? GeometryClassifier(4) : HandWorkedClassifier(4);
        // The index differs from the -1 of a new classifier, so a reader that dropped it would be
        // caught; being negative, it also tests the sign.
        original->SetClassIndex(-77);
        const ClassifierBytes bytes = TestSupport::StoredBytes(*original);
        const Vtrl::CPtr<CCnnPassportCropClassifier> read = ReadPassportClassifier(bytes);
        EXPECT_TRUE(read->IsValid());
        EXPECT_EQ(read->GetClassIndex(), -77);
        // Storing what was read must give the same bytes again, which also covers parts of the
        // form that do not influence the scores.
        EXPECT_EQ(TestSupport::StoredBytes(*read), bytes);
        Vtrl::CObjectArray<Image::IImage> crops;
        FeatureVectors features;
        for (int i = 0; i < 3; ++i) {
            crops.Add(TestSupport::RandomColourCrop(4, 4, 7 + i));
            Vtrl::CArray<float> vector;
            // The network without a geometry input gets empty vectors, still one for each crop.
            vector.SetSize(geometry ? 2 : 0);
            for (float& value : vector) {
                value = 0.25f * static_cast<float>(i);
            }
            features.Add(vector);
        }
        EXPECT_EQ(ScoresOf(*read, crops, features), ScoresOf(*original, crops, features));
    }
}

// The archive form of a hand-worked classifier with its version and network replaced.
ClassifierBytes PassportArchiveOf(int32_t version, const std::function<void(Nvrx::CCnn&)>& build,
                                  int32_t classIndex = 3)
{
    // The wrapper and its layers are created here directly, so the modules are initialized before
    // them.
    Vtrl::InitializeModules();
    Nvrx::CCnnWrapper wrapper;
    build(wrapper.GetNet());
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        // The order is that of the classifier's own form: version, network, class index. It has to
        // follow the classifier's Serialize, or the cases would fail for a reason other than the
        // one they name.
        archive.WriteSmallValue(version);
        wrapper.Serialize(archive);
        archive << classIndex;
        // The archive is closed, and its block left, before the file's buffer is read, so that the
        // buffer holds the complete form.
        archive.Close();
    }
    return ClassifierBytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TEST(CnnPassportCropClassifier, DamagedArchivesAreBadArchivesAndLeaveTheClassifierEmpty)
{
    const auto meanColour = [](Nvrx::CCnn& net) {
        TestSupport::BuildMeanColourNetwork(net, 4, 4, HandWeights, HandBias);
    };
    // Makes a builder for a network with one source per filler name. The names are captured by
    // value because the builder outlives the call that made it.
    const auto withSources = [](std::vector<const char16_t*> fillers) {
        return [fillers](Nvrx::CCnn& net) {
            std::vector<int> inputs;
            for (const char16_t* filler : fillers) {
                inputs.push_back(
                    net.AddSource(u"in", TestSupport::PassportBlobDesc(1, 1, 3), TestSupport::PassportFiller(filler)));
            }
            // A concatenation is added only for two or more sources; a single one feeds the dense
            // layer itself.
            const int top = inputs.size() == 1 ? inputs[0] : net.AddConcat(u"all", inputs);
            // Each source has three channels, so three fillers give a width of 9. The layers fit
            // together and only the set of fillers is at fault.
            const int width = 3 * static_cast<int>(fillers.size());
            net.AddSink(u"out", net.AddFullyConnected(u"fc", top, TestSupport::PassportDense(1, width, 1.0f, 0.0f)));
        };
    };
    const ClassifierBytes good = PassportArchiveOf(0, meanColour);
    // The undamaged form is proved readable first, so each refusal below comes from the change
    // made to it.
    ASSERT_TRUE(ReadPassportClassifier(good)->IsValid());
    ClassifierBytes truncated = good;
    // The form ends with the four bytes of the class index. Taking two away leaves the network
    // whole and makes the index the first value that cannot be read.
    truncated.resize(good.size() - 2);
    struct CCase {
        const char* name;
        ClassifierBytes bytes;
        // The expected error code alone; the comparison below adds the file name, the same for
        // every case.
        std::string error;
    };
    const CCase cases[] = {
        {"version 1", PassportArchiveOf(1, meanColour), "ERR_BAD_ARCHIVE"},
        {"version 200", PassportArchiveOf(200, meanColour), "ERR_BAD_ARCHIVE"},
        {"two image fillers", PassportArchiveOf(0, withSources({u"ImageSourceBlobFiller", u"ImageSourceBlobFiller"})),
         "ERR_BAD_ARCHIVE"},
        {"two geometry fillers",
         PassportArchiveOf(0, withSources({u"ImageSourceBlobFiller", u"GeometryFeaturesSourceBlobFiller",
                                           u"GeometryFeaturesSourceBlobFiller"})),
         "ERR_BAD_ARCHIVE"},
        {"a filler of another kind",
         PassportArchiveOf(0, withSources({u"ImageSourceBlobFiller", u"PassportTest.ForeignFiller"})),
         "ERR_BAD_ARCHIVE"},
        {"no image filler", PassportArchiveOf(0, withSources({u"GeometryFeaturesSourceBlobFiller"})),
         "ERR_BAD_ARCHIVE"},
        {"no layers", PassportArchiveOf(0, [](Nvrx::CCnn&) {}), "ERR_BAD_ARCHIVE"},
        {"no sink", PassportArchiveOf(0, [](Nvrx::CCnn& net) { TestSupport::AddPassportImageInput(net, 4, 4); }),
         "ERR_BAD_ARCHIVE"},
        {"class index cut short", truncated, "ERR_END_OF_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Read into a classifier that held a network: damage leaves it empty, as created.
        const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = HandWorkedClassifier(4);
        // An index other than -1 is set so that the reset after a failed load can be seen.
        classifier->SetClassIndex(12);
        Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, c.bytes.data(), static_cast<int64_t>(c.bytes.size()), u"page.model");
        // The archive is created inside the lambda, so it is gone again when the error has been
        // caught. The name given to the file is the parameter expected in the error.
        EXPECT_EQ(TestSupport::CheckErrorAndParameterOf([&] {
                      Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
                      classifier->Serialize(archive);
                  }),
                  c.error + ": page.model");
        EXPECT_FALSE(classifier->IsValid());
        EXPECT_EQ(classifier->GetClassIndex(), -1);
        EXPECT_EQ(classifier->GetCnnWrapper().GetNet().GetLayerCount(), 0);
    }
    // Every cut of a good form is refused as damage.
    for (size_t length = 0; length < good.size(); ++length) {
        const ClassifierBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string error = TestSupport::CheckErrorOf([&] { ReadPassportClassifier(cut); });
        EXPECT_TRUE(error == "ERR_END_OF_ARCHIVE" || error == "ERR_BAD_ARCHIVE") << length << ": " << error;
    }
}

TEST(CnnPassportCropClassifier, AnInvalidClassifierIsWrittenThenRefused)
{
    const Vtrl::CPtr<CCnnPassportCropClassifier> empty(new CCnnPassportCropClassifier());
    EXPECT_FALSE(empty->IsValid());
    EXPECT_EQ(empty->GetClassIndex(), -1);
    Vtrl::CMemoryFile file;
    // The memory file has no name of its own here, so the archive is given one for the error to
    // report.
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store, Vtrl::CArchive::DefaultBufferSize, u"empty.model");
    EXPECT_EQ(TestSupport::CheckErrorAndParameterOf([&] { empty->Serialize(archive); }),
              "ERR_BAD_ARCHIVE: empty.model");
    // The archive is closed after the error, and the length is then checked, to show that the form
    // had been written in full before the refusal: 11 bytes.
    archive.Close();
    // Version, wrapper and network versions, no layers, the class index.
    EXPECT_EQ(file.GetLength(), 3 + 4 + 4);
}

// --- The numpy oracle -----------------------------------------------------------------------------

std::string PassportOracleDataPath(const char* name)
{
    return std::string(LUMIVEX_SOURCE_DIR) + "/tests/lumivex/src/passports/data/" + name;
}

TEST(CnnPassportCropClassifier, AgreesWithTheNumpyOracle)
{
    // Binary mode matters on platforms that translate line ends, where the byte comparison below
    // would otherwise fail.
    std::ifstream networkFile(PassportOracleDataPath("passportnetworkoracle.cnnclassifier"), std::ios::binary);
    ASSERT_TRUE(networkFile.good());
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const ClassifierBytes network((std::istreambuf_iterator<char>(networkFile)), std::istreambuf_iterator<char>());
    const Vtrl::CPtr<CCnnPassportCropClassifier> classifier = ReadPassportClassifier(network);
    EXPECT_EQ(classifier->GetClassIndex(), 7);
    // The script writes the form byte for byte as the classifier does.
    EXPECT_EQ(TestSupport::StoredBytes(*classifier), network);

    std::ifstream cases(PassportOracleDataPath("passportnetworkoracle.txt"));
    ASSERT_TRUE(cases.good());
    Vtrl::CObjectArray<Image::IImage> crops;
    std::vector<double> expected;
    std::string line;
    while (std::getline(cases, line)) {
        // Empty lines and those starting with # are not cases. Each other line holds height,
        // width, the pixels in hexadecimal and the expected output.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        int height = 0;
        int width = 0;
        std::string hex;
        double output = 0.0;
        fields >> height >> width >> hex >> output;
        // Each pixel takes three bytes of two digits each, so a 4 x 4 crop needs 96 digits. The
        // check comes before the digits are cut into pairs.
        ASSERT_EQ(hex.size(), static_cast<size_t>(height * width * 3 * 2));
        std::vector<uint8_t> bytes(hex.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        }
        // The file gives height before width, while the image helper takes width first.
        crops.Add(TestSupport::CreateColourImage(bytes, width, height));
        expected.push_back(output);
    }
    // The fixed count keeps the test from passing on a data file that has lost its cases.
    ASSERT_EQ(expected.size(), 5u);
    // All cases run as one batch, so their crops must all have the size of the network's input.
    const std::vector<float> scores = ScoresOf(*classifier, crops);
    ASSERT_EQ(scores.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(scores[i], expected[i], 1e-5) << i;
    }
}

// --- Fuzz seeds -----------------------------------------------------------------------------------

// The program mode "write-passport-fuzz-seeds <folder>": the seeds of the classifier's harness
// (<folder>/passportcropclassifier) and the passport files of the patterns manager's harness
// (<folder>/patternsmanager), from the networks above and the oracle's.
int WritePassportFuzzSeeds(const std::string& folder)
{
    // A seed is one control byte followed by the classifier's or pages' bytes. Opening the stream
    // does not create folders, so both harness folders must exist already; otherwise the write
    // reports failure.
    const auto write = [&](const std::string& harness, const std::string& name, uint8_t control,
                           const ClassifierBytes& bytes) {
        std::ofstream out(folder + "/" + harness + "/" + name, std::ios::binary);
        out.put(static_cast<char>(control));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return out.good();
    };
    const auto classifierBytes = [](const std::function<void(Nvrx::CCnn&)>& build) {
        return TestSupport::StoredBytes(*TestSupport::MakePassportClassifier(build, 1));
    };
    const ClassifierBytes meanColour =
        classifierBytes([](Nvrx::CCnn& net) { TestSupport::BuildMeanColourNetwork(net, 4, 4, HandWeights, HandBias); });
    const ClassifierBytes geometry = TestSupport::StoredBytes(*GeometryClassifier(3));
    const ClassifierBytes constantPage = classifierBytes([](Nvrx::CCnn& net) {
        TestSupport::BuildConstantNetwork(net, Image::PassportPageCropSide, Image::PassportPageCropSide, 0.25f);
    });
    const ClassifierBytes secondPage = classifierBytes([](Nvrx::CCnn& net) {
        TestSupport::BuildConstantNetwork(net, Image::PassportPageCropSide, Image::PassportPageCropSide, 0.125f);
    });
    const ClassifierBytes smallPage =
        classifierBytes([](Nvrx::CCnn& net) { TestSupport::BuildConstantNetwork(net, 40, 40, 0.5f); });
    const ClassifierBytes geometryPage = TestSupport::StoredBytes(*GeometryClassifier(80));
    std::ifstream oracleFile(PassportOracleDataPath("passportnetworkoracle.cnnclassifier"), std::ios::binary);
    const ClassifierBytes oracle((std::istreambuf_iterator<char>(oracleFile)), std::istreambuf_iterator<char>());
    // The version is the first value of the form and takes one byte, so changing byte 0 gives a
    // form that differs in its version only.
    ClassifierBytes version1 = meanColour;
    version1[0] = 1;
    // The chain stops at the first seed that cannot be written, and the second chain below is then
    // skipped as a whole.
    bool ok = write("passportcropclassifier", "mean_colour", 0, meanColour) &&
              write("passportcropclassifier", "mean_colour_stream", 1, meanColour) &&
              write("passportcropclassifier", "geometry_input", 4, geometry) &&
              write("passportcropclassifier", "version_1", 0, version1) &&
              write("passportcropclassifier", "passport_page_constant", 6, constantPage) &&
              write("passportcropclassifier", "two_convolutions", 2, oracle);
    // Selector 5: the passport pages.
    ClassifierBytes onePage = TestSupport::PassportPagesFileBytes(constantPage, secondPage);
    // The cut keeps the first form's length plus half of the second's. With forms of 100 and 60
    // bytes, 130 would stay, so the second page breaks off midway.
    onePage.resize(constantPage.size() + secondPage.size() / 2);
    ok = ok &&
         write("patternsmanager", "passport_two_pages", 5,
               TestSupport::PassportPagesFileBytes(constantPage, secondPage)) &&
         write("patternsmanager", "passport_one_page", 5, onePage) &&
         write("patternsmanager", "passport_page_of_40_pixels", 5,
               TestSupport::PassportPagesFileBytes(constantPage, smallPage)) &&
         write("patternsmanager", "passport_page_with_geometry", 5,
               TestSupport::PassportPagesFileBytes(geometryPage, constantPage));
    // The result becomes the mode's exit status: zero only if every seed was written.
    return ok ? 0 : 1;
}

// The mode is registered as a side effect of initializing this constant; its value is not needed.
const bool g_passportSeedsMode = TestSupport::AddProgramMode("write-passport-fuzz-seeds", WritePassportFuzzSeeds);

} // namespace
