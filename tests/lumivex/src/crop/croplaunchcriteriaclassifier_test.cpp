// The crop launch-criteria classifier: the thumbnail of wide, tall and small images, the
// descriptor against the HOG calculator on the same buffer, the threshold comparison, the model's
// archive (refused kinds, the empty model), and the classifier made by name over a model file.
#include "crop/croplaunchcriteriaclassifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "Image/imageerrors.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memoryfile.h"
#include "internalerror.h"
#include "services.h"
#include "services/patternsmanager.h"
#include "syntheticphoto.h"

namespace {

using Image::CCropLaunchCriteriaClassifier;
using Image::CCropLaunchCriteriaModel;
using Image::CCropLaunchThumbnail;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;

// A gray (or colour) image of one value everywhere.
CPtr<Image::IImage> LaunchFlatImage(int32_t width, int32_t height, uint8_t value, bool colour = false)
{
    // Loading the module comes before asking for the services, so a test that takes its image from
    // here needs no set-up of its own.
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    const CPtr<Image::IImageServices> services = TestSupport::Services();
    if (colour) {
        const CPtr<Image::IImage> image = services->CreateMappedRGBImage(width, height, 300, 4);
        const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
        for (int32_t y = 0; y < height; ++y) {
            Image::CRGBColor* line = writer->LockLine(y);
            // The line is filled as raw bytes, three to a pixel, so all three channels get the
            // same value and a width of 300 takes 900 bytes.
            std::fill_n(reinterpret_cast<uint8_t*>(line), static_cast<size_t>(width) * 3, value);
            writer->UnlockLine(y);
        }
        return image;
    }
    const CPtr<Image::IImage> image = services->CreateMappedGrayImage(width, height, 300, 4);
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        std::fill_n(writer->LockLine(y), width, value);
        writer->UnlockLine(y);
    }
    return image;
}

TEST(CropLaunchCriteriaClassifier, TheThumbnailKeepsTheShapeAndFillsTheRestWith255)
{
    struct CCase {
        const char* what;
        int32_t width;
        int32_t height;
        bool colour;
        int32_t scaledWidth;
        int32_t scaledHeight;
    } const cases[] = {
        {"1000 x 500", 1000, 500, false, 256, 128},
        {"100 x 100, enlarged", 100, 100, false, 256, 256},
        {"tall colour", 300, 600, true, 128, 256},
        {"256 x 3", 256, 3, false, 256, 3},
    };
    // The longer side becomes 256 and the other follows in proportion: 1000 x 500 gives 500 * 256
    // / 1000 = 128 rows, and 300 x 600 gives 128 columns. The 100 x 100 case shows that small
    // images are scaled up too.
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CPtr<Image::IImage> image = LaunchFlatImage(c.width, c.height, 40, c.colour);
        const CCropLaunchThumbnail thumbnail = CCropLaunchThumbnail::Make(image);
        EXPECT_EQ(thumbnail.ScaledWidth, c.scaledWidth);
        EXPECT_EQ(thumbnail.ScaledHeight, c.scaledHeight);
        // This has to stop the test on failure, because the loops below index the whole 256 x 256
        // square.
        ASSERT_EQ(thumbnail.Pixels.GetSize(), 256 * 256);
        // The gray value of the flat image, whatever the colour conversion made of 40.
        const uint8_t inside = thumbnail.Pixels[0];
        // If the image itself came out as 255, it could not be told from the filling and the pixel
        // check would prove nothing about the shape.
        EXPECT_NE(inside, 255);
        // Mismatches are counted and checked once, so a wrong thumbnail gives one failure and not
        // up to 65536 of them.
        int wrong = 0;
        for (int32_t y = 0; y < 256; ++y) {
            for (int32_t x = 0; x < 256; ++x) {
                // The scaled image sits in the top left corner. For 1000 x 500, rows 0 to 127 hold
                // the image's value and rows 128 to 255 hold 255.
                const uint8_t expected = x < c.scaledWidth && y < c.scaledHeight ? inside : uint8_t{255};
                wrong += thumbnail.Pixels[y * CCropLaunchThumbnail::Stride + x] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(RaisesInternalError([] { CCropLaunchThumbnail::Make(nullptr); }));
}

CPtr<Image::IImage> LaunchPhoto()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = 640;
    spec.Height = 480;
    spec.Colour = true;
    spec.Seed = 9;
    // The corners are derived from the size and the seed, so those fields must be set first. The
    // fixed seed goes into both the corners and the photo.
    spec.Corners = TestSupport::MakePerspectiveCorners(spec.Width, spec.Height, spec.Seed);
    return TestSupport::MakeSyntheticPhoto(spec).CreateImage();
}

TEST(CropLaunchCriteriaClassifier, TheFeaturesAreTheHogOfTheThumbnail)
{
    const CPtr<Image::IImage> photo = LaunchPhoto();
    const CCropLaunchThumbnail thumbnail = CCropLaunchThumbnail::Make(photo);
    Vtrl::CArray<float> expected;
    // The reference descriptor is computed straight from the thumbnail's pixels with default
    // parameters, so the function under test has to use the same thumbnail, stride and parameters
    // to match it.
    Image::CHOGFeaturesCalculator(thumbnail.Pixels.GetPtr(), CCropLaunchThumbnail::Stride, Image::CHOGFeaturesParams())
        .Calculate(expected);
    // The length is pinned as a number, since comparing the two arrays with each other would still
    // pass if both changed length together.
    ASSERT_EQ(expected.GetSize(), 8192);
    Vtrl::CArray<float> features;
    // A leftover element shows that the output is replaced and not appended to: appending would
    // give 8193 values and fail the size check.
    features.Add(3.0f);
    Image::CalculateCropLaunchFeatures(photo, features);
    // Equal sizes are required before std::equal, which takes only the start of the second range
    // and would read past its end if the first were longer.
    ASSERT_EQ(features.GetSize(), expected.GetSize());
    EXPECT_TRUE(std::equal(features.begin(), features.end(), expected.begin()));
    // The classifier's own operation gives the same, without asking its model.
    const CPtr<CCropLaunchCriteriaModel> empty(new CCropLaunchCriteriaModel());
    CCropLaunchCriteriaClassifier classifier(empty);
    Vtrl::CArray<float> again;
    classifier.CalculateLaunchFeatures(photo, again);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), expected.begin()));
    // Two descriptors of nothing but zeros would also compare equal, so at least one value must be
    // positive.
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](float v) { return v > 0; }));
}

