// The patterns manager: model files written by our own serialisers into a temporary
// "Image.Patterns" reached through $VENTREL_SHARED_FILES, read back through every getter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Image/imageerrors.h"
#include "Nvrx/model.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memoryfile.h"
#include "crop/croplaunchcriteriaclassifier.h"
#include "crop/fastcrop.model.h"
#include "internalerror.h"
#include "passportnetworks.h"
#include "services/patternsmanager.h"
#include "sharedpatterns.h"

namespace {

using Image::CServicesCorePatternsManager;
using Bytes = std::vector<uint8_t>;

// --- Fixture classes --------------------------------------------------------------------------

// A line classifier whose loading counts itself and runs the test's hook first: the start of a
// fast-crop model's load.
std::atomic<int> g_fastCropLoads{0};
// Called with no lock on whichever thread loads the model, so a test sets it before starting its
// threads. Hooks may capture a test's locals by reference, which is why the fixture clears it on
// both entry and exit.
std::function<void()> g_beforeFastCropLoad;
// Its stored form is only a version number. A file from FastCropFile holds exactly one such
// object, so g_fastCropLoads equals the number of fast-crop files that were read.
class CLoadCountingModel : public Nvrx::IModel {
public:
    int GetClassCount() const override { return 2; }
    bool Classify(const Nvrx::CFloatVector&, Nvrx::CClassificationResult&) const override { return false; }
    bool Classify(const Nvrx::CSparseFloatVector&, Nvrx::CClassificationResult&) const override { return false; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        archive.SerializeVersion(0);
        // Writing goes through here too, when the fixture files are made. Counting only on loading
        // keeps the three files written by WriteAllFiles from adding to the count.
        if (archive.IsLoading()) {
            // Counted before the hook runs, so a load that the hook holds up is already in the
            // count.
            ++g_fastCropLoads;
            if (g_beforeFastCropLoad) {
                g_beforeFastCropLoad();
            }
        }
    }
};

// A registered class that is no model; counts its constructions.
std::atomic<int> g_notAModelConstructions{0};
// Shows whether a loader built an object before checking its class. Writing one into a file also
// constructs one, so tests set the counter back to zero after the file is made and before the
// manager reads it.
class CNotAModel : public virtual Vtrl::IObject {
public:
    CNotAModel() { ++g_notAModelConstructions; }
    void Serialize(Vtrl::CArchive&) override {}
};

// --- Files ------------------------------------------------------------------------------------

Bytes Store(const std::function<void(Vtrl::CArchive&)>& write)
{
    // Runs `write` on an archive over a memory file and returns what was stored. The inner block
    // ends the archive's life before the buffer is read, so nothing is left to be written when the
    // bytes are copied.
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        write(archive);
        archive.Close();
    }
    // A copy, because the buffer belongs to the file, which is gone once the function returns.
    return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The smallest real model: one tree with one split on feature 0 at 0.5, leading to leaves of -1
// and 1. Left and Right are positions in the node list given to AddTree, so 1 is `low` and 2 is
// `high`, and the order of that list matters.
Vtrl::CPtr<Nvrx::CGradientBoostModel> BoostModel(double baseScore)
{
    Vtrl::CPtr<Nvrx::CGradientBoostModel> model(new Nvrx::CGradientBoostModel());
    model->SetBaseScore(baseScore);
    Nvrx::CGradientBoostNode root;
    root.Feature = 0;
    root.Threshold = 0.5f;
    root.Left = 1;
    root.Right = 2;
    Nvrx::CGradientBoostNode low;
    low.Value = -1.0f;
    Nvrx::CGradientBoostNode high;
    high.Value = 1.0f;
    model->AddTree({root, low, high});
    return model;
}

// The base score of crop classifier `type` in the fixture: distinct per type.
double BaseScoreOf(int type)
{
    // Types 0, 1 and 2 give 0.25, 0.5 and 0.75, all exact in binary, so a model read from the
    // wrong file shows up as a different score.
    return 0.25 * (type + 1);
}

// WriteObject puts the class name before the model's own data, and the manager has to check that
// name. The fast-crop and launch files differ: their outer object is stored by Serialize alone,
// without a name.
Bytes BoostModelFile(int type)
{
    const Vtrl::CPtr<Nvrx::CGradientBoostModel> model = BoostModel(BaseScoreOf(type));
    return Store([&](Vtrl::CArchive& archive) { archive.WriteObject(model.Get()); });
}

// A passport-pages file of two page networks told apart by their class indices.
Bytes PassportFile(int32_t first, int32_t second)
{
    // Both pages get the same constant network, so the class index is the only thing a test can
    // tell them apart by.
    const auto page = [](int32_t classIndex) {
        return TestSupport::StoredBytes(*TestSupport::MakePassportClassifier(
            [](Nvrx::CCnn& net) {
                TestSupport::BuildConstantNetwork(net, Image::PassportPageCropSide, Image::PassportPageCropSide, 0.5f);
            },
            classIndex));
    };
    return TestSupport::PassportPagesFileBytes(page(first), page(second));
}

// A fast-crop model file in its real form, told apart by `tag` (its colour contrast factor).
Bytes FastCropFile(int32_t tag)
{
    // Only the contrast factor varies between files; the other values are fixed ones that the
    // loader accepts.
    const Vtrl::CPtr<Image::CFastCropParams> model(new Image::CFastCropParams());
    model->Preprocessor.ColorContrastFactor = tag;
    model->Preprocessor.PlaneSizeExponent = 6;
    model->Preprocessor.EdgeWeightOffset = 128;
    model->LinesFinder.MaximaMode = 1;
    model->LinesFinder.LinesPerSide = 3;
    // Reading this member back creates the class by its registered name, so it works only while
    // the fixture's m_counting is alive. The quadrangle classifier is a plain constant model,
    // which leaves one count per file.
    model->LinesFinder.LineClassifier = Vtrl::CPtr<Nvrx::IModel>(new CLoadCountingModel());
    model->QuadrangleFinder.CandidatesCount = 10;
    model->QuadrangleFinder.QuadrangleClassifier = Vtrl::CPtr<Nvrx::IModel>(new Nvrx::CConstantModel());
    return Store([&](Vtrl::CArchive& archive) { model->Serialize(archive); });
}

// A launch-criteria model file in its real form: a gradient-boost model and `threshold`.
Bytes LaunchModelFile(double threshold)
{
    const Vtrl::CPtr<Image::CCropLaunchCriteriaModel> launch(new Image::CCropLaunchCriteriaModel());
    // BoostModel returns a temporary pointer that dies at the end of this statement. The count
    // lives in the object itself, so the new IModel pointer made from the raw one holds its own
    // reference and the model survives.
    launch->SetModel(Vtrl::CPtr<Nvrx::IModel>(BoostModel(0.0).Get()));
    launch->SetThreshold(threshold);
    return Store([&](Vtrl::CArchive& archive) { launch->Serialize(archive); });
}

// The tag of fast-crop parameters `type` in the fixture.
int32_t FastCropTagOf(int type)
{
    // Gives 100, 101 and 102, so parameters taken from another type's file are noticed.
    return 100 + type;
}

// A fresh shared-files folder with "Image.Patterns", installed as $VENTREL_SHARED_FILES for the
// test; the fast-crop models' line classifier counts their loads.
class PatternsManager : public ::testing::Test {
protected:
    // The counter and the hook are globals that outlive a single test, so each test starts by
    // resetting them. The folder starts without model files; a test writes those it needs.
    PatternsManager() : m_folder("patterns-test"), m_counting(u"Test.PatternsLoadCountingModel", Vtrl::CF_Archive)
    {
        g_fastCropLoads = 0;
        g_beforeFastCropLoad = nullptr;
    }
    ~PatternsManager() override { g_beforeFastCropLoad = nullptr; }

