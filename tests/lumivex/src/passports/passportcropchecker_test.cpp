// The passport crop checker: scores from code-built page networks in a temporary "Image.Patterns"
// (through $VENTREL_SHARED_FILES and the real patterns manager), stretched crops, one load per
// checker, and the model files it must refuse or cannot find.
#include "passports/passportcropchecker.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "Image/imageerrors.h"
#include "internalerror.h"
#include "passportnetworks.h"
#include "passports/cnnpassportcropclassifier.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "sharedpatterns.h"

namespace {

using Image::CPassportCropChecker;
using CheckerBytes = std::vector<uint8_t>;
using CheckerFeatures = Vtrl::CArray<Vtrl::CArray<float>>;

// Stores a classifier around the network that build fills in, giving the bytes of one page.
// WritePages joins two such pages into the pages file, so each test picks the network of either
// page on its own.
CheckerBytes CheckerPageBytes(const std::function<void(Nvrx::CCnn&)>& build)
{
    return TestSupport::StoredBytes(*TestSupport::MakePassportClassifier(build));
}

// The network gives the same output whatever the crop shows, so the expected score is known by
// hand: an output of 0.25 must come back as 0.75.
CheckerBytes ConstantPageBytes(float output)
{
    return CheckerPageBytes([output](Nvrx::CCnn& net) {
        TestSupport::BuildConstantNetwork(net, Image::PassportPageCropSide, Image::PassportPageCropSide, output);
    });
}

// A shared-files root with an empty "Image.Patterns" as $VENTREL_SHARED_FILES, the transformer
// module loaded, and the patterns manager's cache dropped before and after each test.
class PassportCropChecker : public ::testing::Test {
protected:
    PassportCropChecker() : m_folder("passport-checker")
    {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        // m_folder is already set up here, so whatever the manager loads next comes from this
        // test's folder and not from a file cached by an earlier test.
        Image::ReleaseServicesCorePatternsManager();
    }
    ~PassportCropChecker() override { Image::ReleaseServicesCorePatternsManager(); }

    // Writing does not touch the manager's cache. A test that replaces a file already loaded has
    // to release the manager first, or the old pages may still be served.
    void WritePages(const CheckerBytes& first, const CheckerBytes& second)
    {
        m_folder.WriteFile(Image::PassportPagesModelFileName, TestSupport::PassportPagesFileBytes(first, second));
    }
    void RemovePagesFile() { m_folder.RemoveFile(Image::PassportPagesModelFileName); }

private:
    TestSupport::CScopedPatternsFolder m_folder;
};

// The two arrays run in parallel: features[i] belongs to crops[i], and Check raises an internal
// error when their lengths differ.
struct CCheckerInput {
    Vtrl::CObjectArray<Image::IImage> crops;
    CheckerFeatures features;
};

// Solid crops of the given sizes, each of its own colour, with one empty vector each.
CCheckerInput SolidCheckerCrops(const std::vector<Vtrl::CSize>& sizes)
{
    CCheckerInput input;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The crops get 0, 30, 60 and so on as their first component. The cast holds up to nine
        // crops (8 * 30 = 240); a tenth would wrap to 14. The colour test repeats this formula to
        // rebuild the same colours.
        const uint8_t shade = static_cast<uint8_t>(30 * i);
        input.crops.Add(TestSupport::SolidColourCrop(sizes[i].cx, sizes[i].cy, {shade, 200, 90}));
        input.features.Add(Vtrl::CArray<float>());
    }
    return input;
}

std::vector<double> CheckScores(CPassportCropChecker& checker, const CCheckerInput& input, bool firstPage)
{
    Vtrl::CArray<double> scores;
    // The stale -1 shows that Check replaces what the array held: if it appended, the result would
    // have one element too many, and the empty input would not give an empty result.
    scores.Add(-1.0);
    checker.Check(input.crops, firstPage, input.features, scores);
    return std::vector<double>(scores.begin(), scores.end());
}

