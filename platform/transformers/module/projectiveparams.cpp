// The parameters of the projective transformers: setters, archive forms and registrations.
#include "module/projectiveparams.h"

#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Transformers {

namespace {

bool IsAspectRatio(double ratio)
{
    return ratio == 0.0 || ratio >= 1.0;
}

bool IsPerspectiveFlags(int32_t flags)
{
    return (flags & ~int32_t{PRF_ReplicateBorder}) == 0;
}

void StoreColor(Vtrl::CArchive& archive, const Image::CColorDescription& c)
{
    archive << c.Blue << c.Green << c.Red << c.Darkness << c.IsLight << c.Rgb;
}

Image::CColorDescription LoadColor(Vtrl::CArchive& archive)
{
    Image::CColorDescription c;
    archive >> c.Blue >> c.Green >> c.Red >> c.Darkness >> c.IsLight >> c.Rgb;
    return c;
}

Vtrl::CPoint LoadPoint(Vtrl::CArchive& archive)
{
    int32_t x = 0;
    int32_t y = 0;
    archive >> x >> y;
    return Vtrl::CPoint(x, y);
}

} // namespace

void CProjectiveTransformationParams::SetOutputSize(Vtrl::CSize size)
{
    Vtrl::CheckInternal(size.cx >= 0 && size.cy >= 0);
    m_size = size;
}

void CProjectiveTransformationParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        for (const double m : m_matrix) {
            archive << m;
        }
        archive << m_size.cx << m_size.cy;
        StoreColor(archive, m_fill);
        return;
    }
    std::array<double, 9> matrix{};
    for (double& m : matrix) {
        archive >> m;
    }
    int32_t cx = 0;
    int32_t cy = 0;
    archive >> cx >> cy;
    if (cx < 0 || cy < 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    const Image::CColorDescription fill = LoadColor(archive);
    m_matrix = matrix;
    m_size = Vtrl::CSize(cx, cy);
    m_fill = fill;
}

void CPerspectiveRemovalParams::SetAspectRatio(double ratio)
{
    Vtrl::CheckInternal(IsAspectRatio(ratio));
    m_aspectRatio = ratio;
}

void CPerspectiveRemovalParams::SetFlags(int32_t flags)
{
    Vtrl::CheckInternal(IsPerspectiveFlags(flags));
    m_flags = flags;
}

void CPerspectiveRemovalParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        for (const Vtrl::CPoint& p : {m_topLeft, m_topRight, m_bottomLeft, m_bottomRight}) {
            archive << p.x << p.y;
        }
        StoreColor(archive, m_fill);
        archive << m_aspectRatio << m_flags;
        return;
    }
    const Vtrl::CPoint topLeft = LoadPoint(archive);
    const Vtrl::CPoint topRight = LoadPoint(archive);
    const Vtrl::CPoint bottomLeft = LoadPoint(archive);
    const Vtrl::CPoint bottomRight = LoadPoint(archive);
    const Image::CColorDescription fill = LoadColor(archive);
    double ratio = 0;
    int32_t flags = 0;
    archive >> ratio >> flags;
    if (!IsAspectRatio(ratio) || !IsPerspectiveFlags(flags)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_topLeft = topLeft;
    m_topRight = topRight;
    m_bottomLeft = bottomLeft;
    m_bottomRight = bottomRight;
    m_fill = fill;
    m_aspectRatio = ratio;
    m_flags = flags;
}

namespace {

const Vtrl::CClassRegistration<CProjectiveTransformationParams, Image::IProjectiveTransformationParams>
    g_projectiveParams(Image::ProjectiveTransformationParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CPerspectiveRemovalParams, Image::IPerspectiveRemovalParams>
    g_perspectiveParams(Image::PerspectiveRemovalParamsName, Vtrl::CF_Archive);

} // namespace

} // namespace Transformers