    void WriteFile(const char16_t* name, const Bytes& bytes) { m_folder.WriteFile(name, bytes); }
    void RemoveFile(const char16_t* name) { m_folder.RemoveFile(name); }
    void RemovePatternsFolder() { m_folder.RemovePatternsFolder(); }

    // Every model file of the table, each type with its own content.
    void WriteAllFiles()
    {
        // Two different class indices, so that a swap of the first and second page can be seen.
        WriteFile(Image::PassportPagesModelFileName, PassportFile(11, 22));
        for (int type = 0; type < 3; ++type) {
            WriteFile(Image::CropClassifierModelFileNames[type], BoostModelFile(type));
            WriteFile(Image::FastCropParamsFileNames[type], FastCropFile(FastCropTagOf(type)));
        }
        WriteFile(Image::CropLaunchCriteriaModelFileName, LaunchModelFile(0.7));
    }

private:
    TestSupport::CScopedPatternsFolder m_folder;
    // Members are destroyed in reverse order, so the class is unregistered before the folder goes.
    // No load may still be running when the test body ends.
    Vtrl::CClassRegistration<CLoadCountingModel, Nvrx::IModel> m_counting;
};

// One getter of the manager as a row of the table: its file, and the object it returns.
struct CGetter {
    const char* name;
    const char16_t* file;
    // The result is handed back as the common base, so two requests can be compared for being the
    // same object whatever the model's type.
    std::function<Vtrl::CPtr<Vtrl::IObject>(CServicesCorePatternsManager&)> get;
};

// Gives eight rows: one for the passport pages, one crop classifier and one fast crop for each of
// the three types, and one for the launch criteria. A new getter needs a row here to be covered by
// the table tests.
std::vector<CGetter> AllGetters()
{
    std::vector<CGetter> getters;
    getters.push_back({"passport pages", Image::PassportPagesModelFileName, [](CServicesCorePatternsManager& manager) {
                           Vtrl::CPtr<Image::ICnnPassportCropClassifier> first;
                           Vtrl::CPtr<Image::ICnnPassportCropClassifier> second;
                           manager.GetPassportPagesClassifiers(first, second);
                           // The row can return one object only, so the second page is dropped
                           // here; PassportClassifiersComeFirstPageFirst checks both.
                           return Vtrl::CPtr<Vtrl::IObject>(first.Get());
                       }});
    for (int type = 0; type < 3; ++type) {
        // `type` is captured by value because the lambda is called after this loop has ended.
        getters.push_back({"crop classifier", Image::CropClassifierModelFileNames[type],
                           [type](CServicesCorePatternsManager& manager) {
                               Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
                               manager.GetCropClassifierModel(type, model);
                               return Vtrl::CPtr<Vtrl::IObject>(model.Get());
                           }});
        getters.push_back(
            {"fast crop", Image::FastCropParamsFileNames[type], [type](CServicesCorePatternsManager& manager) {
                 Vtrl::CPtr<Image::CFastCropParams> params;
                 manager.GetFastCropParams(type, params);
                 return Vtrl::CPtr<Vtrl::IObject>(params.Get());
             }});
    }
    getters.push_back(
        {"launch criteria", Image::CropLaunchCriteriaModelFileName, [](CServicesCorePatternsManager& manager) {
             Vtrl::CPtr<Image::CCropLaunchCriteriaModel> model;
             manager.GetCropLaunchCriteriaModel(model);
             return Vtrl::CPtr<Vtrl::IObject>(model.Get());
         }});
    return getters;
}

// A manager of the test's own, apart from the singleton, so its cache starts empty and nothing
// loaded by another test can answer a request.
Vtrl::CPtr<CServicesCorePatternsManager> NewManager()
{
    return Vtrl::CPtr<CServicesCorePatternsManager>(new CServicesCorePatternsManager());
}

// The check error `call` raised ("" for none) and its first parameter.
struct CRaised {
    std::u16string error;
    std::u16string param;
};
// Only check errors are turned into a result. An exception of any other type passes through and
// fails the test, so it cannot be mistaken for an expected refusal.
CRaised RaisedBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Vtrl::CCheckException& error) {
        return {error.GetErrorName().Std(), error.GetParam(0).Std()};
    }
    return {};
}

