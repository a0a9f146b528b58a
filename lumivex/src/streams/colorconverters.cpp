// The colour converters: set-up through the colour-management helper, conversion of one value.
#include "streams/colorconverters.h"

#include "Vtrl/errors.h"
#include "streams/colorformulas.h"
#include "streams/colormanagementhelper.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CDeviceCMYKToRGBConverter, IDeviceCMYKToRGBConverter>
    g_cmyk(u"Image.DeviceCMYKToRGBConverter");
const Vtrl::CClassRegistration<CCalGrayToGrayConverter, ICalGrayToGrayConverter>
    g_calGray(u"Image.CalGrayToGrayConverter");
const Vtrl::CClassRegistration<CCalRGBToRGBConverter, ICalRGBToRGBConverter> g_calRgb(u"Image.CalRGBToRGBConverter");
const Vtrl::CClassRegistration<CLabToRGBConverter, ILabToRGBConverter> g_lab(u"Image.LabToRGBConverter");
const Vtrl::CClassRegistration<CColorConverterFromOneComponentICCBasedColorSpace,
                               IColorConverterFromOneComponentICCBasedColorSpace>
    g_icc1(u"Image.ColorConverterFromOneComponentICCBasedColorSpace");
const Vtrl::CClassRegistration<CColorConverterFromThreeComponentsICCBasedColorSpace,
                               IColorConverterFromThreeComponentsICCBasedColorSpace>
    g_icc3(u"Image.ColorConverterFromThreeComponentsICCBasedColorSpace");
const Vtrl::CClassRegistration<CColorConverterFromFourComponentsICCBasedColorSpace,
                               IColorConverterFromFourComponentsICCBasedColorSpace>
    g_icc4(u"Image.ColorConverterFromFourComponentsICCBasedColorSpace");

// XYZ relative to `white` through a transform from the D50 XYZ profile, or by formula without one.
void XyzToBgr(ColorTransformHandle transform, const double white[3], double xyz[3], uint8_t bgr[3])
{
    if (transform != nullptr) {
        // Both branches adapt xyz in place, so callers pass a scratch array and must not read the
        // old values from it afterwards.
        AdaptWhitePoint(white, WhiteD50, xyz);
        transform->Apply(xyz, bgr, 1);
    } else {
        AdaptWhitePoint(white, WhiteD65, xyz);
        XyzToBgrBytes(xyz, bgr);
    }
}

} // namespace

CColorConverterState::~CColorConverterState()
{
    // A converter that holds no handles, such as one never set up, leaves without asking for the
    // helper.
    if (m_transform == nullptr && m_ownedInput == nullptr && m_output == nullptr) {
        return;
    }
    try {
        const Vtrl::CPtr<IColorManagementSystemHelper> helper = GetColorManagementSystemHelper();
        if (helper->IsLoaded()) {
            // The transform goes before the profiles it was made from. m_borrowedInput is left out
            // on purpose: it belongs to the caller of SetUp, and releasing it here would take it
            // away from its owner.
            helper->ReleaseColorTransform(m_transform);
            helper->ReleaseProfile(m_ownedInput);
            helper->ReleaseProfile(m_output);
        }
    } catch (const Vtrl::CException&) {
        // A destructor cannot report; the module's objects go with the process.
    }
}

Vtrl::CPtr<IColorManagementSystemHelper> CColorConverterState::BeginSetUp()
{
    Vtrl::CPtr<IColorManagementSystemHelper> helper = GetColorManagementSystemHelper();
    Vtrl::CheckInternal(helper->IsLoaded());
    // SetUp works once per object. A second run would overwrite the handles of the first, and the
    // destructor could then no longer release them.
    Vtrl::CheckInternal(!m_setUp && m_transform == nullptr && m_ownedInput == nullptr && m_output == nullptr);
    return helper;
}

void CColorConverterState::MakeTransform(IColorManagementSystemHelper& helper, int32_t inputFormat,
                                         int32_t outputFormat)
{
    // An owned profile wins over a borrowed one. If either side is null, m_transform stays null,
    // and that is what sends Convert to its formula.
    ColorProfileHandle input = m_ownedInput != nullptr ? m_ownedInput : m_borrowedInput;
    if (input != nullptr && m_output != nullptr) {
        m_transform = helper.CreateColorTransform(input, inputFormat, m_output, outputFormat);
    }
}

void CColorConverterState::CheckSetUp() const
{
    Vtrl::CheckInternal(m_setUp);
}

// --- DeviceCMYK ------------------------------------------------------------------------------------

void CDeviceCMYKToRGBConverter::SetUp()
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = BeginSetUp();
    // The flag says that SetUp ran, not that a transform exists; Convert tests m_transform
    // separately.
    m_setUp = true;
    m_ownedInput = helper->OpenDefaultCmykProfile();
    m_output = helper->CreateRgbProfile();
    MakeTransform(*helper, CFC_InputFourDoubles, CFC_OutputRgbBytes);
}