CPtr<CCropLaunchCriteriaModel> LaunchConstantModel(double probability, double threshold)
{
    const CPtr<Nvrx::CConstantModel> constant(new Nvrx::CConstantModel());
    // Index 1 is the probability of launching. For 0.2 the pair is {0.8, 0.2}, and against a
    // threshold of 0.3 the classifier must say no, which it would not if it read index 0.
    constant->SetProbabilities({1 - probability, probability});
    const CPtr<CCropLaunchCriteriaModel> model(new CCropLaunchCriteriaModel());
    // This makes a second owner from the raw pointer. It relies on the reference count living in
    // the object, because the local pointer goes away while the returned model still uses the
    // constant model.
    model->SetModel(CPtr<Nvrx::IModel>(constant.Get()));
    model->SetThreshold(threshold);
    return model;
}

TEST(CropLaunchCriteriaClassifier, AProbabilityEqualToTheThresholdLaunches)
{
    const CPtr<Image::IImage> image = LaunchFlatImage(120, 90, 60);
    struct CCase {
        double probability;
        double threshold;
        bool launches;
    } const cases[] = {
        {0.75, 0.75, true}, {0.75, std::nextafter(0.75, 1.0), false},
        {0.75, 0.5, true},  {0.0, 0.0, true},
        {1.0, 1.0, true},   {0.2, 0.3, false},
    };
    // One image serves all the cases, since the outcome is set by the model's fixed probabilities.
    // std::nextafter gives the smallest double above 0.75, so the comparison must be an exact "not
    // less than", with no tolerance.
    for (const CCase& c : cases) {
        CCropLaunchCriteriaClassifier classifier(LaunchConstantModel(c.probability, c.threshold));
        EXPECT_EQ(classifier.ShouldLaunch(image), c.launches) << c.probability << " vs " << c.threshold;
    }
    // The classifier has a usable model here, so the errors below come from the null image and not
    // from the model.
    CCropLaunchCriteriaClassifier classifier(LaunchConstantModel(0.5, 0.5));
    EXPECT_TRUE(RaisesInternalError([&] { classifier.ShouldLaunch(nullptr); }));
    Vtrl::CArray<float> features;
    EXPECT_TRUE(RaisesInternalError([&] { classifier.CalculateLaunchFeatures(nullptr, features); }));
    // A null model is refused by the constructor, before any image is given.
    EXPECT_TRUE(RaisesInternalError([] { CCropLaunchCriteriaClassifier(CPtr<CCropLaunchCriteriaModel>()); }));
}

std::vector<uint8_t> LaunchStore(const std::function<void(Vtrl::CArchive&)>& write)
{
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        write(archive);
        // The archive is closed, and its scope left, before the file's buffer and length are read,
        // so that the bytes copied below are complete.
        archive.Close();
    }
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The check error loading `bytes` into `model` raised ("" for none) and its first parameter.
std::pair<std::u16string, std::u16string> LaunchLoadError(CCropLaunchCriteriaModel& model,
                                                          const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file;
    file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end, so without this the archive would find nothing to
    // read.
    file.SeekToBegin();
    try {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
        model.Serialize(archive);
    } catch (const Vtrl::CCheckException& error) {
        // Only check errors are turned into a result. An internal error is not caught here and
        // fails the calling test.
        return {error.GetErrorName().Std(), error.GetParam(0).Std()};
    }
    return {};
}