// --- Getters ----------------------------------------------------------------------------------

TEST_F(PatternsManager, EveryGetterAnswersASecondRequestFromMemory)
{
    WriteAllFiles();
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    for (const CGetter& getter : AllGetters()) {
        SCOPED_TRACE(getter.name);
        const Vtrl::CPtr<Vtrl::IObject> first = getter.get(*manager);
        ASSERT_FALSE(first.IsNull());
        EXPECT_TRUE(manager->IsCached(getter.file));
        // Without the file the model still comes, the same object: the file is not opened again.
        RemoveFile(getter.file);
        // If the manager went back to the folder, it would raise the missing-file error here,
        // since the file has just been removed.
        EXPECT_EQ(getter.get(*manager), first);
    }
    // Each of the three fast-crop rows was asked for twice. Six would mean that the second
    // requests loaded again.
    EXPECT_EQ(g_fastCropLoads, 3);
}

TEST_F(PatternsManager, EachTypeReadsItsOwnFile)
{
    WriteAllFiles();
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    for (int type = 0; type < 3; ++type) {
        SCOPED_TRACE(type);
        Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
        manager->GetCropClassifierModel(type, model);
        ASSERT_FALSE(model.IsNull());
        EXPECT_DOUBLE_EQ(model->GetBaseScore(), BaseScoreOf(type));
        EXPECT_EQ(model->GetTreeCount(), 1);
        Vtrl::CPtr<Image::CFastCropParams> params;
        manager->GetFastCropParams(type, params);
        ASSERT_FALSE(params.IsNull());
        EXPECT_EQ(params->Preprocessor.ColorContrastFactor, FastCropTagOf(type));
    }
    Vtrl::CPtr<Image::CCropLaunchCriteriaModel> launch;
    manager->GetCropLaunchCriteriaModel(launch);
    ASSERT_FALSE(launch.IsNull());
    // Compared exactly: the double written by LaunchModelFile must come back with the same bits,
    // so no tolerance is needed.
    EXPECT_EQ(launch->GetThreshold(), 0.7);
    EXPECT_EQ(launch->GetClassCount(), 2);
}