uint8_t* CDeviceCMYKToRGBConverter::Convert(uint8_t* output, double c, double m, double y, double k)
{
    CheckSetUp();
    if (m_transform != nullptr) {
        // CFC_InputFourDoubles is fed percentages here, so an ink of 0.25 goes in as 25. Only
        // non-finite values are replaced on this path; the formula path below also clamps to 0..1
        // in UnitToByte.
        const double percent[4] = {FiniteOrZero(c) * 100, FiniteOrZero(m) * 100, FiniteOrZero(y) * 100,
                                   FiniteOrZero(k) * 100};
        // SetUp asked for CFC_OutputRgbBytes, unlike the other converters, so the bytes arrive red
        // first and are reversed into the output. The format there and the swap here must change
        // together.
        uint8_t rgb[3];
        m_transform->Apply(percent, rgb, 1);
        output[0] = rgb[2];
        output[1] = rgb[1];
        output[2] = rgb[0];
    } else {
        // Example: c = 0, m = 1, y = 1, k = 0 becomes 0, 255, 255, 0 and gives blue 0, green 0,
        // red 255.
        CmykBytesToBgr(UnitToByte(c), UnitToByte(m), UnitToByte(y), UnitToByte(k), output);
    }
    return output;
}

// --- CalGray ---------------------------------------------------------------------------------------

void CCalGrayToGrayConverter::SetUp(const double whitePoint[3], double gamma)
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = BeginSetUp();
    m_setUp = true;
    // The white point is copied because every Convert needs it again, both to scale the gray and
    // to adapt from it.
    for (int i = 0; i < 3; ++i) {
        m_white[i] = whitePoint[i];
    }
    m_gamma = gamma;
    m_ownedInput = helper->CreateXyzProfile();
    m_output = helper->CreateRgbProfile();
    MakeTransform(*helper, CFC_InputXyzDoubles, CFC_OutputBgrBytes);
}

uint8_t* CCalGrayToGrayConverter::Convert(uint8_t* output, double a)
{
    CheckSetUp();
    // std::pow gives NaN for a negative value under a fractional gamma; that counts as 0, so XYZ
    // becomes 0 as well.
    const double g = FiniteOrZero(std::pow(a, m_gamma));
    // The gray is a scaled white point: a = 0.5 with gamma 2 gives g = 0.25, a quarter of each
    // white component, which keeps the colour neutral.
    double xyz[3] = {FiniteOrZero(m_white[0] * g), FiniteOrZero(m_white[1] * g), FiniteOrZero(m_white[2] * g)};
    uint8_t bgr[3];
    XyzToBgr(m_transform, m_white, xyz, bgr);
    // One byte is written although the conversion passes through three. A white pixel (255, 255,
    // 255) gives darkness 0, a black one 255.
    output[0] = DarknessOfBgr(bgr);
    return output;
}

// --- CalRGB ----------------------------------------------------------------------------------------

void CCalRGBToRGBConverter::SetUp(double gammaRed, double gammaGreen, double gammaBlue, const double matrix[9],
                                  const double whitePoint[3])
{
    // No module is needed: the conversion is a formula.
    m_gamma[0] = gammaRed;
    m_gamma[1] = gammaGreen;
    m_gamma[2] = gammaBlue;
    for (int i = 0; i < 9; ++i) {
        m_matrix[i] = matrix[i];
    }
    for (int i = 0; i < 3; ++i) {
        m_white[i] = whitePoint[i];
    }
    // BeginSetUp is not involved here, so a repeated SetUp simply replaces the parameters.
    m_setUp = true;
}

uint8_t* CCalRGBToRGBConverter::Convert(uint8_t* output, double a, double b, double c)
{
    Vtrl::CheckInternal(m_setUp);
    double xyz[3];
    CalRgbToXyz(m_gamma, m_matrix, m_white, a, b, c, xyz);
    XyzToBgrBytes(xyz, output);
    return output;
}

// --- Lab -------------------------------------------------------------------------------------------

void CLabToRGBConverter::SetUp(const double whitePoint[3])
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = BeginSetUp();
    m_setUp = true;
    for (int i = 0; i < 3; ++i) {
        m_white[i] = whitePoint[i];
    }
    m_ownedInput = helper->CreateXyzProfile();
    m_output = helper->CreateRgbProfile();
    MakeTransform(*helper, CFC_InputXyzDoubles, CFC_OutputBgrBytes);
}

uint8_t* CLabToRGBConverter::Convert(uint8_t* output, double l, double a, double b)
{
    CheckSetUp();
    double xyz[3];
    // Each coordinate is cleaned on its own, so a NaN in a or b reads as the neutral 0 instead of
    // turning X or Z into 0 inside LabToXyz.
    LabToXyz(FiniteOrZero(l), FiniteOrZero(a), FiniteOrZero(b), m_white, xyz);
    XyzToBgr(m_transform, m_white, xyz, output);
    return output;
}

// --- ICCBased --------------------------------------------------------------------------------------

