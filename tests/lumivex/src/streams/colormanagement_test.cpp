// Colour management with the module beside the program: the helper, the module against LittleCMS
// called directly, the built-in CMYK profile, and the converters.
#ifdef LUMIVEX_HAS_COLOR_MODULE

#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Image/colorconverters.h"
#include "Image/colormanagement.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "cmykprofilemodel.h"
#include "internalerror.h"
#include "startup/module.h"
#include "streams/colorformulas.h"
#include "streams/colormanagementhelper.h"
#include "streams/defaultcmykprofile.h"

namespace {

using namespace Image;
using Vtrl::CPtr;

// Modules are initialised once, before the first test runs, because the helper and the object
// factory used below rely on them.
class CModulesStarted : public ::testing::Environment {
public:
    void SetUp() override { Vtrl::InitializeModules(); }
};
// Registration happens during static initialisation, before the tests are run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may.
const auto* const g_started = ::testing::AddGlobalTestEnvironment(new CModulesStarted);

CPtr<IColorManagementSystemHelper> Helper()
{
    return GetColorManagementSystemHelper();
}

// Reads the English description of a profile. The handle goes straight to LittleCMS, so the
// handles the module gives out must be LittleCMS profile handles. The zeroed buffer makes the
// result an empty string when there is no text, and longer texts are cut to 255 characters.
std::string Description(ColorProfileHandle profile)
{
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof(text));
    return text;
}

