// Tests of "Image.AdaBoostClassifier", "Image.SvmClassifier" and "Image.BinaryClassifierPattern"
// through their interfaces: model files on disk, failed loads, archives of objects and patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Image/binaryclassifier.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"
#include "classifiertexts.h"
#include "internalerror.h"
#include "streamfile.h"

namespace {

using namespace ClassifierTexts;

// A folder of model files for one test, removed afterwards.
class CModelFolder {
public:
    CModelFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-models-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        m_path = pattern;
    }
    ~CModelFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Writes `text` as the file `name` and returns its path.
    Vtrl::CUnicodeString Write(const std::string& name, std::string_view text) const
    {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return Vtrl::CUnicodeString::FromUtf8(path);
    }

private:
    std::string m_path;
};

std::vector<uint8_t> StoreObject(const Vtrl::IObject* object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(object);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

template <class I> Vtrl::CPtr<I> LoadObject(const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"objects.bin");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    return archive.ReadObjectAs<I>();
}

struct CClassifierCase {
    const char16_t* className;
    std::string_view model;
    std::string brokenModel;
    Image::CFeatureVector positive;
};

std::vector<CClassifierCase> Cases()
{
    return {
        {u"Image.AdaBoostClassifier", TwoFeaturesModel,
         Replaced(TwoFeaturesModel, "FeaturesCount=2", "FeaturesCount=3"), Vector({{5, 2.0}, {9, 2.0}})},
        {u"Image.SvmClassifier", SvmModel, Replaced(SvmModel, "NOfSV=2", "NOfSV=x"), Vector({{10, 1.0}, {20, 1.0}})},
    };
}

TEST(BinaryClassifiers, LoadClassifyAndResetOnAFailedLoad)
{
    CModelFolder folder;
    for (const CClassifierCase& c : Cases()) {
        SCOPED_TRACE(Vtrl::CUnicodeString(c.className).ToUtf8());
        const auto classifier = Vtrl::CreateObject<Image::IBinaryClassifier>(c.className);
        Vtrl::CArray<int32_t> ids;
        classifier->GetFeatureIds(ids);
        EXPECT_TRUE(ids.IsEmpty());
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { classifier->Classify(c.positive); }));

        const Vtrl::CUnicodeString good = folder.Write("good.txt", c.model);
        classifier->Load(good);
        classifier->GetFeatureIds(ids);
        EXPECT_EQ(ids.GetSize(), 2);
        EXPECT_EQ(classifier->Classify(c.positive), 1);
        EXPECT_GT(classifier->GetProbability(c.positive), 0.5);

        // The broken file's name is the error's parameter; the classifier is left without a model.
        const Vtrl::CUnicodeString bad = folder.Write("bad.txt", c.brokenModel);
        EXPECT_EQ(ErrorOf([&] { classifier->Load(bad); }, bad), "ERR_BAD_ARCHIVE");
        classifier->GetFeatureIds(ids);
        EXPECT_TRUE(ids.IsEmpty());
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { classifier->Classify(c.positive); }));

        classifier->Load(good);
        EXPECT_THROW(classifier->Load(u"/nonexistent/model.txt"), Vtrl::CFileException);
        classifier->GetFeatureIds(ids);
        EXPECT_TRUE(ids.IsEmpty());
        // Storing it now would write what no one can read back.
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { StoreObject(classifier.Get()); }));
    }
}

TEST(BinaryClassifiers, ScoresOfZeroAreDeliberatelyAsymmetric)
{
    CModelFolder folder;
    // A boosted score of 0 is +1, a support-vector decision value of 0 is -1.
    const auto boosted = Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.AdaBoostClassifier");
    boosted->Load(folder.Write("zero.txt", "DataType=AdaBoostModel\nVersion=1\nFeaturesCount=1\n1, 4, 0, 1\n"
                                           "ModelType=OneFeature\nWeakClassifiersCount=2\n1, 1.0, 4, 0.0, 1\n"
                                           "2, 1.0, 4, 0.0, -1\n"));
    EXPECT_EQ(boosted->Classify(Vector({{4, 1.0}})), 1);
    EXPECT_EQ(boosted->GetProbability(Vector({{4, 1.0}})), 0.5);
    const auto svm = Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.SvmClassifier");
    svm->Load(folder.Write("zero-svm.txt",
                           Replaced(Replaced(SvmModel, "KernelGamma=0.5", "KernelGamma=0"), "Bias=0.25", "Bias=1")));
    EXPECT_EQ(svm->Classify(Vector({{10, 1.0}, {20, 1.0}})), -1);
    EXPECT_EQ(svm->GetProbability(Vector({{10, 1.0}, {20, 1.0}})), 0.0);
}

TEST(BinaryClassifiers, ArchivedObjectsReadBackAsTheSameClassifier)
{
    CModelFolder folder;
    for (const CClassifierCase& c : Cases()) {
        SCOPED_TRACE(Vtrl::CUnicodeString(c.className).ToUtf8());
        const auto classifier = Vtrl::CreateObject<Image::IBinaryClassifier>(c.className);
        classifier->Load(folder.Write("model.txt", c.model));
        const std::vector<uint8_t> bytes = StoreObject(classifier.Get());
        const auto again = LoadObject<Image::IBinaryClassifier>(bytes);
        ASSERT_FALSE(again.IsNull());
        EXPECT_EQ(typeid(*again.Get()), typeid(*classifier.Get()));
        EXPECT_EQ(again->Classify(c.positive), classifier->Classify(c.positive));
        EXPECT_EQ(again->GetProbability(c.positive), classifier->GetProbability(c.positive));
        EXPECT_EQ(StoreObject(again.Get()), bytes);
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(again.Get(), classifier.Get()));
    }
}

