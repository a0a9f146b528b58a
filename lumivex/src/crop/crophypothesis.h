// Image::CCropHypothesis ("Image.CropHypothesis") and Image::CCropParams ("Image.CropParams"): the
// output and the input of the crop engine (Image/crop.h).
//
// Hypothesis archive, version 0: the four corners (x, y int32 each) in the crop engine's corner
// order, the confidence (double), the side bits (uint32) and the aspect ratio (double).
//
// Parameters archive, written at version 4: the hypotheses count (int32), the coordinates
// converter as a polymorphic object (null when absent), the outside-higher and the contrast filter
// (a boolean byte each), the output mode (version 0: one boolean byte, true read as mode 2 and
// false as 0; later a small value), the reserved mode (small value), the aspect ratio (double), the
// classifier model (small value), in versions 2 and 3 a boolean byte read and dropped, and from
// version 3 on the launch-criteria flag (boolean byte; earlier versions read it as false). A
// stored object that is not a coordinates converter is ERR_BAD_ARCHIVE, refused before it is
// built. Both loads change nothing when they fail.
#pragma once

#include <array>
#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/crop.h"
#include "Vtrl/archive.h"

namespace Image {

class CCropHypothesis final : public ICropHypothesis {
public:
    static constexpr int32_t Corners = 4;
    // All four sides taken from the default quadrangle: nothing was found.
    static constexpr uint32_t AllSidesDefault = 0xF;

    void GetCorner(int32_t index, Vtrl::CPoint& corner) const override;
    void SetCorner(int32_t index, Vtrl::CPoint corner) override;
    double GetConfidence() const override { return m_confidence; }
    bool HasDefaultSide() const override { return m_sideBits != 0; }
    bool IsSideDefault(int32_t index) const override;
    double GetAspectRatio() const override { return m_aspectRatio; }

    // What the crop engine writes directly.
    uint32_t GetSideBits() const { return m_sideBits; }
    void SetSideBits(uint32_t bits) { m_sideBits = bits; }
    void SetConfidence(double confidence) { m_confidence = confidence; }
    void SetAspectRatio(double ratio) { m_aspectRatio = ratio; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    std::array<Vtrl::CPoint, Corners> m_corners{};
    uint32_t m_sideBits = 0;
    double m_confidence = 0;
    double m_aspectRatio = 0;
};

class CCropParams final : public ICropParams {
public:
    static constexpr int32_t ArchiveVersion = 4;

    void SetHypothesesCount(int32_t count) override { m_hypothesesCount = count; }
    int32_t GetHypothesesCount() const override { return m_hypothesesCount; }
    Vtrl::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const override { return m_converter; }
    void SetCoordinatesConverter(const Vtrl::CPtr<ICoordinatesConverter>& converter) override
    {
        m_converter = converter;
    }
    bool GetOutsideHigherFilter() const override { return m_outsideHigherFilter; }
    void SetOutsideHigherFilter(bool on) override { m_outsideHigherFilter = on; }
    bool GetContrastFilter() const override { return m_contrastFilter; }
    void SetContrastFilter(bool on) override { m_contrastFilter = on; }
    int32_t GetOutputMode() const override { return m_outputMode; }
    void SetOutputMode(int32_t mode) override { m_outputMode = mode; }
    int32_t GetReservedMode() const override { return m_reservedMode; }
    void SetReservedMode(int32_t mode) override { m_reservedMode = mode; }
    double GetAspectRatio() const override { return m_aspectRatio; }
    void SetAspectRatio(double ratio) override { m_aspectRatio = ratio; }
    void SetClassifierModel(int32_t model) override { m_classifierModel = model; }
    int32_t GetClassifierModel() const override { return m_classifierModel; }
    void SetUseLaunchCriteria(bool use) override { m_useLaunchCriteria = use; }
    bool GetUseLaunchCriteria() const override { return m_useLaunchCriteria; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_hypothesesCount = 1;
    Vtrl::CPtr<ICoordinatesConverter> m_converter;
    bool m_outsideHigherFilter = false;
    bool m_contrastFilter = false;
    int32_t m_outputMode = 1;
    int32_t m_reservedMode = 4;
    double m_aspectRatio = 0.0;
    int32_t m_classifierModel = 2;
    bool m_useLaunchCriteria = false;
};

} // namespace Image