// A temporary folder removed with the object.
struct CTempFolder {
    std::filesystem::path path;
    CTempFolder()
    {
        // The process id keeps test programs that run at the same time apart, and the object's
        // address does the same for folders alive together in one process.
        path = std::filesystem::temp_directory_path() /
               ("lumivex-cms-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(path);
    }
    // Declare the folder before a helper that works from it: locals are destroyed in reverse
    // order, so the helper goes first and its files are still there until then.
    ~CTempFolder() { std::filesystem::remove_all(path); }
    Vtrl::CUnicodeString Text() const { return Vtrl::CUnicodeString::FromUtf8(path.string()); }
};

std::filesystem::path ModuleFolder()
{
    return std::filesystem::path(GetModuleDirectory().ToUtf8());
}

TEST(ColorManagementHelper, OneLoadedObjectForEveryThread)
{
    std::vector<IColorManagementSystemHelper*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The vector has its final size before the threads start and each thread writes its own
        // element, so no lock is needed. The index is captured by value because the loop goes on
        // changing it.
        threads.emplace_back([&, i] { seen[i] = Helper().Get(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // The stored pointers are only compared by address; one distinct value means that the eight
    // threads got the same object.
    EXPECT_EQ(std::set<IColorManagementSystemHelper*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_TRUE(Helper()->IsLoaded());
}

TEST(ColorManagementHelper, ModuleRefusedUnlessItNamesItself)
{
    // Another library under the module's name is not run.
    CTempFolder folder;
    // The file copied is a real library that can be loaded, so the refusal has to come from the
    // check of its identity and not from a failed load.
    std::filesystem::copy_file(ModuleFolder() / "lumivex-format-bmp.so", folder.path / "lumivex-colormanagement.so");
    CColorManagementSystemHelper impostor(folder.Text());
    EXPECT_FALSE(impostor.IsLoaded());
    // Without its module the helper can be constructed and asked IsLoaded, but a call that needs
    // the module raises an error instead of returning null.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { impostor.CreateRgbProfile(); }));
    CTempFolder empty;
    EXPECT_FALSE(CColorManagementSystemHelper(empty.Text()).IsLoaded());
}

TEST(ColorManagementHelper, DefaultCmykProfileFileWinsOverTheBuiltInOne)
{
    CTempFolder folder;
    // The folder starts with the library alone, so the first profile opened below has to be the
    // built-in one.
    std::filesystem::copy_file(ModuleFolder() / "lumivex-colormanagement.so",
                               folder.path / "lumivex-colormanagement.so");
    CColorManagementSystemHelper helper(folder.Text());
    ASSERT_TRUE(helper.IsLoaded());

    ColorProfileHandle builtIn = helper.OpenDefaultCmykProfile();
    ASSERT_NE(builtIn, nullptr);
    const std::string builtInText = Description(builtIn);
    EXPECT_NE(builtInText.find("lumivex"), std::string::npos);

    // A distinguishable profile under the file name: the built-in one with another description.
    cmsHPROFILE edited = cmsOpenProfileFromMem(DefaultCmykProfileBytes(), DefaultCmykProfileSize());
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "file beside the library");
    cmsWriteTag(edited, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    ASSERT_TRUE(cmsSaveProfileToFile(edited, (folder.path / "USWebCoatedSWOP.icc").c_str()));
    cmsCloseProfile(edited);
    // The same helper that has already returned the built-in profile now returns the file, so the
    // file is looked for at each call and not just once at loading.
    ColorProfileHandle fromFile = helper.OpenDefaultCmykProfile();
    EXPECT_EQ(Description(fromFile), "file beside the library");

    // A damaged file: the built-in profile, silently.
    std::ofstream(folder.path / "USWebCoatedSWOP.icc", std::ios::binary | std::ios::trunc) << "not a profile";
    ColorProfileHandle fallback = helper.OpenDefaultCmykProfile();
    EXPECT_EQ(Description(fallback), builtInText);
    // The three handles came from this helper and go back through it while it still exists.
    for (ColorProfileHandle p : {builtIn, fromFile, fallback}) {
        helper.ReleaseProfile(p);
    }
}

TEST(ColorManagementModule, TransformsEqualLittleCmsCalledDirectly)
{
    const CPtr<IColorManagementSystemHelper> helper = Helper();
    ColorProfileHandle rgb = helper->CreateRgbProfile();
    ColorProfileHandle xyz = helper->CreateXyzProfile();
    ColorProfileHandle gray = helper->CreateGrayProfile();
    ColorProfileHandle cmyk = helper->OpenDefaultCmykProfile();
    // The Lab profile is created by LittleCMS directly, so it is closed directly at the end and is
    // missing from the list of profiles the helper releases.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    ASSERT_TRUE(rgb && xyz && gray && cmyk && lab);
    EXPECT_EQ(cmsGetColorSpace(rgb), cmsSigRgbData);
    EXPECT_EQ(cmsGetColorSpace(xyz), cmsSigXYZData);
    EXPECT_EQ(cmsGetColorSpace(gray), cmsSigGrayData);

    // code is the helper's number for an input format and format the LittleCMS layout it must
    // stand for. scale is the upper end of the random components: 100 for Lab and CMYK, 1 for gray
    // and RGB.
    struct CCase {
        ColorProfileHandle input;
        int32_t code;
        cmsUInt32Number format;
        int channels;
        bool isFloat;
        double scale;
    };
    // Codes 3 to 5 take floats and 7 to 9 doubles, with one, three and four channels. Codes 4 and
    // 8 serve both RGB and Lab, so the code alone does not settle the layout: the colour space of
    // the input profile has to be taken into account. Code 10 is for XYZ doubles.
    const CCase cases[] = {
        {gray, 3, TYPE_GRAY_FLT, 1, true, 1},    {rgb, 4, TYPE_RGB_FLT, 3, true, 1},
        {lab, 4, TYPE_Lab_FLT, 3, true, 100},    {cmyk, 5, TYPE_CMYK_FLT, 4, true, 100},
        {gray, 7, TYPE_GRAY_DBL, 1, false, 1},   {rgb, 8, TYPE_RGB_DBL, 3, false, 1},
        {lab, 8, TYPE_Lab_DBL, 3, false, 100},   {cmyk, 9, TYPE_CMYK_DBL, 4, false, 100},
        {xyz, 10, TYPE_XYZ_DBL, 3, false, 0.95},
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const CCase& c : cases) {
        // Output code 0 writes red first and 1 writes blue first.
        for (int32_t outCode : {0, 1}) {
            ColorTransformHandle ours = helper->CreateColorTransform(c.input, c.code, rgb, outCode);
            ASSERT_NE(ours, nullptr) << "code " << c.code;
            EXPECT_TRUE(ours->IsValid());
            // Only the two CMYK codes want components in 0..100; a caller has to ask this before
            // filling its buffer.
            EXPECT_EQ(ours->NeedsPercentages(), c.code == 5 || c.code == 9);
            // The direct transform uses the perceptual intent and no flags. The module has to
            // choose the same, or the bytes below would not be equal.
            cmsHTRANSFORM direct = cmsCreateTransform(c.input, c.format, rgb, outCode == 0 ? TYPE_RGB_8 : TYPE_BGR_8,
                                                      INTENT_PERCEPTUAL, 0);
            ASSERT_NE(direct, nullptr);
            constexpr int Pixels = 500;
            std::vector<double> doubles(Pixels * c.channels);
            for (double& v : doubles) {
                v = unit(random) * c.scale;
            }
            // The floats are the same random values narrowed, and the two sides read one and the
            // same buffer, so rounding to float cannot cause a difference.
            std::vector<float> floats(doubles.begin(), doubles.end());
            const void* input = c.isFloat ? static_cast<const void*>(floats.data()) : doubles.data();
            std::vector<uint8_t> a(Pixels * 3), b(Pixels * 3);
            ours->Apply(input, a.data(), Pixels);
            cmsDoTransform(direct, input, b.data(), Pixels);
            EXPECT_EQ(a, b) << "code " << c.code << " out " << outCode;
            cmsDeleteTransform(direct);
            // Each transform goes back to the side that made it: the direct one to LittleCMS, the
            // other to the helper.
            helper->ReleaseColorTransform(ours);
        }
    }
    // Codes that do not fit the profile, and unknown codes, make no transform.
    EXPECT_EQ(helper->CreateColorTransform(cmyk, 8, rgb, 1), nullptr);
    EXPECT_EQ(helper->CreateColorTransform(rgb, 9, rgb, 1), nullptr);
    EXPECT_EQ(helper->CreateColorTransform(rgb, 10, rgb, 1), nullptr);
    EXPECT_EQ(helper->CreateColorTransform(rgb, 8, rgb, 5), nullptr);
    EXPECT_EQ(helper->CreateColorTransform(rgb, 8, cmyk, 1), nullptr);
    EXPECT_EQ(helper->CreateColorTransform(nullptr, 8, rgb, 1), nullptr);
    // Embedded profiles: damaged bytes and sizes above the cap are refused unread.
    const uint8_t junk[64] = {1, 2, 3};
    EXPECT_EQ(helper->OpenEmbeddedProfile(junk, sizeof(junk)), nullptr);
    // The buffer holds 64 bytes while the size claims far more, so the size has to be rejected
    // before any byte is read, or the read would run past the array.
    EXPECT_EQ(helper->OpenEmbeddedProfile(junk, MaxColorProfileBytes + 1), nullptr);
    EXPECT_EQ(helper->OpenEmbeddedProfile(nullptr, 10), nullptr);
    for (ColorProfileHandle p : {rgb, xyz, gray, cmyk}) {
        helper->ReleaseProfile(p);
    }
    cmsCloseProfile(lab);
}

TEST(DefaultCmykProfile, IsTheGeneratorsOutputWithTheStatedHeader)
{
    const std::vector<uint8_t> generated = ColorManagement::BuildDefaultCmykProfile();
    // This has to be an ASSERT: memcmp reads generated.size() bytes from both sides, which is
    // valid only if the sizes agree.
    ASSERT_EQ(generated.size(), DefaultCmykProfileSize());
    EXPECT_EQ(std::memcmp(generated.data(), DefaultCmykProfileBytes(), generated.size()), 0)
        << "rerun lumivex-make-cmyk-profile into lumivex/src/streams/defaultcmykprofile.icc";
    const uint8_t* h = DefaultCmykProfileBytes();
    // ICC numbers are stored with the high byte first. Bytes 00 00 F6 D6 give 0x0000F6D6, which as
    // a fixed-point number with 16 fraction bits is 63190 / 65536 = 0.9642. The top bytes are
    // widened to uint32_t because shifting an int by 24 could reach its sign bit.
    auto be32 = [&](int at) { return uint32_t{h[at]} << 24 | uint32_t{h[at + 1]} << 16 | h[at + 2] << 8 | h[at + 3]; };
    EXPECT_EQ(be32(0), DefaultCmykProfileSize());
    // Bytes 8 and 9 hold the profile version: major 2, then minor 1 in the high half of the second
    // byte.
    EXPECT_EQ(h[8], 2);
    EXPECT_EQ(h[9], 0x10);
    EXPECT_EQ(be32(12), 0x70727472u) << "prtr";
    EXPECT_EQ(be32(16), 0x434D594Bu) << "CMYK";
    EXPECT_EQ(be32(20), 0x4C616220u) << "Lab ";
    // The header date is constant. If the generator stamped the current time, the comparison of
    // bytes above would fail on the next run.
    EXPECT_EQ((h[24] << 8 | h[25]), 2004);
    EXPECT_EQ(h[27], 6);
    EXPECT_EQ(h[29], 21);
    EXPECT_EQ(be32(64), 0u) << "perceptual";
    EXPECT_EQ(be32(68), 0x0000F6D6u) << "D50 X";
    EXPECT_EQ(be32(128), 10u) << "tags";
    std::set<uint32_t> tags;
    for (uint32_t i = 0; i < 10; ++i) {
        // The tag table follows the 128-byte header and its 4-byte count. Entries take 12 bytes
        // and begin with the signature, so the last of the ten is read at 132 + 12 * 9 = 240. The
        // set drops duplicates, so matching ten expected signatures also proves that no tag is
        // listed twice.
        tags.insert(be32(132 + 12 * static_cast<int>(i)));
    }
    const std::set<uint32_t> expected = {cmsSigProfileDescriptionTag,
                                         cmsSigCopyrightTag,
                                         cmsSigMediaWhitePointTag,
                                         cmsSigAToB0Tag,
                                         cmsSigAToB1Tag,
                                         cmsSigAToB2Tag,
                                         cmsSigBToA0Tag,
                                         cmsSigBToA1Tag,
                                         cmsSigBToA2Tag,
                                         cmsSigGamutTag};
    EXPECT_EQ(tags, expected);
}

// Converts one colour with inks in 0..1, not percentages, and returns its bytes as blue, green,
// red. The converter must have been set up, otherwise Convert raises an error.
std::vector<uint8_t> CmykToBgr(IDeviceCMYKToRGBConverter& converter, double c, double m, double y, double k)
{
    std::vector<uint8_t> out(3);
    converter.Convert(out.data(), c, m, y, k);
    return out;
}

TEST(DefaultCmykProfile, PrintsLikeCoatedStock)
{
    const CPtr<IDeviceCMYKToRGBConverter> converter =
        Vtrl::CreateObject<IDeviceCMYKToRGBConverter>(u"Image.DeviceCMYKToRGBConverter");
    converter->SetUp();
    EXPECT_EQ(CmykToBgr(*converter, 0, 0, 0, 0), (std::vector<uint8_t>{255, 255, 255}));
    for (uint8_t v : CmykToBgr(*converter, 0, 0, 0, 1)) {
        EXPECT_LT(v, 40);
    }
    const std::vector<uint8_t> cyan = CmykToBgr(*converter, 1, 0, 0, 0);
    // Cyan ink absorbs red light, so index 2, red, is low while index 0, blue, stays high.
    EXPECT_LT(cyan[2], 100);
    EXPECT_GT(cyan[0], 150);
    // Starting below the smallest possible darkness lets the first step pass even with a darkness
    // of 0.
    int previous = -1;
    for (int k = 0; k <= 20; ++k) {
        // Black grows in steps of 0.05 over a light tint, and each step has to be strictly darker
        // than the one before; two equal neighbours fail.
        const std::vector<uint8_t> bgr = CmykToBgr(*converter, 0.2, 0.1, 0.1, k / 20.0);
        const int darkness = DarknessOfBgr(bgr.data());
        EXPECT_GT(darkness, previous) << "k " << k;
        previous = darkness;
    }
    // The model's separation prints back close to the colour asked for.
    std::mt19937 random(4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        // The inks stay below 0.7 and black below 0.5, which keeps the samples away from the
        // darkest mixtures.
        const double cmyk[4] = {unit(random) * 0.7, unit(random) * 0.7, unit(random) * 0.7, unit(random) * 0.5};
        double lab[3], back[4], again[3];
        ColorManagement::ModelCmykToLab(cmyk, lab);
        // Different ink mixtures can print the same colour, so the separation need not return the
        // original inks. It is judged by printing it again and comparing the Lab values.
        ColorManagement::ModelLabToCmyk(lab, back);
        ColorManagement::ModelCmykToLab(back, again);
        EXPECT_NEAR(again[0], lab[0], 0.5);
        EXPECT_NEAR(again[1], lab[1], 0.5);
        EXPECT_NEAR(again[2], lab[2], 0.5);
    }
}

TEST(ColorConverters, DeviceCmykIsOneTransformCallOfThePercentages)
{
    const CPtr<IDeviceCMYKToRGBConverter> converter =
        Vtrl::CreateObject<IDeviceCMYKToRGBConverter>(u"Image.DeviceCMYKToRGBConverter");
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CmykToBgr(*converter, 0, 0, 0, 0); })) << "before SetUp";
    converter->SetUp();
    // This converter accepts a single SetUp, unlike the CalRGB converter further down, which may
    // be set up again.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { converter->SetUp(); })) << "second SetUp";
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(DefaultCmykProfileBytes(), DefaultCmykProfileSize());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM direct = cmsCreateTransform(cmyk, TYPE_CMYK_DBL, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 300; ++i) {
        const double v[4] = {unit(random), unit(random), unit(random), unit(random)};
        // LittleCMS takes CMYK doubles as percentages, while the converter takes 0..1 and has to
        // do the same multiplication itself to match exactly.
        const double percent[4] = {v[0] * 100, v[1] * 100, v[2] * 100, v[3] * 100};
        uint8_t rgb[3];
        cmsDoTransform(direct, percent, rgb, 1);
        // The direct transform writes red first and the converter blue first, so the expected
        // bytes are reversed.
        EXPECT_EQ(CmykToBgr(*converter, v[0], v[1], v[2], v[3]), (std::vector<uint8_t>{rgb[2], rgb[1], rgb[0]}));
    }
    cmsDeleteTransform(direct);
    cmsCloseProfile(cmyk);
    cmsCloseProfile(srgb);
}

TEST(ColorConverters, CalibratedAndLabWhitesComeOutWhite)
{
    const double d65[3] = {0.9505, 1.0, 1.089};
    const CPtr<ILabToRGBConverter> lab = Vtrl::CreateObject<ILabToRGBConverter>(u"Image.LabToRGBConverter");
    lab->SetUp(d65);
    uint8_t bgr[3];
    lab->Convert(bgr, 100, 0, 0);
    EXPECT_EQ(bgr[0], 255);
    EXPECT_EQ(bgr[1], 255);
    EXPECT_EQ(bgr[2], 255);
    lab->Convert(bgr, 0, 0, 0);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 0);
    lab->Convert(bgr, std::nan(""), 0, 0);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 0) << "a NaN lightness is black";