TEST_F(PassportCropChecker, ScoresAreOneMinusTheOutputOfThePagesNetwork)
{
    // The pages have different outputs, so a mix-up of first and second changes the scores. 0.25
    // is exact in binary, which lets 0.75 be compared without a tolerance.
    WritePages(ConstantPageBytes(0.25f), ConstantPageBytes(0.1f));
    CPassportCropChecker checker;
    // Crops of any size are stretched to the networks' 80 x 80.
    const CCheckerInput input = SolidCheckerCrops({{80, 80}, {200, 150}, {33, 47}});
    EXPECT_EQ(CheckScores(checker, input, true), std::vector<double>(3, 0.75));
    // In single precision, then widened: not 1 - 0.1 in double.
    const double second = static_cast<double>(1.0f - 0.1f);
    // Makes sure the two ways of subtracting really differ for this output, about 0.899999976
    // against 0.899999999. Without that the exact comparison on the next line could not tell them
    // apart.
    EXPECT_NE(second, 1.0 - static_cast<double>(0.1f));
    EXPECT_EQ(CheckScores(checker, input, false), std::vector<double>(3, second));
    EXPECT_TRUE(CheckScores(checker, SolidCheckerCrops({}), true).empty());
}

TEST_F(PassportCropChecker, StretchedCropsKeepTheirColour)
{
    const std::array<float, 3> weights = {1.5f, -0.5f, 0.25f};
    const auto meanPage = [&](Nvrx::CCnn& net) {
        TestSupport::BuildMeanColourNetwork(net, Image::PassportPageCropSide, Image::PassportPageCropSide, weights,
                                            -0.5f);
    };
    WritePages(CheckerPageBytes(meanPage), ConstantPageBytes(0.0f));
    CPassportCropChecker checker;
    const CCheckerInput input = SolidCheckerCrops({{160, 120}, {40, 90}, {80, 80}});
    const std::vector<double> scores = CheckScores(checker, input, true);
    ASSERT_EQ(scores.size(), 3u);
    // The same network without the checker around it. Fed with crops that are already 80 x 80, it
    // gives the expected value with no stretching involved.
    const Vtrl::CPtr<Image::CCnnPassportCropClassifier> direct = TestSupport::MakePassportClassifier(meanPage);
    for (int i = 0; i < 3; ++i) {
        // The same colour at 80 x 80 gives the same score.
        const Vtrl::CPtr<Image::IImage> same =
            TestSupport::SolidColourCrop(80, 80, {static_cast<uint8_t>(30 * i), 200, 90});
        // A tolerance is needed because the checker subtracts in single precision and this line in
        // double.
        EXPECT_NEAR(scores[static_cast<size_t>(i)], 1.0 - direct->Classify(same, {}), 1e-6) << i;
    }
}

TEST_F(PassportCropChecker, EachCheckerLoadsOnceAndTheFileIsReadOnce)
{
    WritePages(ConstantPageBytes(0.5f), ConstantPageBytes(0.5f));
    int loads = 0;
    // Does the lookup in the real manager and counts how often a checker asks for its classifiers,
    // which the scores alone would not show.
    const auto countingSource = [&loads](Vtrl::CPtr<Image::ICnnPassportCropClassifier>& first,
                                         Vtrl::CPtr<Image::ICnnPassportCropClassifier>& second) {
        ++loads;
        Image::GetServicesCorePatternsManager()->GetPassportPagesClassifiers(first, second);
    };
    const CCheckerInput input = SolidCheckerCrops({{90, 90}});
    {
        CPassportCropChecker checker(countingSource);
        // Constructing a checker loads nothing; the first Check does.
        EXPECT_EQ(loads, 0);
        // Going from the first page to the second and back must not load again, since one call of
        // the source hands out both classifiers.
        for (const bool firstPage : {true, false, true}) {
            EXPECT_EQ(CheckScores(checker, input, firstPage), std::vector<double>{0.5});
        }
        EXPECT_EQ(loads, 1);
    }
    // The next checker loads again, from the manager's cache: the file is gone by now.
    RemovePagesFile();
    CPassportCropChecker checker(countingSource);
    EXPECT_EQ(CheckScores(checker, input, false), std::vector<double>{0.5});
    EXPECT_EQ(CheckScores(checker, input, true), std::vector<double>{0.5});
    EXPECT_EQ(loads, 2);
}

