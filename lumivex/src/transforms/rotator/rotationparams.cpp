// The rotation parameters "Image.RotationParams".
#include "transforms/rotator/rotationparams.h"

namespace Image {

namespace {

// Registers the rotation parameters as an archivable class and stores or loads them in one fixed
// field order, which both branches of Serialize must share.
const Vtrl::CClassRegistration<CImageRotationParams, IImageRotationParams> g_registration(RotationParamsName,
                                                                                          Vtrl::CF_Archive);

} // namespace

void CImageRotationParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_angle;
        WriteColorDescription(archive, m_background);
        archive << m_preserveBackground << m_plainBorder << m_rotateBWThroughGray;
        return;
    }
    // Everything is read into locals first and the members are assigned after the last read, so an
    // archive that raises halfway cannot leave a mix of old and new values.
    Vtrl::rational angle;
    bool preserve = false;
    bool plain = false;
    bool throughGray = false;
    archive >> angle;
    const CColorDescription background = ReadColorDescription(archive);
    Vtrl::ReadBool(archive, preserve);
    Vtrl::ReadBool(archive, plain);
    Vtrl::ReadBool(archive, throughGray);
    m_angle = angle;
    m_background = background;
    m_preserveBackground = preserve;
    m_plainBorder = plain;
    m_rotateBWThroughGray = throughGray;
}

} // namespace Image
