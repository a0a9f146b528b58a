// Test transformers of the transform framework tests: registered under test names, recording
// every call, producing lazily computed gray images through the image services.
//
// "Test.AddTransformer" with "Test.AddParams": result pixel (x, y) = source pixel + amount
// (mod 256) inside the source, 0 in the padding; result size = source size + pad. Its converter
// is a shift converter (with zero shift) from the source to the padded size, or the default
// identical converter without padding. Options make GetResultSize answer false or Transform raise
// a check error.
//
// "Test.KeepTransformer" without parameters keeps the defaults of IImageTransformer: a copy of the
// source, an identical converter, the source size.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Image/coordinatesconverterscreator.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/imagetransformer.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"

namespace TransformTesting {

inline constexpr char16_t AddTransformerName[] = u"Test.AddTransformer";
inline constexpr char16_t AddParamsName[] = u"Test.AddParams";
inline constexpr char16_t KeepTransformerName[] = u"Test.KeepTransformer";

// --- The call log ---------------------------------------------------------------------------------

struct CCall {
    std::string operation; // "Transform", "Converter" or "ResultSize"
    std::string transformer;
    int32_t amount = 0; // the add parameters' amount, 0 for the keep transformer
    Vtrl::CSize sourceSize;
    const void* chain = nullptr;
};

inline std::vector<CCall>& Log()
{
    static std::vector<CCall> log;
    return log;
}

// Lines produced by the add transformers' fetchers since the last reset.
inline std::atomic<int64_t>& FetchedLines()
{
    static std::atomic<int64_t> count{0};
    return count;
}

inline void ResetLog()
{
    Log().clear();
    FetchedLines() = 0;
}

// The operations and amounts of the log, as "Transform+1 Transform+2".
inline std::string LogSummary()
{
    std::string text;
    for (const CCall& call : Log()) {
        text +=
            (text.empty() ? "" : " ") + call.operation + (call.amount >= 0 ? "+" : "") + std::to_string(call.amount);
    }
    return text;
}

// --- Parameters -----------------------------------------------------------------------------------

class ITestAddParams : public virtual Vtrl::IObject {
public:
    virtual int32_t GetAmount() const = 0;
    virtual void SetAmount(int32_t amount) = 0;
    virtual Vtrl::CSize GetPad() const = 0;
    virtual void SetPad(Vtrl::CSize pad) = 0;
    virtual bool GetSizeUnknown() const = 0;
    virtual void SetSizeUnknown(bool unknown) = 0;
    virtual bool GetFail() const = 0;
    virtual void SetFail(bool fail) = 0;
};

class CTestAddParams : public ITestAddParams {
public:
    int32_t GetAmount() const override { return m_amount; }
    void SetAmount(int32_t amount) override { m_amount = amount; }
    Vtrl::CSize GetPad() const override { return m_pad; }
    void SetPad(Vtrl::CSize pad) override { m_pad = pad; }
    bool GetSizeUnknown() const override { return m_sizeUnknown; }
    void SetSizeUnknown(bool unknown) override { m_sizeUnknown = unknown; }
    bool GetFail() const override { return m_fail; }
    void SetFail(bool fail) override { m_fail = fail; }

    // Version 0: amount, pad (cx, cy), the two flags.
    void Serialize(Vtrl::CArchive& archive) override
    {
        archive.SerializeVersion(0);
        if (archive.IsStoring()) {
            archive << m_amount << m_pad.cx << m_pad.cy << m_sizeUnknown << m_fail;
        } else {
            archive >> m_amount >> m_pad.cx >> m_pad.cy >> m_sizeUnknown >> m_fail;
        }
    }

private:
    int32_t m_amount = 0;
    Vtrl::CSize m_pad;
    bool m_sizeUnknown = false;
    bool m_fail = false;
};

inline Vtrl::CPtr<ITestAddParams> AddParams(int32_t amount, Vtrl::CSize pad = {})
{
    Vtrl::CPtr<ITestAddParams> params(new CTestAddParams());
    params->SetAmount(amount);
    params->SetPad(pad);
    return params;
}

// --- Images ---------------------------------------------------------------------------------------

using TestSupport::Services;

using TestSupport::SizeOf;

// A width x height memory gray image with pixel (x, y) = (seed + 7x + 13y) mod 256.
inline Vtrl::CPtr<Image::IImage> GrayImage(int32_t width, int32_t height, uint32_t seed = 0)
{
    const Vtrl::CPtr<Image::IImage> image(new Image::CMemoryGrayImage(width, height));
    {
        const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        for (int32_t y = 0; y < height; ++y) {
            Image::CGrayColor* line = writer->LockLine(y);
            for (int32_t x = 0; x < width; ++x) {
                line[x] = static_cast<Image::CGrayColor>(seed + 7u * static_cast<uint32_t>(x) + 13u * y);
            }
            writer->UnlockLine(y);
        }
    }
    return image;
}

// Every pixel of a gray image, row after row.
inline std::vector<uint8_t> GrayPixels(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = SizeOf(*image);
    std::vector<uint8_t> pixels;
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int32_t y = 0; y < size.cy; ++y) {
        const Image::CGrayColor* line = reader->LockLine(y);
        pixels.insert(pixels.end(), line, line + size.cx);
        reader->UnlockLine(y);
    }
    return pixels;
}

// --- The transformers -----------------------------------------------------------------------------