    const CPtr<ICalGrayToGrayConverter> gray =
        Vtrl::CreateObject<ICalGrayToGrayConverter>(u"Image.CalGrayToGrayConverter");
    gray->SetUp(WhiteD50, 2.2);
    uint8_t darkness = 0;
    // Convert returns a pointer to the byte it wrote, which is darkness: full light gives 0 and no
    // light 255.
    EXPECT_EQ(*gray->Convert(&darkness, 1.0), 0);
    EXPECT_EQ(*gray->Convert(&darkness, 0.0), 255);
    EXPECT_NEAR(*gray->Convert(&darkness, 0.5), 128, 2) << "gamma 2.2 is close to the sRGB curve";
    const CPtr<ICalGrayToGrayConverter> linear =
        Vtrl::CreateObject<ICalGrayToGrayConverter>(u"Image.CalGrayToGrayConverter");
    linear->SetUp(WhiteD65, 1.0);
    EXPECT_EQ(*linear->Convert(&darkness, 1.0), 0) << "the D65 white is adapted to white";
    // Linear 0.5 is about 0.735 after the sRGB curve, or 187 of 255, which leaves a darkness near
    // 67.
    EXPECT_NEAR(*linear->Convert(&darkness, 0.5), 67, 3) << "linear light half way is light";