TEST_F(PatternsManager, PassportClassifiersComeFirstPageFirst)
{
    WriteAllFiles();
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> first;
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> second;
    manager->GetPassportPagesClassifiers(first, second);
    ASSERT_TRUE(first && second);
    // Two separate objects, not one classifier handed out twice.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetClassIndex(), 11);
    EXPECT_EQ(second->GetClassIndex(), 22);
    // A second request hands out the same two.
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> again1;
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> again2;
    manager->GetPassportPagesClassifiers(again1, again2);
    EXPECT_EQ(again1, first);
    EXPECT_EQ(again2, second);
}

TEST_F(PatternsManager, TypesOutsideTheTableAreRefusedBeforeAnyFile)
{
    // With no folder, a getter that tried the file first would raise the component-not-available
    // check error. Getting an internal error instead proves that the type is checked before any
    // path is used.
    RemovePatternsFolder();
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    // 3 is the first value past the table, -1 lies just below it, and 1 << 30 (1073741824) is far
    // outside.
    for (const int32_t type : {3, -1, 1 << 30}) {
        SCOPED_TRACE(type);
        Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("patternsmanager.cpp",
                                                       [&] { manager->GetCropClassifierModel(type, model); }));
        Vtrl::CPtr<Image::CFastCropParams> params;
        EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("patternsmanager.cpp",
                                                       [&] { manager->GetFastCropParams(type, params); }));
        EXPECT_TRUE(model.IsNull() && params.IsNull());
    }
    EXPECT_EQ(g_fastCropLoads, 0);
}

