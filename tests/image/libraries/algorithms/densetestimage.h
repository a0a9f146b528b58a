// A dense gray or colour test image whose readers check that every locked line is given back once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/metadata.h"
#include "Properties/propertyset.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace DenseTest {

// Serves pixels from one byte vector through the image interfaces and keeps a hold count per line.
// Readers and the gray writer store no pixels: they forward LockLine and UnlockLine to the image
// they point to, so they share its bytes and counts, and a change made through a writer shows up
// in readers and in Bytes. Every lock needs its own unlock before the image is destroyed, because
// the destructor reports each line whose count is not zero.
class CInfo final : public Image::IImageInfo {
public:
    CInfo(int32_t width, int32_t height, int32_t dpi) : m_width(width), m_height(height), m_dpi(dpi) {}
    int32_t GetWidth() const override { return m_width; }
    int32_t GetHeight() const override { return m_height; }
    int32_t GetHorizontalResolution() const override { return m_dpi; }
    int32_t GetVerticalResolution() const override { return m_dpi; }
    Vtrl::CPtr<Image::IMetadata> GetMetadata() const override { return nullptr; }
    Vtrl::CPtr<IPropertySet> GetPropertySet() const override { return nullptr; }

private:
    int32_t m_width, m_height, m_dpi;
};

// Pixels row by row: one byte per gray pixel, three (blue, green, red) per colour pixel.
class CImage final : public Image::IImage {
public:
    // The size of bytes is not checked here: it must hold width * height bytes for gray, or three
    // times that for colour, since Lock computes addresses without looking at it.
    CImage(Image::TImageColorType type, int32_t width, int32_t height, std::vector<uint8_t> bytes, int32_t dpi = 300)
        : m_type(type), m_width(width), m_height(height), m_bytes(std::move(bytes)), m_holds(size_t(height), 0),
          m_info(new CInfo(width, height, dpi))
    {
    }
    ~CImage() override
    {
        for (int32_t h : m_holds) {
            EXPECT_EQ(h, 0) << "a line was left locked";
        }
    }
    Vtrl::CPtr<Image::IImageInfo> GetImageInfo() const override { return m_info; }
    Image::TImageColorType GetColorType() const override { return m_type; }
    Vtrl::CPtr<Image::IImageReader> CreateReader() override;
    Vtrl::CPtr<Image::IImageWriter> CreateWriter() override;
    bool IsWriterMarked() const override { return false; }

    // Holds nest: locking a line twice raises its count to 2, and it then takes two unlocks.
    uint8_t* Lock(int32_t y)
    {
        if (y < 0 || y >= m_height) {
            ADD_FAILURE() << "line " << y << " outside the image";
            Vtrl::InternalError();
        }
        ++m_holds[size_t(y)];
        ++locks;
        return m_bytes.data() + size_t(y) * size_t(m_width) * (m_type == Image::ICT_RGB ? 3 : 1);
    }
    void Unlock(int32_t y)
    {
        // The range tests come first so that m_holds is not indexed with a bad y.
        if (y < 0 || y >= m_height || m_holds[size_t(y)] == 0) {
            ADD_FAILURE() << "line " << y << " unlocked without a hold";
            Vtrl::InternalError();
        }
        --m_holds[size_t(y)];
    }
    // Running total of successful Lock calls, from readers and writers alike; Unlock does not
    // lower it.
    int64_t locks = 0;
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    Image::TImageColorType m_type;
    int32_t m_width, m_height;
    std::vector<uint8_t> m_bytes;
    std::vector<int32_t> m_holds;
    Vtrl::CPtr<Image::IImageInfo> m_info;
};

class CGrayReader final : public Image::IGrayImageReader {
public:
    explicit CGrayReader(CImage* image) : m_image(image) {}
    const Image::CGrayColor* LockLine(int32_t y) override { return m_image->Lock(y); }
    void UnlockLine(int32_t y) override { m_image->Unlock(y); }

private:
    Vtrl::CPtr<CImage> m_image;
};

class CRGBReader final : public Image::IRGBImageReader {
public:
    explicit CRGBReader(CImage* image) : m_image(image) {}
    const Image::CRGBColor* LockLine(int32_t y) override
    {
        // The cast relies on CRGBColor being exactly three bytes in the order the image stores
        // them.
        return reinterpret_cast<const Image::CRGBColor*>(m_image->Lock(y));
    }
    void UnlockLine(int32_t y) override { m_image->Unlock(y); }

private:
    Vtrl::CPtr<CImage> m_image;
};

class CGrayWriter final : public Image::IGrayImageWriter {
public:
    explicit CGrayWriter(CImage* image) : m_image(image) {}
    Image::CGrayColor* LockLine(int32_t y) override { return m_image->Lock(y); }
    void UnlockLine(int32_t y) override { m_image->Unlock(y); }
    void MarkWriter(int32_t) override { Vtrl::InternalError(); }

private:
    Vtrl::CPtr<CImage> m_image;
};

inline Vtrl::CPtr<Image::IImageWriter> CImage::CreateWriter()
{
    // Only gray images can be written, as CGrayWriter hands out one byte per pixel.
    if (m_type != Image::ICT_Gray) {
        Vtrl::InternalError();
    }
    return Vtrl::CPtr<Image::IImageWriter>(new CGrayWriter(this));
}

inline Vtrl::CPtr<Image::IImageReader> CImage::CreateReader()
{
    // Every type other than ICT_RGB gets the gray reader, matching the one-byte pixel step in
    // Lock.
    if (m_type == Image::ICT_RGB) {
        return Vtrl::CPtr<Image::IImageReader>(new CRGBReader(this));
    }
    return Vtrl::CPtr<Image::IImageReader>(new CGrayReader(this));
}

inline Vtrl::CPtr<CImage> Gray(int32_t width, int32_t height, std::vector<uint8_t> bytes)
{
    return Vtrl::CPtr<CImage>(new CImage(Image::ICT_Gray, width, height, std::move(bytes)));
}

} // namespace DenseTest
