// Image::CImageDefectAnalyzerParams ("Image.ImageDefectAnalyzerParams") and the defect detectors'
// result records (Image/imagedefectanalyzer.h), each declared once in its field table.
//
// Archives, version 0: parameters: the two ratios (double), the glare threshold and iteration
// count (int32), the area fraction (double), every value checked as its setter checks it; blur
// result: the four shares (double), then the class-2 and class-3 blocks (count and four int32 a
// rectangle); high-noise result: the flag (bool) and the ratio (double); glare result: the flag,
// the five ellipse doubles and the threshold (int32). Results load as stored.
#pragma once

#include <cstdint>

#include "Image/imagedefectanalyzer.h"
#include "toolset/paramfields.h"

namespace Image {

// The domains of the setters ("above", written so that NaN is refused too).
constexpr bool IsAboveOne(double value)
{
    // Exactly 1 is outside the domain and 1.01 is inside; there is no upper limit.
    return value > 1;
}
// Zero is refused here, whereas IsNotNegative takes it.
constexpr bool IsPositive(double value)
{
    return value > 0;
}
constexpr bool IsPositiveCount(int32_t value)
{
    return value > 0;
}
// Zero belongs to the domain: a fresh high-noise result holds it, and the preparation gives that
// ratio when no cell is well filled.
constexpr bool IsNotNegative(double value)
{
    return value >= 0;
}
// Takes the 0 that a fresh glare result starts with, which IsPositiveCount would refuse; -1 is
// outside.
constexpr bool IsNotNegativeCount(int32_t value)
{
    return value >= 0;
}

// The setters and Serialize work from one field table, so a value's domain is written in a single
// place. A new parameter needs a member, an entry in Fields and its accessors; the getters read
// the members directly.
class CImageDefectAnalyzerParams final : public IImageDefectAnalyzerParams {
    using C = CImageDefectAnalyzerParams;
    // The five defaults here equal the initial values of the matching members in
    // CImageDefectAnalyzer; change both together, or an analyser's own starting values will differ
    // from those of a fresh parameter object.
    double m_minContrastToNoise = 9.5;
    double m_maxNoiseLevel = 1.0;
    int32_t m_glareInitialThreshold = 235;
    int32_t m_glareIterationCount = 10;
    double m_glareAreaFraction = 0.01;

    // The order of the entries is the order of the values in the archive, so moving, inserting or
    // dropping one makes archives already written unreadable in version 0. Each entry pairs a
    // member with the check its new values must pass.
    static constexpr auto Fields()
    {
        return std::tuple{Toolset::Field(&C::m_minContrastToNoise, IsAboveOne),
                          Toolset::Field(&C::m_maxNoiseLevel, IsPositive),
                          Toolset::Field(&C::m_glareInitialThreshold, IsPositiveCount),
                          Toolset::Field(&C::m_glareIterationCount, IsPositiveCount),
                          Toolset::Field(&C::m_glareAreaFraction, IsPositive)};
    }

public:
    double GetMinContrastToNoiseRatio() const override { return m_minContrastToNoise; }
    void SetMinContrastToNoiseRatio(double ratio) override
    {
        // The member pointer selects the entry in the table, and with it the check: 9.5 passes
        // IsAboveOne, 1.0 and NaN do not.
        Toolset::SetField(*this, Fields(), &C::m_minContrastToNoise, ratio);
    }
    double GetMaxNoiseLevel() const override { return m_maxNoiseLevel; }
    void SetMaxNoiseLevel(double level) override { Toolset::SetField(*this, Fields(), &C::m_maxNoiseLevel, level); }
    int32_t GetGlareInitialThreshold() const override { return m_glareInitialThreshold; }
    void SetGlareInitialThreshold(int32_t threshold) override
    {
        Toolset::SetField(*this, Fields(), &C::m_glareInitialThreshold, threshold);
    }
    int32_t GetGlareIterationCount() const override { return m_glareIterationCount; }
    void SetGlareIterationCount(int32_t count) override
    {
        // A count of 0 is outside the domain, so the glare search is never configured with no
        // iterations through this setter.
        Toolset::SetField(*this, Fields(), &C::m_glareIterationCount, count);
    }
    double GetGlareAreaFraction() const override { return m_glareAreaFraction; }
    void SetGlareAreaFraction(double fraction) override
    {
        Toolset::SetField(*this, Fields(), &C::m_glareAreaFraction, fraction);
    }
    // No loading mode is named, unlike in the result classes below, so loaded values go through
    // the domain checks of the table.
    void Serialize(Vtrl::CArchive& archive) override { Toolset::SerializeFields(archive, *this, Fields()); }
};

// A plain record: the four shares and the two block lists are set independently, and nothing here
// checks that a share agrees with its list. Whoever fills the record must keep them consistent.
class CImageBlurDetectorResult final : public IImageBlurDetectorResult {
    using C = CImageBlurDetectorResult;
    double m_class4Share = 0;
    double m_analyzedShare = 0;
    double m_class2Share = 0;
    double m_class3Share = 0;
    Vtrl::CArray<Vtrl::CRect> m_class2Blocks;
    Vtrl::CArray<Vtrl::CRect> m_class3Blocks;