TEST_F(PassportCropChecker, NoModelIsTheMissingComponentUntilTheFileComes)
{
    CPassportCropChecker checker;
    const CCheckerInput input = SolidCheckerCrops({{80, 80}});
    Vtrl::CArray<double> scores;
    const std::string missing = "ERR_IMAGE_COMPONENT_NOT_AVAILABLE: PassportPages.cnnmodel";
    // The helper returns the error's name and its parameter as one string, so this also pins the
    // file name that is reported.
    EXPECT_EQ(TestSupport::CheckErrorAndParameterOf([&] { checker.Check(input.crops, true, input.features, scores); }),
              missing);
    // Not loaded: the next check finds the file.
    WritePages(ConstantPageBytes(0.75f), ConstantPageBytes(0.75f));
    // The same checker is used again on purpose: a failed load must not be remembered. The output
    // 0.75 gives 0.25.
    EXPECT_EQ(CheckScores(checker, input, true), std::vector<double>{0.25});

    // A source that hands out no classifier is the same error: a null one is never called.
    for (const bool firstNull : {true, false}) {
        // Fetches both real classifiers and then drops one, so the null pointer is the one thing
        // wrong with this source.
        CPassportCropChecker fake([&](Vtrl::CPtr<Image::ICnnPassportCropClassifier>& first,
                                      Vtrl::CPtr<Image::ICnnPassportCropClassifier>& second) {
            Image::GetServicesCorePatternsManager()->GetPassportPagesClassifiers(first, second);
            (firstNull ? first : second).Release();
        });
        // Asks for the page whose classifier is present: with firstNull true, the second page is
        // checked. The error still comes, so both classifiers are required whichever page is
        // wanted.
        EXPECT_EQ(
            TestSupport::CheckErrorAndParameterOf([&] { fake.Check(input.crops, !firstNull, input.features, scores); }),
            missing);
    }
}