TEST_F(PatternsManager, AMissingFolderOrFileNamesTheFile)
{
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    // The missing file comes first, because the folder is not put back once removed. Both rounds
    // use the same manager, so the second also shows that a failed request left nothing behind.
    for (const bool folder : {false, true}) {
        if (folder) {
            RemovePatternsFolder();
        }
        for (const CGetter& getter : AllGetters()) {
            SCOPED_TRACE(std::string(getter.name) + (folder ? ", no folder" : ", no file"));
            const CRaised raised = RaisedBy([&] { getter.get(*manager); });
            EXPECT_EQ(raised.error, Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE.GetName());
            // The parameter is the bare file name, with no folder in front, in both rounds.
            EXPECT_EQ(raised.param, std::u16string(getter.file));
            EXPECT_FALSE(manager->IsCached(getter.file));
        }
    }
}

// A damaged crop classifier file: the cases and the errors they raise.
struct CDamagedCase {
    const char* name;
    // A function rather than ready bytes, so each file is built when its case runs, before the
    // construction counter is reset.
    std::function<Bytes()> bytes;
    // Any one of these is accepted. Two are listed where the damage may be noticed either as
    // running out of bytes or as bad content.
    std::vector<std::u16string> errors;
};

TEST_F(PatternsManager, DamagedCropClassifierFilesCacheNothingAndAreRetried)
{
    // The class must be registered for the whole test. Otherwise its name would be unknown to the
    // archive and "no model at all" would merely repeat the "an unknown class" case.
    const Vtrl::CClassRegistration<CNotAModel> notAModel(u"Test.NotAModel", Vtrl::CF_Archive);
    const std::u16string badArchive = Vtrl::ERR_BAD_ARCHIVE.GetName();
    const std::u16string endOfArchive = Vtrl::ERR_END_OF_ARCHIVE.GetName();
    const std::vector<CDamagedCase> cases = {
        {"another model class",
         [] {
             // A valid and loadable IModel, but no gradient-boost model, so checking for just any
             // model would not be enough.
             Vtrl::CPtr<Nvrx::CConstantModel> model(new Nvrx::CConstantModel());
             return Store([&](Vtrl::CArchive& archive) { archive.WriteObject(model.Get()); });
         },
         {badArchive}},
        {"no model at all",
         [] {
             CNotAModel object;
             return Store([&](Vtrl::CArchive& archive) { archive.WriteObject(&object); });
         },
         {badArchive}},
        {"a null object",
         [] { return Store([](Vtrl::CArchive& archive) { archive.WriteObject(nullptr); }); },
         {badArchive}},
        {"an unknown class",
         [] {
             return Store([](Vtrl::CArchive& archive) {
                 // The header that WriteObject produces, written by hand: a small value of 1, then
                 // the class name. The cases below add the version, the base score and the tree
                 // count in that order.
                 archive.WriteSmallValue(1);
                 archive << Vtrl::CUnicodeString(u"Nvrx.NoSuchModel");
             });
         },
         {badArchive}},
        {"a newer version",
         [] {
             return Store([](Vtrl::CArchive& archive) {
                 archive.WriteSmallValue(1);
                 archive << Vtrl::CUnicodeString(u"Nvrx.GradientBoostModel");
                 // Version 1, where the reader takes 0. The score and the zero tree count after it
                 // are well formed, so the version alone is what gets refused.
                 archive.WriteSmallValue(1);
                 archive << 0.5 << int32_t{0};
             });
         },
         {std::u16string(Vtrl::ERR_BAD_ARCHIVE_VERSION.GetName())}},
        {"an empty file", [] { return Bytes(); }, {endOfArchive}},
        {"a truncated file",
         [] {
             Bytes bytes = BoostModelFile(2);
             // Seven bytes go from the end, so the header and the start of the model are intact
             // and the failure comes partway through reading.
             bytes.resize(bytes.size() - 7);
             return bytes;
         },
         {endOfArchive, badArchive}},
        {"a tree count beyond the bytes",
         [] {
             return Store([](Vtrl::CArchive& archive) {
                 archive.WriteSmallValue(1);
                 archive << Vtrl::CUnicodeString(u"Nvrx.GradientBoostModel");
                 archive.WriteSmallValue(0);
                 // Announces 1048576 trees and then ends. The reader has to stop with an archive
                 // error when the trees are not there.
                 archive << 0.5 << int32_t{1 << 20};
             });
         },
         {endOfArchive, badArchive}},
    };
    const char16_t* file = Image::CropClassifierModelFileNames[2];
    for (const CDamagedCase& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        // A new manager for each case, because the previous one ended with a good model cached
        // under this very file name and would never look at the damaged file.
        const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
        WriteFile(file, damaged.bytes());
        // Must follow the WriteFile above, since building the "no model at all" file constructs a
        // CNotAModel itself.
        g_notAModelConstructions = 0;
        Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
        const CRaised raised = RaisedBy([&] { manager->GetCropClassifierModel(2, model); });
        EXPECT_NE(std::find(damaged.errors.begin(), damaged.errors.end(), raised.error), damaged.errors.end())
            << Vtrl::CUnicodeString(raised.error).ToUtf8();
        EXPECT_TRUE(model.IsNull());
        EXPECT_FALSE(manager->IsCached(file));
        // The stored class is checked before anything of it is built.
        EXPECT_EQ(g_notAModelConstructions, 0);
        // The next request reads the file again.
        WriteFile(file, BoostModelFile(2));
        // The same manager as in the failed request, so success here shows that the failure was
        // not remembered.
        manager->GetCropClassifierModel(2, model);
        ASSERT_FALSE(model.IsNull());
        EXPECT_DOUBLE_EQ(model->GetBaseScore(), BaseScoreOf(2));
    }
}

