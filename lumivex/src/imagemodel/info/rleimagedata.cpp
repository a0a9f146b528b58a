// "Image.RLEImageData": a creatable, growing buffer of run-length lines read back by index.
#include "Image/rleimagedata.h"

#include <cstdint>
#include <limits>

#include "Vtrl/array.h"
#include "Vtrl/errors.h"

namespace Image {

// The lines' words one after another in one byte buffer, with the byte offset at
// which each line starts. Unlike the page body CRLEImageData of the run-length
// library, the buffer grows as lines are added.
class CRLEImageData : public IRLEImageData {
public:
    const void* GetLine(int32_t index) const override { return m_data.GetPtr() + m_lineStarts[index]; }
    void* GetLine(int32_t index) override { return m_data.GetPtr() + m_lineStarts[index]; }
    void Reserve(int32_t n, int32_t m) override;
    void* AddLine(int32_t n, int32_t m) override;
    void SetEnd(const void* end) override;

private:
    // Makes the data `size` bytes, growing the buffer by the array's rule.
    void Resize(int64_t size);

    Vtrl::CFastArray<uint8_t, 1> m_data;
    Vtrl::CArray<int32_t> m_lineStarts;
};

namespace {
constexpr int64_t MaxDataBytes = std::numeric_limits<int32_t>::max();
}

void CRLEImageData::Reserve(int32_t n, int32_t m)
{
    Vtrl::CheckInternal(n > 0 && m > 0);
    const int64_t bytes = int64_t{n} * m;
    Vtrl::CheckInternal(bytes <= MaxDataBytes);
    if (m_data.GetBufferSize() < bytes) {
        m_data.SetBufferSize(static_cast<int>(bytes));
    }
}

void CRLEImageData::Resize(int64_t size)
{
    Vtrl::CheckInternal(size >= 0 && size <= MaxDataBytes);
    // Grow applies capacity + max(size - capacity, 1, capacity / 2).
    m_data.Grow(static_cast<int>(size));
    m_data.SetSize(static_cast<int>(size));
}

void* CRLEImageData::AddLine(int32_t n, int32_t m)
{
    const int64_t bytes = int64_t{n} * m;
    Vtrl::CheckInternal(bytes >= 0);
    const int32_t start = m_data.GetSize();
    const int64_t size = start + bytes;
    Vtrl::CheckInternal(size <= MaxDataBytes);
    // Both buffers grow before either changes, so a failed allocation changes nothing.
    m_data.Grow(static_cast<int>(size));
    m_lineStarts.Add(start);
    Resize(size);
    return m_data.begin() + start;
}

void CRLEImageData::SetEnd(const void* end)
{
    const int64_t size = static_cast<int64_t>(reinterpret_cast<uintptr_t>(end)) -
                         static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_data.begin()));
    Resize(size);
}

namespace {
const Vtrl::CClassRegistration<CRLEImageData, IRLEImageData> g_registration(u"Image.RLEImageData");
}

} // namespace Image