TEST_F(PassportCropChecker, PagesFilesTheCheckerCannotRunAreBadArchivesNamingTheFile)
{
    const auto dense = [](int outputs, int inputs) { return TestSupport::PassportDense(outputs, inputs, 0.0f, 0.5f); };
    // page(80, 80, 1) would have the accepted shape; the cases below change one of the three
    // numbers at a time. The dense layer has 3 inputs, one maximum per colour channel.
    const auto page = [&](int height, int width, int outputs) {
        return CheckerPageBytes([=](Nvrx::CCnn& net) {
            const int maxima = TestSupport::AddChannelMaxima(
                net, TestSupport::AddPassportImageInput(net, height, width), height, width);
            net.AddSink(u"score", net.AddFullyConnected(u"fc", maxima, dense(outputs, 3)));
        });
    };
    // A working page with its first stored byte overwritten, so the rest of the archive stays
    // intact.
    CheckerBytes newerVersion = ConstantPageBytes(0.5f);
    newerVersion[0] = 1;
    struct CCase {
        const char* name;
        CheckerBytes first;
        CheckerBytes second;
    };
    // Each case pairs one bad page with one good one. The loop checks the second page, so the
    // cases with a bad first page show that both are examined, not just the one asked for.
    const CCase cases[] = {
        {"a geometry input", CheckerPageBytes([&](Nvrx::CCnn& net) {
             const int maxima =
                 TestSupport::AddChannelMaxima(net, TestSupport::AddPassportImageInput(net, 80, 80), 80, 80);
             const int geometry = net.AddSource(u"geometry", TestSupport::PassportBlobDesc(1, 1, 2),
                                                TestSupport::PassportFiller(u"GeometryFeaturesSourceBlobFiller"));
             // Three channel maxima and two geometry values make the 5 inputs of the dense layer,
             // so the network itself fits together and the extra source is what gets refused.
             net.AddSink(u"score",
                         net.AddFullyConnected(u"fc", net.AddConcat(u"both", {maxima, geometry}), dense(1, 5)));
         }),
         ConstantPageBytes(0.5f)},
        {"crops of 40 pixels", ConstantPageBytes(0.5f), page(40, 40, 1)},
        {"crops of 80 x 81 pixels", page(80, 81, 1), ConstantPageBytes(0.5f)},
        {"two outputs per crop", ConstantPageBytes(0.5f), page(80, 80, 2)},
        {"two sinks", CheckerPageBytes([&](Nvrx::CCnn& net) {
             const int fc = net.AddFullyConnected(
                 u"fc", TestSupport::AddChannelMaxima(net, TestSupport::AddPassportImageInput(net, 80, 80), 80, 80),
                 dense(1, 3));
             net.AddSink(u"a", fc);
             net.AddSink(u"b", fc);
         }),
         ConstantPageBytes(0.5f)},
        {"a gray input", CheckerPageBytes([&](Nvrx::CCnn& net) {
             const int source = net.AddSource(u"image", TestSupport::PassportBlobDesc(80, 80, 1),
                                              TestSupport::PassportFiller(u"ImageSourceBlobFiller"));
             net.AddSink(u"score",
                         net.AddFullyConnected(u"fc", TestSupport::AddChannelMaxima(net, source, 80, 80), dense(1, 1)));
         }),
         ConstantPageBytes(0.5f)},
        {"a newer classifier version", ConstantPageBytes(0.5f), newerVersion},
    };
    const CCheckerInput input = SolidCheckerCrops({{80, 80}});
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Released before the new file is written, so that each case is read from disk.
        Image::ReleaseServicesCorePatternsManager();
        WritePages(c.first, c.second);
        CPassportCropChecker checker;
        Vtrl::CArray<double> scores;
        const std::string raised =
            TestSupport::CheckErrorAndParameterOf([&] { checker.Check(input.crops, false, input.features, scores); });
        // rfind from position 0 is a prefix test: the error's name must match exactly, while the
        // file name may stand anywhere in the parameter.
        EXPECT_EQ(raised.rfind("ERR_BAD_ARCHIVE: ", 0), 0u) << raised;
        EXPECT_NE(raised.find("PassportPages.cnnmodel"), std::string::npos) << raised;
        // A refused file must not stay in the cache, or later checks could be handed its
        // classifiers.
        EXPECT_FALSE(Image::GetServicesCorePatternsManager()->IsCached(Image::PassportPagesModelFileName));
    }
}

TEST_F(PassportCropChecker, WrongCropsAreInternalErrors)
{
    WritePages(ConstantPageBytes(0.5f), ConstantPageBytes(0.5f));
    CPassportCropChecker checker;
    Vtrl::CArray<double> scores;
    CCheckerInput null = SolidCheckerCrops({{80, 80}});
    null.crops.Add(Vtrl::CPtr<Image::IImage>());
    // Keeps the arrays equally long, so the null crop is the fault found, by the checker itself.
    null.features.Add(Vtrl::CArray<float>());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("passportcropchecker.cpp",
                                                   [&] { checker.Check(null.crops, true, null.features, scores); }));
    CCheckerInput gray;
    // A gray crop gets past the checker and is refused further down, by the code that fills the
    // network's image input.
    gray.crops.Add(TestSupport::Services()->CreateBlankGrayImage(100, 100, 300, 128));
    gray.features.Add(Vtrl::CArray<float>());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("imagesourceblobfiller.cpp",
                                                   [&] { checker.Check(gray.crops, true, gray.features, scores); }));
    CCheckerInput unequal = SolidCheckerCrops({{80, 80}, {50, 50}});
    // Leaves two crops with one feature vector; the classifier reports the mismatch, not the
    // checker.
    unequal.features.DeleteAt(1);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn(
        "cnnpassportcropclassifier.cpp", [&] { checker.Check(unequal.crops, false, unequal.features, scores); }));
}

} // namespace
