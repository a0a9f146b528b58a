// The rotation parameters "Image.RotationParams".
#include "transforms/rotator/rotationparams.h"

#include "Image/imagepixels.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CImageRotationParams, IImageRotationParams> g_registration(RotationParamsName,
                                                                                          Vtrl::CF_Archive);

} // namespace

CColorDescription ColorFromPackedWord(int32_t word)
{
    const uint32_t bits = static_cast<uint32_t>(word);
    CColorDescription color;
    color.Red = static_cast<uint8_t>(bits & 0xFF);
    color.Green = static_cast<uint8_t>((bits >> 8) & 0xFF);
    color.Blue = static_cast<uint8_t>((bits >> 16) & 0xFF);
    color.Darkness = ColorToGray(color.Blue, color.Green, color.Red);
    color.IsLight = color.Darkness < 127 ? 1 : 0;
    color.Rgb = word;
    return color;
}

void CImageRotationParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_angle << m_background.Rgb << m_preserveBackground << m_plainBorder << m_rotateBWThroughGray;
        return;
    }
    Vtrl::rational angle;
    int32_t word = 0;
    bool preserve = false;
    bool plain = false;
    bool throughGray = false;
    archive >> angle >> word;
    Vtrl::ReadBool(archive, preserve);
    Vtrl::ReadBool(archive, plain);
    Vtrl::ReadBool(archive, throughGray);
    m_angle = angle;
    m_background = ColorFromPackedWord(word);
    m_preserveBackground = preserve;
    m_plainBorder = plain;
    m_rotateBWThroughGray = throughGray;
}

} // namespace Image