// Line y of the result: the source line plus the amount, padded with 0.
class CAddFetcher final : public Image::IGrayImageFetcher {
public:
    CAddFetcher(Vtrl::CPtr<Image::IImage> source, int32_t amount, int32_t width)
        : m_source(std::move(source)), m_sourceSize(SizeOf(*m_source)), m_amount(amount), m_width(width)
    {
    }
    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        ++FetchedLines();
        Image::CGrayColor* out = writer.LockLine(y);
        std::fill(out, out + m_width, Image::CGrayColor{0});
        if (y < m_sourceSize.cy) {
            const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(m_source);
            const Image::CGrayColor* in = reader->LockLine(y);
            for (int32_t x = 0; x < m_sourceSize.cx; ++x) {
                out[x] = static_cast<Image::CGrayColor>(in[x] + m_amount);
            }
            reader->UnlockLine(y);
        }
        writer.UnlockLine(y);
    }

private:
    Vtrl::CPtr<Image::IImage> m_source;
    Vtrl::CSize m_sourceSize;
    int32_t m_amount;
    int32_t m_width;
};

class CAddTransformer final : public Image::IImageTransformer {
public:
    Vtrl::CPtr<Image::IImage> Transform(Image::IImage* source, Vtrl::IObject* params,
                                        Image::ICompoundCoordinatesConverter* chain) const override
    {
        Vtrl::CheckInternal(source != nullptr);
        const ITestAddParams& add = *Vtrl::CheckedCast<ITestAddParams>(params);
        Log().push_back({"Transform", "add", add.GetAmount(), SizeOf(*source), chain});
        if (add.GetFail()) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_BAD_PARAM_CALL, u"Test.AddTransformer");
        }
        const Vtrl::CSize size = SizeOf(*source);
        const Vtrl::CSize target(size.cx + add.GetPad().cx, size.cy + add.GetPad().cy);
        const Vtrl::CPtr<Image::IImageServices> services = Services();
        Vtrl::CPtr<Image::IImage> result = services->CreateCachedGrayImage(
            services->CreateImageInfo(target.cx, target.cy, 300, 300, nullptr, nullptr),
            Vtrl::CPtr<Image::IGrayImageFetcher>(new CAddFetcher(source, add.GetAmount(), target.cx)));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }

    Vtrl::CPtr<Image::ICoordinatesConverter> CreateCoordinatesConverter(Vtrl::CSize sourceSize,
                                                                        Vtrl::IObject* params) const override
    {
        const ITestAddParams& add = *Vtrl::CheckedCast<ITestAddParams>(params);
        Log().push_back({"Converter", "add", add.GetAmount(), sourceSize, nullptr});
        const Vtrl::CSize pad = add.GetPad();
        if (pad.cx == 0 && pad.cy == 0) {
            return IImageTransformer::CreateCoordinatesConverter(sourceSize, params);
        }
        return Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName)
            ->CreateShiftConverter(sourceSize, Vtrl::CSize(sourceSize.cx + pad.cx, sourceSize.cy + pad.cy), {0, 0});
    }

    bool GetResultSize(Vtrl::CSize sourceSize, Vtrl::IObject* params, Vtrl::CSize& resultSize) const override
    {
        const ITestAddParams& add = *Vtrl::CheckedCast<ITestAddParams>(params);
        Log().push_back({"ResultSize", "add", add.GetAmount(), sourceSize, nullptr});
        if (add.GetSizeUnknown()) {
            return false;
        }
        resultSize = Vtrl::CSize(sourceSize.cx + add.GetPad().cx, sourceSize.cy + add.GetPad().cy);
        return true;
    }

    bool AcceptsParams(const Vtrl::IObject* params) const override { return Image::IsParamsOf<ITestAddParams>(params); }
};

// Copies the source and keeps every default of the contract.
class CKeepTransformer final : public Image::IImageTransformer {
public:
    Vtrl::CPtr<Image::IImage> Transform(Image::IImage* source, Vtrl::IObject* params,
                                        Image::ICompoundCoordinatesConverter* chain) const override
    {
        Vtrl::CheckInternal(source != nullptr);
        Log().push_back({"Transform", "keep", 0, SizeOf(*source), chain});
        const Vtrl::CSize size = SizeOf(*source);
        const Vtrl::CPtr<Image::IImageServices> services = Services();
        Vtrl::CPtr<Image::IImage> result =
            services->CreateCachedGrayImage(services->CreateImageInfo(size.cx, size.cy, 300, 300, nullptr, nullptr),
                                            Vtrl::CPtr<Image::IGrayImageFetcher>(new CAddFetcher(source, 0, size.cx)));
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
};

// The module (the heap of the cached images) and the test classes, once per test program; the log
// starts empty.
inline void RegisterTestTransformers()
{
    static const bool prepared = [] {
        Vtrl::InitializeModules();
        static const Vtrl::CClassRegistration<CTestAddParams, ITestAddParams> params(AddParamsName, Vtrl::CF_Archive);
        static const Vtrl::CClassRegistration<CAddTransformer, Image::IImageTransformer> add(AddTransformerName);
        static const Vtrl::CClassRegistration<CKeepTransformer, Image::IImageTransformer> keep(KeepTransformerName);
        return true;
    }();
    (void)prepared;
    ResetLog();
}

// --- Errors ---------------------------------------------------------------------------------------

using TestSupport::RaisesInternalError;

using TestSupport::CheckErrorOf;

} // namespace TransformTesting