TEST_F(PatternsManager, DamagedModelsOfTheOtherGettersAreRetried)
{
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    // One page only.
    Bytes onePage = PassportFile(1, 2);
    onePage.resize(onePage.size() / 2);
    WriteFile(Image::PassportPagesModelFileName, onePage);
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> first;
    Vtrl::CPtr<Image::ICnnPassportCropClassifier> second;
    EXPECT_EQ(RaisedBy([&] { manager->GetPassportPagesClassifiers(first, second); }).error,
              Vtrl::ERR_END_OF_ARCHIVE.GetName());
    // Both stay null even if the first page could be read: the caller gets a full pair or nothing.
    EXPECT_TRUE(first.IsNull() && second.IsNull());
    WriteFile(Image::PassportPagesModelFileName, PassportFile(1, 2));
    manager->GetPassportPagesClassifiers(first, second);
    EXPECT_EQ(first->GetClassIndex(), 1);
    EXPECT_EQ(second->GetClassIndex(), 2);

    // A launch model holding an object of another kind, refused before it is built; the real file
    // is read on the next request.
    const Vtrl::CClassRegistration<CNotAModel> notAModel(u"Test.NotAModel", Vtrl::CF_Archive);
    // Follows the layout of a real launch file, with version, model object and threshold, but with
    // a CNotAModel in the model's place. Everything around the object is valid, so only its class
    // can cause the refusal.
    WriteFile(Image::CropLaunchCriteriaModelFileName, Store([](Vtrl::CArchive& archive) {
                  archive.SerializeVersion(0);
                  CNotAModel object;
                  archive.WriteObject(&object);
                  archive << 0.5;
              }));
    // Reset after the file is written, because writing it constructed one object.
    g_notAModelConstructions = 0;
    Vtrl::CPtr<Image::CCropLaunchCriteriaModel> launch;
    EXPECT_EQ(RaisedBy([&] { manager->GetCropLaunchCriteriaModel(launch); }).error, Vtrl::ERR_BAD_ARCHIVE.GetName());
    EXPECT_TRUE(launch.IsNull());
    EXPECT_EQ(g_notAModelConstructions, 0);
    EXPECT_FALSE(manager->IsCached(Image::CropLaunchCriteriaModelFileName));
    WriteFile(Image::CropLaunchCriteriaModelFileName, LaunchModelFile(0.5));
    manager->GetCropLaunchCriteriaModel(launch);
    ASSERT_FALSE(launch.IsNull());
    EXPECT_EQ(launch->GetThreshold(), 0.5);

    // A newer version of the fast-crop parameters.
    WriteFile(Image::FastCropParamsFileNames[1], Store([](Vtrl::CArchive& archive) { archive.SerializeVersion(3); }));
    Vtrl::CPtr<Image::CFastCropParams> params;
    // The file holds nothing but the version number 3. Reading any further field before checking
    // the version would give an end-of-archive error instead.
    EXPECT_EQ(RaisedBy([&] { manager->GetFastCropParams(1, params); }).error, Vtrl::ERR_BAD_ARCHIVE_VERSION.GetName());
    EXPECT_FALSE(manager->IsCached(Image::FastCropParamsFileNames[1]));
}