    const CPtr<ICalRGBToRGBConverter> calRgb = Vtrl::CreateObject<ICalRGBToRGBConverter>(u"Image.CalRGBToRGBConverter");
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { calRgb->Convert(bgr, 1, 1, 1); }));
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    calRgb->SetUp(1, 1, 1, identity, d65);
    calRgb->Convert(bgr, 1, 1, 1);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 3 * 255);
    calRgb->SetUp(1, 1, 1, identity, WhiteD50); // repeated: the new white point holds
    calRgb->Convert(bgr, 1, 1, 1);
    // This converter does not adapt the white point. D50 has a Z of about 0.825 against 1.089 for
    // D65, so linear blue drops to about 0.72 and its byte falls below 255.
    EXPECT_NE(bgr[0], 255) << "D50 white through the D65 formula is not neutral";
}

TEST(ColorConverters, IccBasedUseTheCallersProfileOrFallBack)
{
    const CPtr<IColorManagementSystemHelper> helper = Helper();
    ColorProfileHandle rgb = helper->CreateRgbProfile();
    ColorProfileHandle cmyk = helper->OpenDefaultCmykProfile();

    const CPtr<IColorConverterFromOneComponentICCBasedColorSpace> one =
        Vtrl::CreateObject<IColorConverterFromOneComponentICCBasedColorSpace>(
            u"Image.ColorConverterFromOneComponentICCBasedColorSpace");
    // A false result means that the profile was not used, not that the converter is unusable: the
    // conversions below still work.
    EXPECT_FALSE(one->SetUp(rgb)) << "an RGB profile does not take one component";
    uint8_t darkness = 0;
    EXPECT_EQ(*one->Convert(&darkness, 1.0), 0);
    EXPECT_EQ(*one->Convert(&darkness, 0.0), 255);
    // A SetUp that fell back counts as done, so a second one raises an error just as after a
    // success.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { one->SetUp(rgb); }));

    const CPtr<IColorConverterFromThreeComponentsICCBasedColorSpace> three =
        Vtrl::CreateObject<IColorConverterFromThreeComponentsICCBasedColorSpace>(
            u"Image.ColorConverterFromThreeComponentsICCBasedColorSpace");
    EXPECT_TRUE(three->SetUp(rgb));
    const double red[3] = {1, 0, 0};
    uint8_t bgr[3];
    // The output comes first and the components second; red is the last of the three bytes.
    three->Convert(bgr, red);
    EXPECT_EQ(bgr[2], 255);
    EXPECT_EQ(bgr[0], 0);

    const CPtr<IColorConverterFromFourComponentsICCBasedColorSpace> four =
        Vtrl::CreateObject<IColorConverterFromFourComponentsICCBasedColorSpace>(
            u"Image.ColorConverterFromFourComponentsICCBasedColorSpace");
    EXPECT_TRUE(four->SetUp(cmyk));
    const double paper[4] = {0, 0, 0, 0};
    four->Convert(bgr, paper);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 3 * 255);
    const CPtr<IColorConverterFromFourComponentsICCBasedColorSpace> fallback =
        Vtrl::CreateObject<IColorConverterFromFourComponentsICCBasedColorSpace>(
            u"Image.ColorConverterFromFourComponentsICCBasedColorSpace");
    EXPECT_FALSE(fallback->SetUp(nullptr));
    uint8_t again[3];
    fallback->Convert(again, paper);
    // The caller's profile above was the default CMYK one, so falling back to the default has to
    // give the same paper white.
    EXPECT_EQ(std::memcmp(again, bgr, 3), 0);
    // The caller's profiles stay the caller's: still usable after the converters are gone.
    helper->ReleaseProfile(rgb);
    helper->ReleaseProfile(cmyk);
}

} // namespace

#endif
