// The defect analyser's parameters and result records and the signal statistics: defaults, setter
// domains, archive lengths, round trips and refused archives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "internalerror.h"
#include "quality/imagedefectanalyzerparams.h"
#include "quality/signalstatistics.h"

namespace {

using namespace Image;
using TestSupport::RaisesInternalError;

// Serialises into memory and returns a copy of the bytes, since the memory file is destroyed on
// return. The tests compare objects through these bytes, which covers each stored field without
// naming it.
template <class T> std::vector<uint8_t> Store(T& object)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    object.Serialize(archive);
    // The archive is closed before the buffer is read, so that anything it still holds has reached
    // the file and the length is final.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The inverse of Store: it reads an object from the bytes, which must stay alive during the call.
// An exception from Serialize passes through to the caller, which Refuses depends on.
template <class T> void Load(T& object, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"record.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    object.Serialize(archive);
}

// True only if loading throws the expected error and the object still stores the same bytes as
// before. A load that succeeds, gives another error code or leaves some fields changed yields
// false; an exception of another type escapes to the test.
template <class T> bool Refuses(const std::vector<uint8_t>& bytes, const Vtrl::CError& expected)
{
    T object;
    const std::vector<uint8_t> before = Store(object);
    try {
        Load(object, bytes);
    } catch (const Vtrl::CCheckException& error) {
        return error.Is(expected) && Store(object) == before;
    }
    return false;
}

// The vector is taken by value, so the caller's archive stays intact and can be patched again.
// Offset plus size must lie within the bytes, as nothing here checks it.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset, const void* value, size_t size)
{
    std::memcpy(bytes.data() + offset, value, size);
    return bytes;
}

TEST(DefectAnalyzerParams, DefaultsAndSetterDomains)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<IImageDefectAnalyzerParams> params =
        Vtrl::CreateObject<IImageDefectAnalyzerParams>(ImageDefectAnalyzerParamsClassName);
    EXPECT_EQ(params->GetMinContrastToNoiseRatio(), 9.5);
    EXPECT_EQ(params->GetMaxNoiseLevel(), 1.0);
    EXPECT_EQ(params->GetGlareInitialThreshold(), 235);
    EXPECT_EQ(params->GetGlareIterationCount(), 10);
    EXPECT_EQ(params->GetGlareAreaFraction(), 0.01);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct CCase {
        std::function<void()> set;
        bool accepted;
    };
    // The cases run in order on one shared object, so an accepted value stays for the later ones.
    // NaN appears beside the limits because it fails every ordered comparison: a check written as
    // "value <= 1 is refused" would let it through.
    const CCase cases[] = {
        {[&] { params->SetMinContrastToNoiseRatio(1); }, false},
        {[&] { params->SetMinContrastToNoiseRatio(1.0000001); }, true},
        {[&] { params->SetMinContrastToNoiseRatio(nan); }, false},
        {[&] { params->SetMaxNoiseLevel(0); }, false},
        {[&] { params->SetMaxNoiseLevel(nan); }, false},
        {[&] { params->SetGlareInitialThreshold(0); }, false},
        {[&] { params->SetGlareInitialThreshold(-1); }, false},
        {[&] { params->SetGlareIterationCount(0); }, false},
        {[&] { params->SetGlareIterationCount(1); }, true},
        {[&] { params->SetGlareAreaFraction(-1); }, false},
        {[&] { params->SetGlareAreaFraction(nan); }, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(RaisesInternalError(cases[i].set), !cases[i].accepted) << i;
    }
    // The ratio must be strictly above 1. The accepted 1.0000001 is still there after NaN was
    // refused, so a refused setter leaves the old value.
    EXPECT_EQ(params->GetMinContrastToNoiseRatio(), 1.0000001);
}

TEST(DefectAnalyzerParams, ArchiveIsChecked)
{
    CImageDefectAnalyzerParams params;
    params.SetGlareIterationCount(4);
    const std::vector<uint8_t> bytes = Store(params);
    // One version byte, then three doubles and two 32-bit integers: 3 x 8 + 2 x 4 = 32.
    ASSERT_EQ(bytes.size(), 1u + 32);
    CImageDefectAnalyzerParams loaded;
    Load(loaded, bytes);
    EXPECT_EQ(Store(loaded), bytes);
    EXPECT_EQ(loaded.GetGlareIterationCount(), 4);
    const int32_t zero = 0;
    const double minusOne = -1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Offsets are written as the version byte plus the position in the body: a 32-bit count at 20,
    // a double at 24 and the first double at 0. The source archive has a count of 4 rather than
    // the default 10, so a load that stopped halfway would show in Refuses.
    EXPECT_TRUE(Refuses<CImageDefectAnalyzerParams>(Patched(bytes, 1 + 20, &zero, 4), Vtrl::ERR_BAD_ARCHIVE));
    EXPECT_TRUE(Refuses<CImageDefectAnalyzerParams>(Patched(bytes, 1 + 24, &minusOne, 8), Vtrl::ERR_BAD_ARCHIVE));
    EXPECT_TRUE(Refuses<CImageDefectAnalyzerParams>(Patched(bytes, 1, &nan, 8), Vtrl::ERR_BAD_ARCHIVE));
    std::vector<uint8_t> newer = bytes;
    // The first byte is the version. An unknown one must give its own error code, not the general
    // one for bad contents.
    newer[0] = 1;
    EXPECT_TRUE(Refuses<CImageDefectAnalyzerParams>(newer, Vtrl::ERR_BAD_ARCHIVE_VERSION));
}

TEST(DefectResults, ArchivesRestoreAsStored)
{
    CImageBlurDetectorResult blur;
    // With no blocks set, the two 4-byte parts after the 32 bytes are array lengths, which puts
    // the first length at offset 1 + 32 = 33, the place patched below.
    EXPECT_EQ(Store(blur).size(), 1u + 32 + 4 + 4);
    Vtrl::CArray<Vtrl::CRect> blocks;
    blocks.Add(Vtrl::CRect(0, 0, 256, 256));
    blocks.Add(Vtrl::CRect(256, 0, 512, 200));
    blur.SetClass2Blocks(blocks);
    blur.SetClass4Share(0.25);
    const std::vector<uint8_t> blurBytes = Store(blur);
    CImageBlurDetectorResult blurLoaded;
    Load(blurLoaded, blurBytes);
    EXPECT_EQ(Store(blurLoaded), blurBytes);
    EXPECT_EQ(blurLoaded.GetClass2Blocks().GetSize(), 2);
    const int32_t negative = -1;
    EXPECT_TRUE(Refuses<CImageBlurDetectorResult>(Patched(blurBytes, 33, &negative, 4), Vtrl::ERR_BAD_ARCHIVE));
    // 2^28 elements are far more than the archive holds. At 16 bytes for a rectangle that is 2^32
    // bytes, a size that wraps to 0 in 32-bit arithmetic, so the length has to be checked before
    // it is used.
    const int32_t huge = 1 << 28;
    EXPECT_TRUE(Refuses<CImageBlurDetectorResult>(Patched(blurBytes, 33, &huge, 4), Vtrl::ERR_BAD_ARCHIVE));

    CImageHighNoiseLevelDetectorResult noise;
    EXPECT_EQ(Store(noise).size(), 1u + 9);
    noise.SetHighNoiseLevel(true);
    // Zero is the lowest ratio the setter takes; -0.5 is refused on the next line.
    noise.SetContrastToNoiseRatio(0);
    EXPECT_TRUE(RaisesInternalError([&] { noise.SetContrastToNoiseRatio(-0.5); }));
    std::vector<uint8_t> noiseBytes = Store(noise);
    // The flag is the byte after the version, and only 0 and 1 are valid, so 2 makes the archive
    // bad.
    noiseBytes[1] = 2;
    EXPECT_TRUE(Refuses<CImageHighNoiseLevelDetectorResult>(noiseBytes, Vtrl::ERR_BAD_ARCHIVE));
    // A stored negative ratio restores as it was: nothing computes with a result.
    const double minus = -3;
    CImageHighNoiseLevelDetectorResult negativeRatio;
    // The ratio starts at offset 2, after the version and the flag. Loading is looser here than
    // the setter, which refuses negative values.
    Load(negativeRatio, Patched(Store(noise), 2, &minus, 8));
    EXPECT_EQ(negativeRatio.GetContrastToNoiseRatio(), -3);

    CImageGlareDetectorResult glare;
    // A found threshold may be 0, unlike the initial threshold in the analyser parameters, where 0
    // is refused.
    glare.SetGlareThreshold(0);
    EXPECT_TRUE(RaisesInternalError([&] { glare.SetGlareThreshold(-1); }));
    glare.SetGlareEllipse(CGlareEllipse{1, 2, 3, 40, 50});
    glare.SetHasGlare(true);
    const std::vector<uint8_t> glareBytes = Store(glare);
    // Version, flag, five doubles for the ellipse and a 32-bit threshold: 1 + 1 + 40 + 4 = 46
    // bytes.
    EXPECT_EQ(glareBytes.size(), 1u + 1 + 40 + 4);
    CImageGlareDetectorResult glareLoaded;
    Load(glareLoaded, glareBytes);
    EXPECT_EQ(glareLoaded.GetGlareEllipse(), (CGlareEllipse{1, 2, 3, 40, 50}));
    EXPECT_TRUE(glareLoaded.HasGlare());
}

TEST(SignalStatistics, ArchiveCarriesTheFourDoublesButNotTheCount)
{
    Vtrl::InitializeModules();
    const Vtrl::CPtr<ISignalStatistics> made = Vtrl::CreateObject<ISignalStatistics>(SignalStatisticsClassName);
    EXPECT_EQ(made->GetCount(), 0);
    CSignalStatistics a;
    a.SetCount(12);
    a.SetMean(-4.5);
    a.SetDeviation(0);
    a.SetMinimum(-9);
    a.SetMaximum(2);
    EXPECT_TRUE(RaisesInternalError([&] { a.SetDeviation(-0.5); }));
    EXPECT_TRUE(RaisesInternalError([&] { a.SetCount(-1); }));
    const std::vector<uint8_t> bytes = Store(a);
    EXPECT_EQ(bytes.size(), 1u + 32);
    CSignalStatistics b;
    // The target gets a count of its own before loading. It must still be 3 afterwards, neither
    // the 12 of the stored object nor a reset 0.
    b.SetCount(3);
    Load(b, bytes);
    EXPECT_EQ(b.GetCount(), 3);
    EXPECT_EQ(b.GetMean(), -4.5);
    EXPECT_EQ(b.GetMinimum(), -9);
    EXPECT_EQ(b.GetMaximum(), 2);
}

} // namespace