TEST_F(PatternsManager, AFastCropModelWithAnUnsafeValueIsRefusedUnderItsFileName)
{
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    const Vtrl::CPtr<Image::CFastCropParams> model(new Image::CFastCropParams());
    model->Preprocessor.PlaneSizeExponent = 14;
    model->Preprocessor.EdgeWeightOffset = 128;
    model->LinesFinder.LinesPerSide = 1;
    model->LinesFinder.LineClassifier = Vtrl::CPtr<Nvrx::IModel>(new Nvrx::CConstantModel());
    model->QuadrangleFinder.QuadrangleClassifier = Vtrl::CPtr<Nvrx::IModel>(new Nvrx::CConstantModel());
    // Storing raises nothing for these values, as an exception here would fail the test. The
    // refusal therefore comes from loading.
    WriteFile(Image::FastCropParamsFileNames[0], Store([&](Vtrl::CArchive& archive) { model->Serialize(archive); }));
    Vtrl::CPtr<Image::CFastCropParams> params;
    const auto raised = RaisedBy([&] { manager->GetFastCropParams(0, params); });
    EXPECT_EQ(raised.error, Vtrl::ERR_BAD_ARCHIVE.GetName());
    // The file name only has to occur somewhere in the parameter, unlike the missing-file error,
    // whose parameter is exactly the name.
    EXPECT_NE(raised.param.find(Image::FastCropParamsFileNames[0]), std::u16string::npos);
    EXPECT_TRUE(params.IsNull());
    EXPECT_FALSE(manager->IsCached(Image::FastCropParamsFileNames[0]));
}

TEST_F(PatternsManager, ThePassportHolderOnlyLoads)
{
    Vtrl::CPtr<Image::CPassportPagesClassifier> pages(new Image::CPassportPagesClassifier());
    Vtrl::CMemoryFile file;
    // The archive is opened for storing, the direction the holder refuses with an internal error;
    // its pages come only from reading a file.
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("patternsmanager.cpp", [&] { pages->Serialize(archive); }));
}

// --- Threads ----------------------------------------------------------------------------------