// A registered class that is no model.
class CLaunchNotAModel : public virtual Vtrl::IObject {
public:
    // Nothing is written or read for the object's own content, so loading it can fail only over
    // what kind of object it is.
    void Serialize(Vtrl::CArchive&) override {}
};

TEST(CropLaunchCriteriaModel, ArchiveRoundTripAndRefusedKinds)
{
    // The registration must exist before the object is archived below, and it lasts until the end
    // of this test.
    const Vtrl::CClassRegistration<CLaunchNotAModel> notAModel(u"Test.LaunchNotAModel", Vtrl::CF_Archive);
    const CPtr<CCropLaunchCriteriaModel> original = LaunchConstantModel(0.625, 0.4);
    const std::vector<uint8_t> stored = LaunchStore([&](Vtrl::CArchive& a) { original->Serialize(a); });
    CCropLaunchCriteriaModel read;
    ASSERT_EQ(LaunchLoadError(read, stored).first, u"");
    EXPECT_EQ(read.GetThreshold(), 0.4);
    EXPECT_EQ(read.GetClassCount(), 2);
    // The vector is empty, so the answer rests on the restored probabilities {0.375, 0.625} and
    // the threshold 0.4.
    EXPECT_TRUE(read.Classify(Nvrx::CSparseFloatVector()));

    const std::u16string badArchive = Vtrl::ERR_BAD_ARCHIVE.GetName();
    // Writes by hand the layout that the model reads: version, object, threshold. This allows
    // objects that the model itself would not hold.
    const auto withObject = [](const Vtrl::IObject* object) {
        return LaunchStore([&](Vtrl::CArchive& a) {
            a.SerializeVersion(0);
            a.WriteObject(object);
            // This differs from the 0.4 already in the model, so a threshold taken over from a
            // refused archive would show in the check after each load.
            a << 0.9;
        });
    };
    CLaunchNotAModel notOne;
    const CPtr<Nvrx::CConstantModel> oneClass(new Nvrx::CConstantModel());
    oneClass->SetProbabilities({1.0});
    std::vector<uint8_t> truncated = stored;
    // The threshold comes last, so the cut falls inside it and the object before it is still
    // whole. The load must therefore not replace the old model until the threshold has been read
    // as well.
    truncated.resize(truncated.size() - 3);
    struct CCase {
        const char* what;
        std::vector<uint8_t> bytes;
        std::u16string error;
    } const cases[] = {
        {"an object of another kind", withObject(&notOne), badArchive},
        {"a model of one class", withObject(oneClass.Get()), badArchive},
        {"a newer version", LaunchStore([](Vtrl::CArchive& a) { a.SerializeVersion(1); }),
         Vtrl::ERR_BAD_ARCHIVE_VERSION.GetName()},
        {"a truncated threshold", truncated, Vtrl::ERR_END_OF_ARCHIVE.GetName()},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed load leaves the model as it was.
        EXPECT_EQ(LaunchLoadError(read, c.bytes).first, c.error);
        EXPECT_EQ(read.GetThreshold(), 0.4);
        EXPECT_FALSE(read.GetModel().IsNull());
    }
    // The setter refuses a one-class model too, but with an internal error, where an archive
    // holding one raises a check error.
    EXPECT_TRUE(RaisesInternalError([&] { read.SetModel(CPtr<Nvrx::IModel>(oneClass.Get())); }));
}

TEST(CropLaunchCriteriaModel, AnEmptyModelNamesTheModelFile)
{
    CCropLaunchCriteriaModel empty;
    ASSERT_EQ(LaunchLoadError(empty, LaunchStore([](Vtrl::CArchive& a) {
                                  a.SerializeVersion(0);
                                  // A null object is accepted on loading, unlike an object of the
                                  // wrong kind. The error comes only when the model is used.
                                  a.WriteObject(nullptr);
                                  a << 0.5;
                              }))
                  .first,
              u"");
    EXPECT_TRUE(empty.GetModel().IsNull());
    EXPECT_EQ(empty.GetThreshold(), 0.5);
    const auto raised = [](const std::function<void()>& call) -> std::pair<std::u16string, std::u16string> {
        try {
            call();
        } catch (const Vtrl::CCheckException& error) {
            return {error.GetErrorName().Std(), error.GetParam(0).Std()};
        }
        return {};
    };
    const std::pair<std::u16string, std::u16string> expected{Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE.GetName(),
                                                             Image::CropLaunchCriteriaModelFileName};
    EXPECT_EQ(raised([&] { empty.Classify(Nvrx::CSparseFloatVector()); }), expected);
    EXPECT_EQ(raised([&] { empty.GetClassCount(); }), expected);
    // A model that was never loaded must fail in the same way as one loaded with a null object.
    CCropLaunchCriteriaClassifier classifier(CPtr<CCropLaunchCriteriaModel>(new CCropLaunchCriteriaModel()));
    const CPtr<Image::IImage> image = LaunchFlatImage(50, 50, 10);
    EXPECT_EQ(raised([&] { classifier.ShouldLaunch(image); }), expected);
}

