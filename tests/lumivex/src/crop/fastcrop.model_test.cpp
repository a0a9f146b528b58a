// The fast-crop model's archive: a code-built model round-trips, the version-0 quadrangle block,
// and every unsafe value refused with ERR_BAD_ARCHIVE (newer versions with their own error),
// leaving the model as it was.
#include "crop/fastcrop.model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fastcroptesting.h"
#include "internalerror.h"
#include "streamfile.h"

namespace {

using FastCropTesting::CModelArchiveForm;
using FastCropTesting::LoadModel;
using FastCropTesting::MakeModel;
using FastCropTesting::StoreModel;
using FastCropTesting::WriteModelForm;

TEST(FastCropModel, ACodeBuiltModelRoundTrips)
{
    const Vtrl::CPtr<Image::CFastCropParams> model = MakeModel(8);
    const std::vector<uint8_t> stored = StoreModel(*model);
    // The default form must give the very bytes the model stores itself. The refusal cases lean on
    // this: they alter one value and take the rest of the archive to be valid.
    EXPECT_EQ(stored, WriteModelForm(*model, {}));
    const Vtrl::CPtr<Image::CFastCropParams> read(new Image::CFastCropParams());
    LoadModel(*read, stored);
    // Storing the loaded model again compares all archived values at once. The literals below then
    // pin a few fields, since a store and a load that are wrong in the same way would still agree
    // with each other.
    EXPECT_EQ(StoreModel(*read), stored);
    EXPECT_EQ(read->Preprocessor.PlaneSizeExponent, 8);
    EXPECT_EQ(read->LinesFinder.LinesPerSide, 5);
    // Fatal on a mismatch, because elements 0 and 8 are read next and a shorter list would be
    // indexed past its end.
    ASSERT_EQ(read->LinesFinder.HoughSampleOffsets.size(), 9u);
    EXPECT_EQ(read->LinesFinder.HoughSampleOffsets[0].Dx, -1);
    EXPECT_EQ(read->LinesFinder.HoughSampleOffsets[8].Dy, 1);
    EXPECT_EQ(read->QuadrangleFinder.MinimumScore, 0.05);
    EXPECT_EQ(read->QuadrangleFinder.Ranges[Image::FCR_TurningAngle].Maximum, 2.2);
    // A new object's ranges are the whole single-precision range.
    const Image::CFastCropParams fresh;
    // The literal is the lowest finite float widened to double, which is exact, so plain equality
    // holds.
    EXPECT_EQ(fresh.QuadrangleFinder.Ranges[Image::FCR_Area].Minimum, -3.4028234663852886e38);
}

TEST(FastCropModel, AVersionZeroQuadrangleBlockKeepsTheMinimumScore)
{
    const Vtrl::CPtr<Image::CFastCropParams> model = MakeModel(6);
    CModelArchiveForm form;
    form.QuadranglesVersion = 0;
    const std::vector<uint8_t> bytes = WriteModelForm(*model, form);
    Image::CFastCropParams fresh;
    LoadModel(fresh, bytes);
    EXPECT_EQ(fresh.QuadrangleFinder.MinimumScore, 0.0);
    EXPECT_EQ(fresh.QuadrangleFinder.CandidatesCount, 200);
    Image::CFastCropParams used;
    // A target with a value of its own tells keeping from resetting: a load that wrote 0.0 for the
    // absent field would pass the first half of the test and fail here.
    used.QuadrangleFinder.MinimumScore = 0.3;
    LoadModel(used, bytes);
    EXPECT_EQ(used.QuadrangleFinder.MinimumScore, 0.3);
}

// A registered class that is no model.
class CFastCropNotAModel : public virtual Vtrl::IObject {
public:
    // Writes nothing, so an archived object of this class adds no data that a reader could take
    // for a classifier's.
    void Serialize(Vtrl::CArchive&) override {}
};

// One row of the refusal table. The change edits the model for values a model can hold, or the
// form for versions and counts that belong to the archive; the error is compared as text.
struct CRefusalCase {
    const char* name;
    std::function<void(Image::CFastCropParams&, CModelArchiveForm&)> change;
    const char* error;
};

TEST(FastCropModel, UnsafeValuesAreRefusedAndLeaveTheModelAsItWas)
{
    const Vtrl::CClassRegistration<CFastCropNotAModel> notAModel(u"Test.FastCropNotAModel", Vtrl::CF_Archive);
    using P = Image::CFastCropParams;
    using F = CModelArchiveForm;
    const char* bad = "ERR_BAD_ARCHIVE";
    const char* version = "ERR_BAD_ARCHIVE_VERSION";
    // The base model has exponent 8, a plane side of 2^8 = 256, so a median radius of 256 is the
    // first one as large as the side. Exponents 31 and 40 give sides that do not fit a signed
    // 32-bit integer, and 1 << 28 is a positive count that the short archive cannot hold.
    const std::vector<CRefusalCase> cases = {
        {"newer model", [](P&, F& f) { f.Version = 1; }, version},
        {"newer lines block", [](P&, F& f) { f.LinesVersion = 1; }, version},
        {"newer preprocessor block", [](P&, F& f) { f.PreprocessorVersion = 1; }, version},
        {"newer quadrangle block", [](P&, F& f) { f.QuadranglesVersion = 2; }, version},
        {"negative offsets count", [](P&, F& f) { f.OverrideCount = true, f.Count = -1; }, bad},
        {"offsets beyond the file", [](P&, F& f) { f.OverrideCount = true, f.Count = 1 << 28; }, bad},
        {"exponent 1", [](P& p, F&) { p.Preprocessor.PlaneSizeExponent = 1; }, bad},
        {"exponent 14", [](P& p, F&) { p.Preprocessor.PlaneSizeExponent = 14; }, bad},
        {"exponent 31", [](P& p, F&) { p.Preprocessor.PlaneSizeExponent = 31; }, bad},
        {"exponent 40", [](P& p, F&) { p.Preprocessor.PlaneSizeExponent = 40; }, bad},
        {"no lines per side", [](P& p, F&) { p.LinesFinder.LinesPerSide = 0; }, bad},
        {"negative maxima mode", [](P& p, F&) { p.LinesFinder.MaximaMode = -1; }, bad},
        {"huge maxima mode", [](P& p, F&) { p.LinesFinder.MaximaMode = INT32_MAX; }, bad},
        {"negative band", [](P& p, F&) { p.LinesFinder.ProfileBandHalfWidth = -1; }, bad},
        {"median radius 0", [](P& p, F&) { p.Preprocessor.MedianRadius = 0; }, bad},
        {"median radius S", [](P& p, F&) { p.Preprocessor.MedianRadius = 256; }, bad},
        {"negative passes", [](P& p, F&) { p.Preprocessor.MedianPasses = -1; }, bad},
        {"endless passes", [](P& p, F&) { p.Preprocessor.MedianPasses = INT32_MAX; }, bad},
        {"weight offset 126", [](P& p, F&) { p.Preprocessor.EdgeWeightOffset = 126; }, bad},
        {"weight offset 256", [](P& p, F&) { p.Preprocessor.EdgeWeightOffset = 256; }, bad},
        {"overflowing edge threshold", [](P& p, F&) { p.Preprocessor.EdgeThreshold = INT32_MAX; }, bad},
        {"negative candidates", [](P& p, F&) { p.QuadrangleFinder.CandidatesCount = -1; }, bad},
        {"no line classifier", [](P& p, F&) { p.LinesFinder.LineClassifier.Release(); }, bad},
        {"no quadrangle classifier", [](P& p, F&) { p.QuadrangleFinder.QuadrangleClassifier.Release(); }, bad},
        {"one-class classifier",
         [](P& p, F&) {
             const Vtrl::CPtr<Nvrx::CConstantModel> one(new Nvrx::CConstantModel());
             // The single probability still sums to 1, so the number of classes is the only thing
             // wrong with this classifier.
             one->SetProbabilities({1.0});
             p.LinesFinder.LineClassifier = Vtrl::CPtr<Nvrx::IModel>(one.Get());
         },
         bad},
    };
    // Model, form and target are built anew for each case, so one change cannot carry over into
    // the next and a refusal has a single cause.
    for (const CRefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const Vtrl::CPtr<Image::CFastCropParams> model = MakeModel(8);
        CModelArchiveForm form;
        refusal.change(*model, form);
        const std::vector<uint8_t> bytes = WriteModelForm(*model, form);
        Image::CFastCropParams target;
        // Stored bytes serve as the comparison of the whole object: had the load assigned an
        // archived value before it met the bad one, the second store would differ.
        const std::vector<uint8_t> before = StoreModel(target);
        EXPECT_EQ(TestSupport::CheckErrorOf([&] { LoadModel(target, bytes); }), refusal.error);
        EXPECT_EQ(StoreModel(target), before);
    }
    // Passes: median radius and passes 0 need no radius.
    {
        // The table refuses radius 0 while there are passes to run; without passes the radius is
        // not used, so the load must accept it.
        const Vtrl::CPtr<Image::CFastCropParams> model = MakeModel(8);
        model->Preprocessor.MedianPasses = 0;
        model->Preprocessor.MedianRadius = 0;
        Image::CFastCropParams target;
        LoadModel(target, StoreModel(*model));
        EXPECT_EQ(target.Preprocessor.MedianPasses, 0);
    }
    // A classifier of another class is refused before it is read.
    {
        const Vtrl::CPtr<Image::CFastCropParams> model = MakeModel(8);
        Vtrl::CMemoryFile file;
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        // Written by hand up to the place of a classifier, because the object put there has a
        // class that the model's own classifier pointers cannot hold.
        archive.SerializeVersion(0);
        archive.SerializeVersion(0);
        archive << int32_t{1} << int32_t{5} << int32_t{0} << int32_t{2};
        CFastCropNotAModel object;
        archive.WriteObject(&object);
        // Closed before the copy, so that bytes still buffered by the archive have reached the
        // file and its length is final.
        archive.Close();
        const std::vector<uint8_t> bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
        Image::CFastCropParams target;
        EXPECT_EQ(TestSupport::CheckErrorOf([&] { LoadModel(target, bytes); }), bad);
    }
}

TEST(FastCropModel, AHugeOffsetsCountFromAStreamOfUnknownLengthTakesNoRoomUpFront)
{
    CModelArchiveForm form;
    form.OverrideCount = true;
    form.Count = INT32_MAX;
    const std::vector<uint8_t> bytes = WriteModelForm(*MakeModel(8), form);
    // With no known length, the count of 2147483647 cannot be checked against the bytes left; the
    // load has to fail by running out of data.
    TestSupport::CStreamFile file(bytes.data(), static_cast<int64_t>(bytes.size()));
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    Image::CFastCropParams target;
    EXPECT_NE(TestSupport::CheckErrorOf([&] { target.Serialize(archive); }), "");
    EXPECT_TRUE(target.LinesFinder.HoughSampleOffsets.empty());
}

TEST(FastCropModel, EveryTruncationIsACheckError)
{
    const std::vector<uint8_t> bytes = StoreModel(*MakeModel(8));
    // Length 0 is the empty file, and the loop stops one byte short of the full archive, which is
    // valid and would load.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        Image::CFastCropParams target;
        EXPECT_NE(TestSupport::CheckErrorOf([&] { LoadModel(target, cut); }), "");
    }
}

} // namespace