namespace {

// Sets up an ICC-based converter: the caller's profile, or the fallback when it gives no usable
// transform. Returns whether the caller's profile is used.
template <class Open>
bool SetUpIccBased(IColorManagementSystemHelper& helper, ColorProfileHandle caller, int32_t inputFormat,
                   ColorProfileHandle& borrowed, ColorProfileHandle& owned, ColorProfileHandle& output,
                   ColorTransformHandle& transform, Open openFallback)
{
    // borrowed, owned, output and transform refer to the converter's own members. Each handle is
    // therefore stored as soon as it exists, and the destructor can release it even if a later
    // helper call throws.
    borrowed = caller;
    output = helper.CreateRgbProfile();
    if (caller != nullptr && output != nullptr) {
        transform = helper.CreateColorTransform(caller, inputFormat, output, CFC_OutputBgrBytes);
    }
    // A handle alone does not prove that the caller's profile fits; the transform must also report
    // itself valid.
    if (transform != nullptr && transform->IsValid()) {
        return true;
    }
    // The rejected transform is released before its handle is overwritten. The caller's profile is
    // only forgotten, not released, and the output profile is kept for the second attempt.
    helper.ReleaseColorTransform(transform);
    transform = nullptr;
    borrowed = nullptr;
    owned = openFallback();
    if (owned != nullptr && output != nullptr) {
        transform = helper.CreateColorTransform(owned, inputFormat, output, CFC_OutputBgrBytes);
    }
    // False means that the caller's profile was not used, whether or not the fallback produced a
    // transform.
    return false;
}

} // namespace

bool CColorConverterFromOneComponentICCBasedColorSpace::SetUp(ColorProfileHandle inputProfile)
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = BeginSetUp();
    m_setUp = true;
    return SetUpIccBased(*helper, inputProfile, CFC_InputOneDouble, m_borrowedInput, m_ownedInput, m_output,
                         m_transform, [&] { return helper->CreateGrayProfile(); });
}

uint8_t* CColorConverterFromOneComponentICCBasedColorSpace::Convert(uint8_t* output, double value)
{
    CheckSetUp();
    uint8_t bgr[3];
    if (m_transform != nullptr) {
        const double v = FiniteOrZero(value);
        m_transform->Apply(&v, bgr, 1);
    } else {
        // Example: 0.5 becomes 128 in all three channels, and DarknessOfBgr then gives 255 - 128 =
        // 127.
        bgr[0] = bgr[1] = bgr[2] = static_cast<uint8_t>(UnitToByte(value));
    }
    output[0] = DarknessOfBgr(bgr);
    return output;
}

bool CColorConverterFromThreeComponentsICCBasedColorSpace::SetUp(ColorProfileHandle inputProfile)
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = BeginSetUp();
    m_setUp = true;
    // In the fallback, input and output are two separate RGB profiles, each with its own handle,
    // so the destructor releases each of them once.
    return SetUpIccBased(*helper, inputProfile, CFC_InputThreeDoubles, m_borrowedInput, m_ownedInput, m_output,
                         m_transform, [&] { return helper->CreateRgbProfile(); });
}

uint8_t* CColorConverterFromThreeComponentsICCBasedColorSpace::Convert(uint8_t* output, const double values[3])
{
    CheckSetUp();
    if (m_transform != nullptr) {
        const double v[3] = {FiniteOrZero(values[0]), FiniteOrZero(values[1]), FiniteOrZero(values[2])};
        m_transform->Apply(v, output, 1);
    } else {
        // The values come red first and the output is blue first: (1, 0, 0) is written as 0, 0,
        // 255.
        output[0] = static_cast<uint8_t>(UnitToByte(values[2]));
        output[1] = static_cast<uint8_t>(UnitToByte(values[1]));
        output[2] = static_cast<uint8_t>(UnitToByte(values[0]));
    }
    return output;
}

bool CColorConverterFromFourComponentsICCBasedColorSpace::SetUp(ColorProfileHandle inputProfile)
{
    const Vtrl::CPtr<IColorManagementSystemHelper> helper = BeginSetUp();
    m_setUp = true;
    return SetUpIccBased(*helper, inputProfile, CFC_InputFourDoubles, m_borrowedInput, m_ownedInput, m_output,
                         m_transform, [&] { return helper->OpenDefaultCmykProfile(); });
}

uint8_t* CColorConverterFromFourComponentsICCBasedColorSpace::Convert(uint8_t* output, const double values[4])
{
    CheckSetUp();
    if (m_transform != nullptr) {
        // The same percent scaling as in CDeviceCMYKToRGBConverter, since the input format is the
        // same. This transform already writes blue first, so it can fill the output directly.
        const double percent[4] = {FiniteOrZero(values[0]) * 100, FiniteOrZero(values[1]) * 100,
                                   FiniteOrZero(values[2]) * 100, FiniteOrZero(values[3]) * 100};
        m_transform->Apply(percent, output, 1);
    } else {
        CmykBytesToBgr(UnitToByte(values[0]), UnitToByte(values[1]), UnitToByte(values[2]), UnitToByte(values[3]),
                       output);
    }
    return output;
}

} // namespace Image
