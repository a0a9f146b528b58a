// The stretch parameters "Image.StretchParams" and their archive form.
#include "transforms/stretch/stretchparams.h"

#include <cmath>

#include "Vtrl/errors.h"
#include "Vtrl/object.h"

namespace Image {

namespace {

// Carries the values of one stretch to and from an archive. One routine serves both directions,
// and each direction refuses a mode or scale outside the accepted range. The setters accept any
// value, so a bad one comes to light only when the object is stored or used.
const Vtrl::CClassRegistration<CStretchParams, IStretchParams> g_registration(StretchParamsName, Vtrl::CF_Archive);

bool IsStretchMode(int32_t mode)
{
    // The cast turns a negative mode into a huge unsigned number, so one comparison covers both
    // ends: -1 becomes 4294967295 and is refused.
    return static_cast<uint32_t>(mode) <= SM_NearestNeighbour;
}

bool IsScale(double scale)
{
    return std::isfinite(scale) && scale > 0;
}

} // namespace

void CStretchParams::GetTargetImageSize(Vtrl::CSize& size, int32_t& xResolutionDpi, int32_t& yResolutionDpi) const
{
    size = m_targetSize;
    xResolutionDpi = m_xResolutionDpi;
    yResolutionDpi = m_yResolutionDpi;
}

void CStretchParams::SetTargetImageSize(Vtrl::CSize size, int32_t xResolutionDpi, int32_t yResolutionDpi)
{
    m_targetSize = size;
    m_xResolutionDpi = xResolutionDpi;
    m_yResolutionDpi = yResolutionDpi;
}

bool CStretchParams::HasTargetImageSize() const
{
    // One side other than -1 is enough, but both resolutions must be set: 800 x 600 with a
    // resolution of -1 leaves the scale in force.
    const bool sized = m_targetSize.cx != -1 || m_targetSize.cy != -1;
    return sized && m_xResolutionDpi != -1 && m_yResolutionDpi != -1;
}

void CStretchParams::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Vtrl::CheckInternal(IsStretchMode(m_mode));
        Vtrl::CheckInternal(IsScale(m_scale));
        // The version goes first because the reader decides from it which trailing fields exist.
        archive.SerializeVersion(CurrentVersion);
        archive << m_targetSize.cx << m_targetSize.cy << m_xResolutionDpi << m_yResolutionDpi;
        archive.WriteSmallValue(m_mode);
        archive << m_archiveFlag << m_scale;
        return;
    }
    const int version = archive.SerializeVersion(CurrentVersion);
    Vtrl::CSize size;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    archive >> size.cx >> size.cy >> xResolution >> yResolution;
    const int32_t mode = archive.ReadSmallValue();
    if (!IsStretchMode(mode)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    // Starts from the present flag, so a version 0 archive leaves it unchanged.
    bool flag = m_archiveFlag;
    if (version >= 1) {
        archive >> flag;
    }
    double scale = m_scale;
    if (version >= 2) {
        archive >> scale;
        if (!IsScale(scale)) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    m_targetSize = size;
    m_xResolutionDpi = xResolution;
    m_yResolutionDpi = yResolution;
    m_mode = mode;
    m_archiveFlag = flag;
    m_scale = scale;
}

} // namespace Image
