// Image::CSheetFinderParams, Image::CSheetFinder and Image::CSheetFinderNew (Image/sheetfinder.h):
// the crop engine behind the sheet-hypothesis vocabulary.
//
// The finders create the crop engine ("Image.Crop") for every call unless they were built over an
// engine of the caller's.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/crop.h"
#include "Image/sheetfinder.h"
#include "Vtrl/archive.h"

namespace Image {

class CSheetFinderParams final : public ISheetFinderParams {
public:
    // The crop modes a search accepts.
    static constexpr int32_t MaxCropMode = 4;

    int32_t GetHypothesesCount() const override { return m_hypothesesCount; }
    void SetHypothesesCount(int32_t count) override { m_hypothesesCount = count; }
    int32_t GetCropMode() const override { return m_cropMode; }
    void SetCropMode(int32_t mode) override { m_cropMode = mode; }
    int32_t GetReservedInt1() const override { return m_reservedInt1; }
    void SetReservedInt1(int32_t value) override { m_reservedInt1 = value; }
    void SetReservedInt2(int32_t value) override { m_reservedInt2 = value; }
    int32_t GetReservedInt2() const override { return m_reservedInt2; }
    bool HasAspectRatio() const override { return m_hasAspectRatio; }
    void SetAspectRatio(double ratio) override
    {
        m_aspectRatio = ratio;
        m_hasAspectRatio = true;
    }
    double GetAspectRatio() const override { return m_aspectRatio; }
    int32_t GetReservedInt3() const override { return m_reservedInt3; }
    void SetReservedInt3(int32_t value) override { m_reservedInt3 = value; }
    void SetReservedFlag(bool flag) override { m_reservedFlag = flag; }
    bool GetReservedFlag() const override { return m_reservedFlag; }
    Vtrl::CUnicodeString GetText() const override { return m_text; }
    void SetText(const Vtrl::CUnicodeString& text) override
    {
        m_text = text;
        m_textSet = true;
    }
    bool GetRectangleOutput() const override { return m_rectangleOutput; }
    void SetRectangleOutput(bool on) override { m_rectangleOutput = on; }
    Vtrl::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const override { return m_converter; }
    void SetCoordinatesConverter(const Vtrl::CPtr<ICoordinatesConverter>& converter) override
    {
        m_converter = converter;
    }
    bool GetUseContrastFilters() const override { return m_useContrastFilters; }
    void SetUseContrastFilters(bool on) override { m_useContrastFilters = on; }
    bool IsTextSet() const override { return m_textSet; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_hypothesesCount = 1;
    int32_t m_cropMode = 4;
    int32_t m_reservedInt1 = 3;
    int32_t m_reservedInt2 = 2;
    bool m_hasAspectRatio = false;
    double m_aspectRatio = 0.0;
    int32_t m_reservedInt3 = 2;
    bool m_reservedFlag = false;
    bool m_textSet = false;
    Vtrl::CUnicodeString m_text;
    bool m_rectangleOutput = false;
    Vtrl::CPtr<ICoordinatesConverter> m_converter;
    bool m_useContrastFilters = false;
};

// New crop parameters (the engine's defaults) set from `params` as Image/sheetfinder.h describes; a
// crop mode outside 0..4 is the internal error.
Vtrl::CPtr<ICropParams> CreateSheetCropParams(const ISheetFinderParams& params);

class CSheetFinder final : public ISheetFinder {
public:
    CSheetFinder() = default;
    // A finder that runs `engine` (required) instead of a new "Image.Crop".
    explicit CSheetFinder(const Vtrl::CPtr<ICrop>& engine);

    void FindSheets(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ISheetFinderParams>& params,
                    const Vtrl::CPtr<ISheetHypoteses>& sheets) override;
    void CropSheet(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                   const Vtrl::CPtr<ISheetHypotesis>& sheet) override;
    void ReservedNoOperation() override {}

    // The crop parameters of the last FindSheets; null before the first.
    const Vtrl::CPtr<ICropParams>& GetCropParams() const { return m_cropParams; }

private:
    Vtrl::CPtr<ICrop> m_engine;
    Vtrl::CPtr<ICropParams> m_cropParams;
};

class CSheetFinderNew final : public ISheetFinderNew {
public:
    CSheetFinderNew() = default;
    // A finder that runs `engine` (required) instead of a new "Image.Crop".
    explicit CSheetFinderNew(const Vtrl::CPtr<ICrop>& engine);

    void FindSheets(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ISheetFinderParams>& params,
                    Vtrl::CObjectArray<ISheetHypothesisNew>& sheets) override;
    void ReservedNoOperation() override {}

private:
    Vtrl::CPtr<ICrop> m_engine;
};

} // namespace Image