TEST_F(PatternsManager, ConcurrentFirstRequestsLoadOnce)
{
    WriteAllFiles();
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    constexpr int ThreadCount = 8;
    // The load waits a little so that every thread is inside its request by then.
    g_beforeFastCropLoad = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    // Holds each thread until all eight have arrived, so the requests start together and not one
    // after another as the threads are created.
    std::latch start(ThreadCount);
    // Sized up front so that each thread writes only its own element. The vector itself never
    // changes while they run, and the results are read after the joins, so no lock is needed.
    std::vector<Vtrl::CPtr<Image::CFastCropParams>> objects(ThreadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < ThreadCount; ++i) {
        // `i` is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives the joins.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            manager->GetFastCropParams(2, objects[i]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The seven other requests must have waited for the one load, or found its result, rather than
    // reading the file themselves.
    EXPECT_EQ(g_fastCropLoads, 1);
    for (const Vtrl::CPtr<Image::CFastCropParams>& object : objects) {
        EXPECT_FALSE(object.IsNull());
        EXPECT_EQ(object, objects[0]);
    }
}

TEST_F(PatternsManager, ASlowLoadDoesNotDelayAnotherFile)
{
    WriteAllFiles();
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = NewManager();
    // `loading` tells the test that the slow load has begun, and `release` lets it finish.
    // Together they fix the order of events without relying on sleeps.
    std::promise<void> loading;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    g_beforeFastCropLoad = [&] {
        // A promise can be set only once and a second call throws, so this hook allows exactly one
        // fast-crop load in the test.
        loading.set_value();
        released.wait();
    };
    // The async policy forces a separate thread. A deferred task would not start until get(), and
    // the wait for `loading` below would never end.
    std::future<void> slow = std::async(std::launch::async, [&] {
        Vtrl::CPtr<Image::CFastCropParams> params;
        manager->GetFastCropParams(0, params);
    });
    loading.get_future().wait();
    // The fast-crop file is being loaded; another file loads meanwhile.
    std::future<double> other = std::async(std::launch::async, [&] {
        Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
        manager->GetCropClassifierModel(1, model);
        return model->GetBaseScore();
    });
    // The wait is limited so that a manager holding one lock across all loads makes the test fail
    // instead of hang. The result is only noted here, because the slow load is still blocked.
    const bool done = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before any assertion that can leave the test: the destructors of both futures wait
    // for their tasks, and the slow one cannot end until it is released.
    release.set_value();
    slow.get();
    ASSERT_TRUE(done);
    EXPECT_DOUBLE_EQ(other.get(), BaseScoreOf(1));
}

// --- The singleton --------------------------------------------------------------------------

TEST_F(PatternsManager, TheSingletonIsOneObjectAcrossThreads)
{
    constexpr int ThreadCount = 8;
    std::latch start(ThreadCount);
    std::vector<Vtrl::CPtr<CServicesCorePatternsManager>> managers(ThreadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < ThreadCount; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // All eight threads ask at once, so the creation of the singleton itself is put under
            // contention.
            managers[i] = Image::GetServicesCorePatternsManager();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Vtrl::CPtr<CServicesCorePatternsManager>& manager : managers) {
        ASSERT_FALSE(manager.IsNull());
        EXPECT_EQ(manager, managers[0]);
    }
    const Vtrl::CPtr<Vtrl::IObject> byName = Vtrl::DoCreateObject(u"Image.ServicesCorePatternsManager");
    // Creating the class by its registered name hands back the existing singleton, not a second
    // manager. Both sides are compared as pointers to the same base.
    EXPECT_EQ(byName.Get(), static_cast<Vtrl::IObject*>(managers[0].Get()));
}

TEST_F(PatternsManager, TheSingletonSearchesTheSharedPatternsFolder)
{
    WriteAllFiles();
    const Vtrl::CPtr<CServicesCorePatternsManager> manager = Image::GetServicesCorePatternsManager();
    Vtrl::CPtr<Nvrx::IGradientBoostModel> model;
    manager->GetCropClassifierModel(0, model);
    ASSERT_FALSE(model.IsNull());
    EXPECT_DOUBLE_EQ(model->GetBaseScore(), BaseScoreOf(0));
    // The manager has no archive form.
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { static_cast<Vtrl::IObject*>(manager.Get())->Serialize(archive); }));
    // Drops the singleton together with the model cached from this test's folder, so a later test
    // does not get it.
    Image::ReleaseServicesCorePatternsManager();
}

TEST_F(PatternsManager, ReleasingTheSingletonFreesItsModelsWhileItIsStillHeld)
{
    WriteAllFiles();
    const Vtrl::CPtr<CServicesCorePatternsManager> held = Image::GetServicesCorePatternsManager();
    Vtrl::CPtr<Image::CFastCropParams> params;
    held->GetFastCropParams(0, params);
    // One reference is `params` and the other is the manager's cache.
    ASSERT_EQ(params->GetRefCount(), 2);
    Image::ReleaseServicesCorePatternsManager();
    // The cache no longer holds the model, although the manager is still alive.
    EXPECT_EQ(params->GetRefCount(), 1);
    EXPECT_FALSE(held->IsCached(Image::FastCropParamsFileNames[0]));
    // The next request makes a new manager.
    EXPECT_NE(Image::GetServicesCorePatternsManager(), held);
    // The line above created another singleton, which would otherwise stay behind after the test.
    Image::ReleaseServicesCorePatternsManager();
}

} // namespace
