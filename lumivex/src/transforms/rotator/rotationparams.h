// Image::CImageRotationParams ("Image.RotationParams"): the parameters of the rotational
// transformer (Image/rotationparams.h).
//
// Archive, version 0: the angle as held (numerator and denominator, int32 each), the background
// colour in the archive form of colour records (Image/colordescription.h: its packed word
// 0x00BBGGRR, int32, red in the low byte), then the three flags as one
// byte each: preserve background, plain border, rotate black-and-white through gray. Loading
// rebuilds the whole colour record from the word (the bytes, the darkness and the light flag) and
// keeps the word; a flag byte above 1 is ERR_BAD_ARCHIVE. Nothing changes when loading fails.
#pragma once

#include "Image/colordescription.h"
#include "Image/rotationparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/rational.h"

namespace Image {

class CImageRotationParams final : public IImageRotationParams {
public:
    Vtrl::rational GetAngle() const override { return m_angle; }
    void SetAngle(const Vtrl::rational& angleDegrees) override { m_angle = angleDegrees; }
    CColorDescription GetBackgroundColor() const override { return m_background; }
    void SetBackgroundColor(const CColorDescription& color) override { m_background = color; }
    bool GetPreserveBackground() const override { return m_preserveBackground; }
    void SetPreserveBackground(bool preserve) override { m_preserveBackground = preserve; }
    bool GetPlainBorder() const override { return m_plainBorder; }
    void SetPlainBorder(bool plain) override { m_plainBorder = plain; }
    bool GetRotateBWThroughGray() const override { return m_rotateBWThroughGray; }
    void SetRotateBWThroughGray(bool throughGray) override { m_rotateBWThroughGray = throughGray; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::rational m_angle;
    // White by default.
    CColorDescription m_background = WhiteColorDescription;
    bool m_preserveBackground = false;
    bool m_plainBorder = false;
    bool m_rotateBWThroughGray = false;
};

} // namespace Image