// A shared-files folder with "Image.Patterns" for one test, and a fresh patterns manager.
class CropLaunchCriteriaByName : public ::testing::Test {
protected:
    CropLaunchCriteriaByName()
        : m_root(Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(),
                                         Vtrl::CUnicodeString::FromUtf8("launch-test-" + std::to_string(::getpid())))),
          m_patterns(Vtrl::FileSystem::Merge(m_root, u"Image.Patterns"))
    {
        // The root folder is not made separately, so this call has to create both levels.
        Vtrl::FileSystem::MakeDir(m_patterns, true);
        const char* saved = std::getenv("VENTREL_SHARED_FILES");
        // Whether the variable existed is kept apart from its value, so that an unset variable is
        // unset again afterwards and not left as an empty string. The value is copied because
        // setenv may invalidate the pointer from getenv.
        m_hadShared = saved != nullptr;
        m_savedShared = m_hadShared ? saved : "";
        ::setenv("VENTREL_SHARED_FILES", m_root.ToUtf8().c_str(), 1);
        // The manager is dropped after the variable is set, so that the next one is created with
        // this test's folder in place and without a model loaded earlier.
        Image::ReleaseServicesCorePatternsManager();
    }
    ~CropLaunchCriteriaByName() override
    {
        // Dropping the manager here keeps the model loaded from this folder from reaching later
        // tests.
        Image::ReleaseServicesCorePatternsManager();
        if (m_hadShared) {
            ::setenv("VENTREL_SHARED_FILES", m_savedShared.c_str(), 1);
        } else {
            ::unsetenv("VENTREL_SHARED_FILES");
        }
        Vtrl::FileSystem::DelTree(m_root);
    }
    void WriteModelFile(const std::vector<uint8_t>& bytes)
    {
        Vtrl::CFile file(Vtrl::FileSystem::Merge(m_patterns, Image::CropLaunchCriteriaModelFileName), 0x1043);
        file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        file.Close();
    }
    void RemoveModelFile()
    {
        Vtrl::FileSystem::Remove(Vtrl::FileSystem::Merge(m_patterns, Image::CropLaunchCriteriaModelFileName));
    }

private:
    // Must stay declared before the patterns folder, whose initializer uses it.
    Vtrl::CUnicodeString m_root;
    Vtrl::CUnicodeString m_patterns;
    bool m_hadShared = false;
    std::string m_savedShared;
};

TEST_F(CropLaunchCriteriaByName, TheRegisteredClassLoadsTheModelFile)
{
    const CPtr<Image::IImage> image = LaunchFlatImage(200, 100, 30);
    const auto create = [] {
        return Vtrl::CreateObject<Image::ICropLaunchCriteriaClassifier>(Image::CropLaunchCriteriaClassifierName);
    };
    try {
        // The missing file has to be reported on creation, not at the first call to the
        // classifier.
        create();
        ADD_FAILURE() << "no model file, yet a classifier";
    } catch (const Vtrl::CCheckException& error) {
        EXPECT_EQ(error.GetErrorName().Std(), Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE.GetName());
        EXPECT_EQ(error.GetParam(0).Std(), std::u16string(Image::CropLaunchCriteriaModelFileName));
    }
    const CPtr<CCropLaunchCriteriaModel> model = LaunchConstantModel(0.8, 0.7);
    WriteModelFile(LaunchStore([&](Vtrl::CArchive& a) { model->Serialize(a); }));
    // The earlier failure must not be remembered: once the file exists, creation by the same name
    // succeeds. The model gives 0.8 against a threshold of 0.7, so it launches.
    const CPtr<Image::ICropLaunchCriteriaClassifier> classifier = create();
    ASSERT_FALSE(classifier.IsNull());
    EXPECT_TRUE(classifier->ShouldLaunch(image));
    // The model is loaded once and shared: a second classifier reads no file.
    RemoveModelFile();
    EXPECT_TRUE(create()->ShouldLaunch(LaunchFlatImage(20, 20, 30)));
    Vtrl::CPtr<CCropLaunchCriteriaModel> cached;
    Image::GetServicesCorePatternsManager()->GetCropLaunchCriteriaModel(cached);
    // The value 0.7 was set only in the model written to the file, so finding it here shows that
    // the manager holds that model after the file is gone.
    EXPECT_EQ(cached->GetThreshold(), 0.7);
}

} // namespace