TEST(BinaryClassifierPattern, NewPatternAndSetters)
{
    const auto pattern = Vtrl::CreateObject<Image::IBinaryClassifierPattern>(u"Image.BinaryClassifierPattern");
    EXPECT_EQ(pattern->GetIntAttribute(), 0);
    EXPECT_TRUE(pattern->GetName().IsEmpty());
    EXPECT_TRUE(pattern->GetClassifier().IsNull());
    EXPECT_TRUE(TestSupport::RaisesInternalErrorIn("binaryclassifierpattern.cpp", [&] { StoreObject(pattern.Get()); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalErrorIn("binaryclassifierpattern.cpp", [&] { pattern->SetClassifier(nullptr); }));

    const auto classifier = Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.SvmClassifier");
    const int32_t before = classifier->GetRefCount();
    pattern->SetClassifier(classifier.Get());
    EXPECT_EQ(classifier->GetRefCount(), before + 1);
    EXPECT_EQ(pattern->GetClassifier().Get(), classifier.Get());
    pattern->SetClassifier(Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.AdaBoostClassifier").Get());
    EXPECT_EQ(classifier->GetRefCount(), before);
    pattern->SetIntAttribute(-7);
    pattern->SetName(u"stamps");
    EXPECT_EQ(pattern->GetIntAttribute(), -7);
    EXPECT_EQ(pattern->GetName(), u"stamps");
}

TEST(BinaryClassifierPattern, RoundTripKeepsClassifierIntegerAndName)
{
    CModelFolder folder;
    for (const CClassifierCase& c : Cases()) {
        SCOPED_TRACE(Vtrl::CUnicodeString(c.className).ToUtf8());
        const auto classifier = Vtrl::CreateObject<Image::IBinaryClassifier>(c.className);
        classifier->Load(folder.Write("model.txt", c.model));
        const auto pattern = Vtrl::CreateObject<Image::IBinaryClassifierPattern>(u"Image.BinaryClassifierPattern");
        pattern->SetClassifier(classifier.Get());
        pattern->SetIntAttribute(3011);
        pattern->SetName(u"Stempel \u00fc");
        const std::vector<uint8_t> bytes = StoreObject(pattern.Get());

        const auto again = LoadObject<Image::IBinaryClassifierPattern>(bytes);
        ASSERT_FALSE(again.IsNull());
        EXPECT_EQ(again->GetIntAttribute(), 3011);
        EXPECT_EQ(again->GetName(), u"Stempel \u00fc");
        const auto read = again->GetClassifier();
        ASSERT_FALSE(read.IsNull());
        EXPECT_EQ(typeid(*read.Get()), typeid(*classifier.Get()));
        EXPECT_EQ(read->GetProbability(c.positive), classifier->GetProbability(c.positive));
        EXPECT_EQ(StoreObject(again.Get()), bytes);
    }
}

// The archive of a pattern whose classifier slot holds `object` (possibly null).
std::vector<uint8_t> PatternArchive(int32_t version, const Vtrl::IObject* object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteSmallValue(1); // an object follows
    archive << Vtrl::CUnicodeString(u"Image.BinaryClassifierPattern");
    archive.WriteSmallValue(version);
    archive << int32_t{5} << Vtrl::CUnicodeString(u"name");
    archive.WriteObject(object);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TEST(BinaryClassifierPattern, AStoredObjectThatIsNoClassifierIsDamage)
{
    CModelFolder folder;
    const auto classifier = Vtrl::CreateObject<Image::IBinaryClassifier>(u"Image.AdaBoostClassifier");
    classifier->Load(folder.Write("model.txt", OneFeatureModel));
    const auto region = Vtrl::CreateObject<Image::IRegion>(u"Image.Region");
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    } const cases[] = {
        {"classifier", PatternArchive(0, classifier.Get()), ""},
        {"version 1", PatternArchive(1, classifier.Get()), "ERR_BAD_ARCHIVE_VERSION"},
        {"no classifier", PatternArchive(0, nullptr), "ERR_BAD_ARCHIVE"},
        {"a region", PatternArchive(0, region.Get()), "ERR_BAD_ARCHIVE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { LoadObject<Image::IBinaryClassifierPattern>(c.bytes); }), c.error) << c.what;
    }
    // A pattern whose load fails keeps what it held.
    const auto pattern = Vtrl::CreateObject<Image::IBinaryClassifierPattern>(u"Image.BinaryClassifierPattern");
    pattern->SetClassifier(classifier.Get());
    pattern->SetName(u"kept");
    std::vector<uint8_t> bytes = PatternArchive(0, region.Get());
    bytes.erase(bytes.begin(), bytes.begin() + 1 + 1 + 2 * 29); // the pattern's own class name
    EXPECT_EQ(ErrorOf([&] { TestSupport::LoadBytes(*pattern, bytes, u"p"); }), "ERR_BAD_ARCHIVE");
    EXPECT_EQ(pattern->GetName(), u"kept");
    EXPECT_EQ(pattern->GetClassifier().Get(), classifier.Get());
}

} // namespace