    // The shares are stored in the order class 4, analyzed, class 2, class 3, which is not
    // numerical. The entries carry no domain, and the rectangle lists need their own field type
    // because their length varies.
    static constexpr auto Fields()
    {
        return std::tuple{Toolset::Field(&C::m_class4Share),           Toolset::Field(&C::m_analyzedShare),
                          Toolset::Field(&C::m_class2Share),           Toolset::Field(&C::m_class3Share),
                          Toolset::CRectsField<C>{&C::m_class2Blocks}, Toolset::CRectsField<C>{&C::m_class3Blocks}};
    }

public:
    double GetClass4Share() const override { return m_class4Share; }
    double GetAnalyzedShare() const override { return m_analyzedShare; }
    double GetClass2Share() const override { return m_class2Share; }
    double GetClass3Share() const override { return m_class3Share; }
    // The reference is to the member itself: it must not outlive this result, and a later
    // SetClass2Blocks changes what it shows.
    const Vtrl::CArray<Vtrl::CRect>& GetClass2Blocks() const override { return m_class2Blocks; }
    const Vtrl::CArray<Vtrl::CRect>& GetClass3Blocks() const override { return m_class3Blocks; }
    void SetClass4Share(double share) override { m_class4Share = share; }
    void SetAnalyzedShare(double share) override { m_analyzedShare = share; }
    void SetClass2Share(double share) override { m_class2Share = share; }
    void SetClass3Share(double share) override { m_class3Share = share; }
    void SetClass2Blocks(const Vtrl::CArray<Vtrl::CRect>& blocks) override { m_class2Blocks = blocks; }
    void SetClass3Blocks(const Vtrl::CArray<Vtrl::CRect>& blocks) override { m_class3Blocks = blocks; }
    void Serialize(Vtrl::CArchive& archive) override
    {
        // AsStored is named to keep loading free of domain checks, in contrast to the parameters.
        Toolset::SerializeFields(archive, *this, Fields(), Toolset::TLoadedValues::AsStored);
    }
};

// The verdict and the ratio it rests on are stored side by side; setting one does not recompute
// the other.
class CImageHighNoiseLevelDetectorResult final : public IImageHighNoiseLevelDetectorResult {
    using C = CImageHighNoiseLevelDetectorResult;
    bool m_high = false;
    double m_contrastToNoise = 0;

    static constexpr auto Fields()
    {
        // The domain on the ratio binds the setter only, because Serialize below asks for the
        // values as stored.
        return std::tuple{Toolset::Field(&C::m_high), Toolset::Field(&C::m_contrastToNoise, IsNotNegative)};
    }

public:
    bool IsHighNoiseLevel() const override { return m_high; }
    double GetContrastToNoiseRatio() const override { return m_contrastToNoise; }
    void SetHighNoiseLevel(bool high) override { m_high = high; }
    void SetContrastToNoiseRatio(double ratio) override
    {
        // 0 is accepted, while -0.5 and NaN fail the check.
        Toolset::SetField(*this, Fields(), &C::m_contrastToNoise, ratio);
    }
    void Serialize(Vtrl::CArchive& archive) override
    {
        Toolset::SerializeFields(archive, *this, Fields(), Toolset::TLoadedValues::AsStored);
    }
};

// The ellipse is a structure and not a single archive value, so it gets a small field type of its
// own; the flag and the threshold use the common one.
class CImageGlareDetectorResult final : public IImageGlareDetectorResult {
    using C = CImageGlareDetectorResult;
    bool m_glare = false;
    CGlareEllipse m_ellipse;
    int32_t m_threshold = 0;

    // The ellipse's five doubles in order.
    struct CEllipseField {
        using ValueType = CGlareEllipse;
        // ValueType, Member, Accepts, Store and Load form the interface through which the shared
        // serialization code handles this entry, so their names and signatures must stay in step
        // with Toolset's own field types.
        ValueType C::*Member;
        // The ellipse has no domain, so degenerate coefficients pass as well.
        bool Accepts(const ValueType&) const { return true; }
        void Store(Vtrl::CArchive& archive, const ValueType& e) const
        {
            archive << e.A << e.B << e.C << e.CenterX << e.CenterY;
        }
        // Must read the five doubles in exactly the order Store writes them; a swap would still
        // load without an error but give another ellipse.
        ValueType Load(Vtrl::CArchive& archive) const
        {
            ValueType e;
            archive >> e.A >> e.B >> e.C >> e.CenterX >> e.CenterY;
            return e;
        }
    };

    // The ellipse lies between the flag and the threshold in the archive, whether or not the flag
    // is set, so the record's layout does not depend on the verdict.
    static constexpr auto Fields()
    {
        return std::tuple{Toolset::Field(&C::m_glare), CEllipseField{&C::m_ellipse},
                          Toolset::Field(&C::m_threshold, IsNotNegativeCount)};
    }

public:
    bool HasGlare() const override { return m_glare; }
    const CGlareEllipse& GetGlareEllipse() const override { return m_ellipse; }
    int32_t GetGlareThreshold() const override { return m_threshold; }
    void SetHasGlare(bool glare) override { m_glare = glare; }
    void SetGlareEllipse(const CGlareEllipse& ellipse) override { m_ellipse = ellipse; }
    void SetGlareThreshold(int32_t threshold) override
    {
        // The threshold is the only value of this record with a domain, hence the only setter that
        // goes through the table; the flag and the ellipse are assigned directly.
        Toolset::SetField(*this, Fields(), &C::m_threshold, threshold);
    }
    void Serialize(Vtrl::CArchive& archive) override
    {
        Toolset::SerializeFields(archive, *this, Fields(), Toolset::TLoadedValues::AsStored);
    }
};

} // namespace Image
