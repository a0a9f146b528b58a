// Tests of the auxiliary image: size test, edits that follow stretch, rotation, mirror, inversion and
// cut, the object without image, colour records from packed colours, and the archive form.
//
// The edits run transformers by registered name. Where a transformer or its parameters class is
// not registered in this program (the outside transformer module is never loaded here), the
// fixture registers a stand-in of its own under that name for the length of the suite: it records
// the values it was given and computes its gray result densely. A test that checks recorded values
// runs its check only where the stand-in served; the pixel and size checks hold for the real
// transformers too. The archive round trips need the image services' image archives and skip
// while those are not built.
#include "imagemodel/auxiliary/auxiliaryimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Image/extensionsmanager.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/imagetransformer.h"
#include "Image/region.h"
#include "Image/rlestroke.h"
#include "Image/rotationparams.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "Vtrl/object.h"
#include "imagemodel/stored/memorygrayimage.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CAuxiliaryImage;
using Image::CColorDescription;
using Image::IAuxiliaryData;
using Image::IAuxiliaryImage;
using Image::IImage;
using Vtrl::CPtr;
using Vtrl::CSize;

using TestSupport::Services;

// Reads the size from the image information, the one place where these tests take it from, so it
// works for each colour type.
CSize SizeOf(const CPtr<IImage>& image)
{
    const CPtr<Image::IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// --- Dense images ---------------------------------------------------------------------------------

// A gray image as rows of bytes.
struct CDenseGray {
    // Rows follow each other without padding, so the vector holds width * height bytes. The
    // defaulted comparison covers both sides as well as the bytes, which keeps a 2 x 3 image from
    // equalling a 3 x 2 one.
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    // The offset is computed in size_t, so y * width is not limited to 32 bits. Coordinates are
    // not tested here, and callers must keep them inside the image.
    uint8_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    friend bool operator==(const CDenseGray&, const CDenseGray&) = default;
};

// Copies an image into dense form through the line reader. A wrong colour type is recorded as a
// failure without leaving the function, since a fatal assertion cannot be used in a function that
// returns a value.
CDenseGray ReadGray(const CPtr<IImage>& image)
{
    EXPECT_EQ(image->GetColorType(), Image::ICT_Gray);
    const CSize size = SizeOf(image);
    CDenseGray dense{size.cx, size.cy, {}};
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int32_t y = 0; y < size.cy; ++y) {
        const Image::CGrayColor* line = reader->LockLine(y);
        // Exactly width pixels are appended per line, so anything a stored line holds beyond them
        // does not enter the comparison. The pointer is used only between LockLine and UnlockLine.
        dense.pixels.insert(dense.pixels.end(), line, line + size.cx);
        reader->UnlockLine(y);
    }
    return dense;
}

// A new gray memory image of the given size and resolutions whose pixel (x, y) is pixel(x, y).
CPtr<IImage> MakeGray(int32_t width, int32_t height, const std::function<uint8_t(int32_t, int32_t)>& pixel,
                      int32_t xDpi = 300, int32_t yDpi = 300)
{
    // The pixel function is called row by row and finished with before the return, so callers may
    // pass a lambda that captures locals by reference.
    const CPtr<Image::IImageServices> services = Services();
    const CPtr<IImage> image(
        new Image::CMemoryGrayImage(services->CreateImageInfo(width, height, xDpi, yDpi, nullptr, nullptr), 4));
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        // Each line is filled between its own lock and unlock; the pointer must not be kept for
        // the next line.
        Image::CGrayColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            line[x] = pixel(x, y);
        }
        writer->UnlockLine(y);
    }
    return image;
}

uint8_t Pattern(int32_t x, int32_t y)
{
    // The sum wraps modulo 256, as at (99, 49), where 1130 becomes 106. The unequal factors for x
    // and y make a transposed or mirrored result differ: (1, 0) gives 3 and (0, 1) gives 17.
    return static_cast<uint8_t>(3 * x + 17 * y + (x * y) % 7);
}

CPtr<IImage> PatternImage(int32_t width, int32_t height)
{
    return MakeGray(width, height, Pattern);
}

// --- Errors ---------------------------------------------------------------------------------------

using TestSupport::RaisesInternalError;

using TestSupport::CheckErrorOf;

// --- Values as text -------------------------------------------------------------------------------

std::string Text(const CColorDescription& c)
{
    std::ostringstream text;
    text << int{c.Blue} << "," << int{c.Green} << "," << int{c.Red} << " d" << int{c.Darkness} << " l" << c.IsLight
         << " #" << c.Rgb;
    return text.str();
}

std::string Text(const Vtrl::CRect& r)
{
    std::ostringstream text;
    text << "[" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "]";
    return text.str();
}

// ================================================================================================
// Stand-ins for the transformers and parameters classes that are not registered here
// ================================================================================================

// What the last stand-in run was given, as "transformer: values", and what it returned.
struct CLastRun {
    // The text is a copy, while the result is a bare pointer that keeps nothing alive. It may be
    // compared with an image the test still holds, but must not be dereferenced.
    std::string text;
    IImage* result = nullptr;
};

CLastRun& LastRun()
{
    static CLastRun run;
    return run;
}

class CStandInRotationParams final : public Image::IImageRotationParams {
public:
    Vtrl::rational GetAngle() const override { return m_angle; }
    void SetAngle(const Vtrl::rational& angle) override { m_angle = angle; }
    CColorDescription GetBackgroundColor() const override { return m_background; }
    void SetBackgroundColor(const CColorDescription& color) override { m_background = color; }
    bool GetPreserveBackground() const override { return m_preserve; }
    void SetPreserveBackground(bool preserve) override { m_preserve = preserve; }
    bool GetPlainBorder() const override { return m_plain; }
    void SetPlainBorder(bool plain) override { m_plain = plain; }
    bool GetRotateBWThroughGray() const override { return m_throughGray; }
    void SetRotateBWThroughGray(bool throughGray) override { m_throughGray = throughGray; }
    void Serialize(Vtrl::CArchive&) override { Vtrl::InternalError(); }

private:
    Vtrl::rational m_angle;
    CColorDescription m_background;
    // The flags start as false, so a true value in the recorded text proves that the edit set it.
    bool m_preserve = false;
    bool m_plain = false;
    bool m_throughGray = false;
};

class CStandInStretchParams final : public Image::IStretchParams {
public:
    double GetScale() const override { return m_scale; }
    void SetScale(double scale) override { m_scale = scale; }
    void GetTargetImageSize(CSize& size, int32_t& x, int32_t& y) const override
    {
        size = m_size;
        x = m_x;
        y = m_y;
    }
    void SetTargetImageSize(CSize size, int32_t x, int32_t y) override
    {
        m_size = size;
        m_x = x;
        m_y = y;
    }
    bool HasTargetImageSize() const override { return (m_size.cx != -1 || m_size.cy != -1) && m_x != -1 && m_y != -1; }
    int32_t GetStretchMode() const override { return m_mode; }
    void SetStretchMode(int32_t mode) override { m_mode = mode; }
    void Serialize(Vtrl::CArchive&) override { Vtrl::InternalError(); }

private:
    double m_scale = 1;
    // -1 marks a value that was not set, which is the state HasTargetImageSize tests for.
    CSize m_size{-1, -1};
    int32_t m_x = -1;
    int32_t m_y = -1;
    int32_t m_mode = 0;
};

class CStandInMirrorParams final : public Image::IMirrorParams {
public:
    int32_t GetDirection() const override { return m_direction; }
    void SetDirection(int32_t direction) override { m_direction = direction; }
    void Serialize(Vtrl::CArchive&) override { Vtrl::InternalError(); }

private:
    // Zero is also the value of the left-right direction, so only the top-bottom edit shows that a
    // direction was really passed on.
    int32_t m_direction = 0;
};

class CStandInInversionParams final : public Image::IInversionParams {
public:
    CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override { m_region = region; }
    void Serialize(Vtrl::CArchive&) override { Vtrl::InternalError(); }

private:
    // The region is held by a smart pointer, so it lasts as long as these parameters even when the
    // caller lets go of its own. Null, the initial state, means the whole image.
    CPtr<Image::IRegion> m_region;
};

class CStandInCutParams final : public Image::ICutParams {
public:
    CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override { m_region = region; }
    CColorDescription GetFillColor() const override { return m_fill; }
    void SetFillColor(const CColorDescription& color) override { m_fill = color; }
    void Serialize(Vtrl::CArchive&) override { Vtrl::InternalError(); }

private:
    CPtr<Image::IRegion> m_region;
    CColorDescription m_fill;
};

// A transformer whose gray result is computed at once from the source and its parameters.
class CStandInTransformer : public Image::IImageTransformer {
public:
    // Reads the source densely, lets the derived class compute the result, and records the run.
    // The derived classes therefore deal only with pixels and text.
    CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                           Image::ICompoundCoordinatesConverter* chain) const override
    {
        // The edits must pass an image and no coordinate chain. A chain here would be silently
        // left unfilled, so it is refused.
        Vtrl::CheckInternal(source != nullptr && chain == nullptr);
        std::string text;
        CPtr<IImage> result = Run(ReadGray(CPtr<IImage>(source)), params, text);
        // The record is written only after Run has returned. If Run raises an error, the earlier
        // record stays, even though Run may already have filled its local text.
        LastRun() = {text, result.Get()};
        return result;
    }
    // Accepts whatever it is given; the kind of parameters is tested in Run, by the checked cast
    // to the expected interface.
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }

protected:
    virtual CPtr<IImage> Run(const CDenseGray& source, Vtrl::IObject* params, std::string& text) const = 0;
};

class CStandInRotation final : public CStandInTransformer {
    CPtr<IImage> Run(const CDenseGray& s, Vtrl::IObject* object, std::string& text) const override
    {
        const auto& params = *Vtrl::CheckedCast<Image::IImageRotationParams>(object);
        const Vtrl::rational angle = params.GetAngle();
        std::ostringstream values;
        values << "rotation: angle " << angle.Numerator() << "/" << angle.Denominator() << " background "
               << Text(params.GetBackgroundColor()) << " preserve " << params.GetPreserveBackground() << " plain "
               << params.GetPlainBorder() << " through gray " << params.GetRotateBWThroughGray();
        text = values.str();
        // Quarter turns only, clockwise on the screen.
        Vtrl::CheckInternal(angle.Denominator() == 1 && angle.Numerator() % 90 == 0);
        // In C++ the remainder keeps the sign, so 4 is added before the second one. For -270 this
        // gives -3, then 1, the same case as 90; 450 gives 5 % 4 = 1.
        const int32_t quarters = ((angle.Numerator() / 90) % 4 + 4) % 4;
        // Odd quarter turns exchange the sides, so a 100 x 50 source gives a 50 x 100 result.
        const bool swapped = quarters % 2 == 1;
        const int32_t w = s.width, h = s.height;
        return MakeGray(swapped ? h : w, swapped ? w : h, [&](int32_t x, int32_t y) {
            switch (quarters) {
            case 1:
                // For 100 x 50 the result's (0, 0) comes from the bottom left (0, 49) and its (49,
                // 0) from the top left (0, 0), which is a clockwise turn.
                return s.At(y, h - 1 - x);
            case 2:
                return s.At(w - 1 - x, h - 1 - y);
            case 3:
                // Here (0, 0) comes from the top right corner of the source, the opposite turn to
                // case 1.
                return s.At(w - 1 - y, x);
            default:
                return s.At(x, y);
            }
        });
    }
};

// Resamples by picking one source pixel for each target pixel. A real transformer may choose
// differently, so the tests do not compare pixels after a stretch.
class CStandInStretch final : public CStandInTransformer {
    CPtr<IImage> Run(const CDenseGray& s, Vtrl::IObject* object, std::string& text) const override
    {
        const auto& params = *Vtrl::CheckedCast<Image::IStretchParams>(object);
        CSize size;
        int32_t xDpi = 0, yDpi = 0;
        params.GetTargetImageSize(size, xDpi, yDpi);
        std::ostringstream values;
        values << "stretch: size " << size.cx << "x" << size.cy << " dpi " << xDpi << "," << yDpi << " mode "
               << params.GetStretchMode() << " target " << params.HasTargetImageSize();
        text = values.str();
        // Refusing sides that are zero or negative also protects the divisions below.
        Vtrl::CheckInternal(params.HasTargetImageSize() && size.cx > 0 && size.cy > 0);
        return MakeGray(
            size.cx, size.cy,
            [&](int32_t x, int32_t y) {
                // The product is formed in 64 bits before the truncating division. From width 100
                // to 30, column 29 takes source column 2900 / 30 = 96; as x stays below the target
                // width, the source column stays inside.
                return s.At(static_cast<int32_t>(int64_t{x} * s.width / size.cx),
                            static_cast<int32_t>(int64_t{y} * s.height / size.cy));
            },
            xDpi, yDpi);
    }
};

// Reflects columns or rows, depending on the direction. Applying the same direction twice gives
// each pixel its old place again.
class CStandInMirror final : public CStandInTransformer {
    CPtr<IImage> Run(const CDenseGray& s, Vtrl::IObject* object, std::string& text) const override
    {
        const int32_t direction = Vtrl::CheckedCast<Image::IMirrorParams>(object)->GetDirection();
        text = "mirror: direction " + std::to_string(direction);
        // Any other direction raises the internal error instead of falling into the top-bottom
        // branch. The test of a failing edit relies on this with direction 7.
        Vtrl::CheckInternal(direction == Image::MD_LeftRight || direction == Image::MD_TopBottom);
        return MakeGray(s.width, s.height, [&](int32_t x, int32_t y) {
            return direction == Image::MD_LeftRight ? s.At(s.width - 1 - x, y) : s.At(x, s.height - 1 - y);
        });
    }
};

// Replaces each value v by 255 - v and leaves size and position alone.
class CStandInInversion final : public CStandInTransformer {
    CPtr<IImage> Run(const CDenseGray& s, Vtrl::IObject* object, std::string& text) const override
    {
        const CPtr<Image::IRegion> region = Vtrl::CheckedCast<Image::IInversionParams>(object)->GetRegion();
        text = std::string("inversion: region ") + (region.IsNull() ? "none" : Text(region->GetBoundingRect()));
        // An edit must invert the whole image, so a region is an error here. The text above it
        // names the region's rectangle for whoever debugs such a case.
        Vtrl::CheckInternal(region.IsNull());
        return MakeGray(s.width, s.height,
                        [&](int32_t x, int32_t y) { return static_cast<uint8_t>(255 - s.At(x, y)); });
    }
};

// Copies the region's bounding rectangle. The shape of a region that is not a rectangle has no
// influence, which suffices because the edits under test cut rectangles.
class CStandInCut final : public CStandInTransformer {
    CPtr<IImage> Run(const CDenseGray& s, Vtrl::IObject* object, std::string& text) const override
    {
        const auto& params = *Vtrl::CheckedCast<Image::ICutParams>(object);
        const CPtr<Image::IRegion> region = params.GetRegion();
        // The region is tested before its rectangle is read, as parameters that were never filled
        // hold a null one.
        Vtrl::CheckInternal(!region.IsNull());
        const Vtrl::CRect box = region->GetBoundingRect();
        const CColorDescription fill = params.GetFillColor();
        text = "cut: region " + Text(box) + " fill " + Text(fill);
        return MakeGray(box.Width(), box.Height(), [&](int32_t x, int32_t y) {
            // Result coordinates are shifted by the rectangle's corner. For [-5,40,110,60], result
            // (0, 0) is source (-5, 40) and gets the fill value, while (5, 0) is source (0, 40)
            // and is copied.
            const Vtrl::CPoint p(box.left + x, box.top + y);
            return Vtrl::CRect(0, 0, s.width, s.height).Contains(p) ? s.At(p.x, p.y) : fill.Darkness;
        });
    }
};

// Registers each stand-in whose name is free; withdraws them again when destroyed.
class CStandIns {
public:
    CStandIns()
    {
        Vtrl::InitializeModules();
        Stand<CStandInRotationParams, Image::IImageRotationParams>(Image::RotationParamsName);
        Stand<CStandInRotation, Image::IImageTransformer>(Image::RotationalImageTransformerName);
        Stand<CStandInStretchParams, Image::IStretchParams>(Image::StretchParamsName);
        Stand<CStandInStretch, Image::IImageTransformer>(Image::StretchTransformerName);
        Stand<CStandInMirrorParams, Image::IMirrorParams>(Image::MirrorParamsName);
        Stand<CStandInMirror, Image::IImageTransformer>(Image::MirrorTransformerName);
        Stand<CStandInInversionParams, Image::IInversionParams>(Image::InversionParamsName);
        Stand<CStandInInversion, Image::IImageTransformer>(Image::InversionTransformerName);
        Stand<CStandInCutParams, Image::ICutParams>(Image::CutParamsName);
        Stand<CStandInCut, Image::IImageTransformer>(Image::CutTransformerName);
    }
    // Whether the stand-in of this transformer serves its name.
    bool Serves(const char16_t* transformerName) const
    {
        for (const auto& name : m_names) {
            // Compares the characters and not the addresses, so a caller may pass an equal name
            // held elsewhere.
            if (name == transformerName) {
                return true;
            }
        }
        return false;
    }

private:
    template <class C, class I> void Stand(const char16_t* name)
    {
        // The lookup needs an object to write into, so this one is filled with empty values. Only
        // the returned bool matters, and the content is not read afterwards.
        Vtrl::CClassInfo info{{}, typeid(void), nullptr, {}, 0};
        if (Vtrl::FindClassInfo(name, info)) {
            return;
        }
        // The registration lives as long as this vector holds it. The name is noted only after the
        // registration has been made, so Serves does not report one that failed.
        m_registrations.push_back(std::make_shared<Vtrl::CClassRegistration<C, I>>(name));
        m_names.emplace_back(name);
    }

    // The registrations have different template types. A shared_ptr to void can hold them
    // together, because it remembers how to destroy the type it was made from.
    std::vector<std::shared_ptr<void>> m_registrations;
    std::vector<std::u16string> m_names;
};

class AuxiliaryImageEdits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_standIns = std::make_unique<CStandIns>(); }
    static void TearDownTestSuite() { s_standIns.reset(); }
    // Empties the record before each test, so a run from an earlier test cannot satisfy a check.
    void SetUp() override { LastRun() = {}; }
    static std::unique_ptr<CStandIns> s_standIns;
};

std::unique_ptr<CStandIns> AuxiliaryImageEdits::s_standIns;

// A background whose fields all differ from the defaults, so that a lost or defaulted copy shows.
const CColorDescription Background = Image::ColorDescriptionFromPacked(0x00306090);

// The default mode 1 differs from the 0 of a factory-made object, so an edit that forgets to pass
// the mode on is noticed.
CPtr<CAuxiliaryImage> MakeAuxiliary(const CPtr<IImage>& image, int32_t mode = 1,
                                    const CColorDescription& background = Background)
{
    return CPtr<CAuxiliaryImage>(new CAuxiliaryImage(image, mode, background));
}

// Returns a reference into the object that data holds, without extending its life. With a
// temporary argument the reference is good only until the end of that statement, so callers take
// the image out at once.
const CAuxiliaryImage& AsAuxiliaryImage(const CPtr<IAuxiliaryData>& data)
{
    return *Vtrl::CheckedCast<CAuxiliaryImage>(data.Get());
}

// ================================================================================================
// Construction, the size test and the object without image
// ================================================================================================

TEST(AuxiliaryImage, MatchesOnlyTheSizeOfItsImage)
{
    // The unequal sides matter: a test that exchanged width and height would accept 50 x 100. The
    // rows after it are each off by one in a single side.
    const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(PatternImage(100, 50));
    EXPECT_TRUE(aux->MatchesImageSize({100, 50}));
    EXPECT_FALSE(aux->MatchesImageSize({50, 100}));
    EXPECT_FALSE(aux->MatchesImageSize({100, 51}));
    EXPECT_FALSE(aux->MatchesImageSize({99, 50}));
    EXPECT_FALSE(aux->MatchesImageSize({0, 0}));
    EXPECT_TRUE(aux->IsPersistent());
}

TEST(AuxiliaryImage, ServicesCreateItWithCopiesOfTheirValues)
{
    const CPtr<IImage> image = PatternImage(8, 6);
    CColorDescription color = Background;
    const CPtr<IAuxiliaryImage> aux = Services()->CreateAuxiliaryImage(image, 1, color);
    // Changing the caller's variable after the creation would show through if the object kept a
    // reference to it.
    color.Red = 1; // the object keeps its own copy
    ASSERT_FALSE(aux.IsNull());
    EXPECT_EQ(Vtrl::GetObjectClassName(aux.Get()).ToUtf8(), "Image.AuxiliaryImage");
    // The image is shared and not copied, so the same pointer must come back.
    EXPECT_EQ(aux->GetImage().Get(), image.Get());
    const auto& impl = *Vtrl::CheckedCast<CAuxiliaryImage>(aux.Get());
    EXPECT_EQ(impl.GetMode(), 1);
    EXPECT_EQ(impl.GetBackground(), Background);
    EXPECT_NE(Vtrl::CheckedCast<IAuxiliaryData>(aux.Get()), nullptr);
    // Any mode is kept as given; only storing tests it.
    EXPECT_EQ(Vtrl::CheckedCast<CAuxiliaryImage>(Services()->CreateAuxiliaryImage(image, 7, color).Get())->GetMode(),
              7);
}

TEST(AuxiliaryImage, NullImageIsAnInternalError)
{
    // The constructor and the service are tried separately, so that the refusal does not depend on
    // which way the object is made.
    EXPECT_TRUE(RaisesInternalError([] { CAuxiliaryImage(nullptr, 0, Background); }));
    EXPECT_TRUE(RaisesInternalError([] { Services()->CreateAuxiliaryImage(nullptr, 0, Background); }));
}

// The registered factory makes the object that loading fills: no image, mode 0, black.
TEST(AuxiliaryImage, FactoryObjectHoldsNoImageAndRefusesEveryOperation)
{
    const CPtr<IAuxiliaryImage> empty = Vtrl::CreateObject<IAuxiliaryImage>(Image::AuxiliaryImageName);
    const auto& impl = *Vtrl::CheckedCast<CAuxiliaryImage>(empty.Get());
    EXPECT_EQ(impl.GetMode(), 0);
    EXPECT_EQ(impl.GetBackground(), (CColorDescription{0, 0, 0, 255, 0, 0}));
    EXPECT_TRUE(empty->IsPersistent());

    // Each entry wraps one call in a function, so the loop can test them alike and name the one
    // that does not raise the error.
    const struct {
        const char* name;
        std::function<void()> call;
    } operations[] = {
        {"MatchesImageSize",
         [&] {
             empty->MatchesImageSize({1, 1});
         }},
        {"Stretch",
         [&] {
             empty->Stretch({2, 2}, 300);
         }},
        {"Rotate", [&] { empty->Rotate(Vtrl::rational(90)); }},
        {"Mirror", [&] { empty->Mirror(0); }},
        {"Invert", [&] { empty->Invert(); }},
        {"Cut",
         [&] {
             empty->Cut({0, 0, 1, 1});
         }},
        {"GetImage", [&] { empty->GetImage(); }},
    };
    for (const auto& operation : operations) {
        EXPECT_TRUE(RaisesInternalError(operation.call)) << operation.name;
    }

    // Storing refuses it before writing anything.
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        EXPECT_TRUE(RaisesInternalError([&] { empty->Serialize(archive); }));
        // The archive is closed before the length is read, so that bytes it might still hold would
        // be counted.
        archive.Close();
    }
    EXPECT_EQ(file.GetLength(), 0);
}

// A mode that could not be read back is refused before the first byte, so a stored record is
// never half written.
TEST(AuxiliaryImage, StoringAModeOutsideTheArchiveFormIsRefusedBeforeWriting)
{
    // -1 and 2 lie directly beside the accepted modes 0 and 1. Each can be put into an object, as
    // the constructor does not test the mode.
    for (const int32_t mode : {-1, 2, 7}) {
        const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(PatternImage(4, 4), mode);
        Vtrl::CMemoryFile file;
        {
            Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
            EXPECT_TRUE(RaisesInternalError([&] { aux->Serialize(archive); })) << mode;
            archive.Close();
        }
        EXPECT_EQ(file.GetLength(), 0) << mode;
    }
}

// ================================================================================================
// Edits
// ================================================================================================

struct CEditRow {
    // One row describes an edit, the values its transformer must receive and the expected result.
    // The function in pixel maps a result position back to the source value; it is null where
    // checkPixels is false, so that flag must be tested first.
    const char* name;
    std::function<CPtr<IAuxiliaryData>(const IAuxiliaryData&)> edit;
    const char16_t* transformer;
    std::string values; // what the stand-in records
    CSize size;         // of the edited image
    bool checkPixels;   // false where the pixels are the transformer's own choice (resampling)
    std::function<uint8_t(const CDenseGray& source, int32_t x, int32_t y)> pixel;
};

// Objects in one file are initialised in the order they are written, so this line has to stay
// below Background.
const std::string BackgroundText = Text(Background);

// The table is built by a function and not as a global, so its texts are put together when a test
// asks for them. The expected sizes assume a source of 100 x 50.
std::vector<CEditRow> EditRows()
{
    using R = Vtrl::rational;
    const auto rotation = [](int32_t numerator) {
        std::ostringstream text;
        text << "rotation: angle " << numerator << "/1 background " << BackgroundText
             << " preserve 0 plain 1 through gray 0";
        return text.str();
    };
    // The mappings are written out here a second time, so they also check a real transformer.
    // Result pixel (0, 0) of a quarter turn comes from the bottom left corner of the source.
    const auto quarter = [](const CDenseGray& s, int32_t x, int32_t y) { return s.At(y, s.height - 1 - x); };
    const auto half = [](const CDenseGray& s, int32_t x, int32_t y) { return s.At(s.width - 1 - x, s.height - 1 - y); };
    const auto threeQuarters = [](const CDenseGray& s, int32_t x, int32_t y) { return s.At(s.width - 1 - y, x); };
    // The inner function copies the rectangle, because the parameter r is gone once this outer one
    // has returned.
    const auto cut = [](Vtrl::CRect r) {
        return [r](const CDenseGray& s, int32_t x, int32_t y) {
            const Vtrl::CPoint p(r.left + x, r.top + y);
            return Vtrl::CRect(0, 0, s.width, s.height).Contains(p) ? s.At(p.x, p.y) : Background.Darkness;
        };
    };
    return {
        {"stretch",
         [](const IAuxiliaryData& a) {
             // The two sides shrink by different factors, 100 to 30 and 50 to 20, so a stretch
             // that kept the proportions would miss the size.
             return a.Stretch({30, 20}, 150);
         },
         Image::StretchTransformerName,
         "stretch: size 30x20 dpi 150,150 mode 0 target 1",
         {30, 20},
         false,
         nullptr},
        {"rotate by 90",
         [](const IAuxiliaryData& a) { return a.Rotate(R(90)); },
         Image::RotationalImageTransformerName,
         rotation(90),
         {50, 100},
         true,
         quarter},
        {"rotate by 180",
         [](const IAuxiliaryData& a) { return a.Rotate(R(180)); },
         Image::RotationalImageTransformerName,
         rotation(180),
         {100, 50},
         true,
         half},
        {"rotate by 270",
         [](const IAuxiliaryData& a) { return a.Rotate(R(270)); },
         Image::RotationalImageTransformerName,
         rotation(270),
         {50, 100},
         true,
         threeQuarters},
        {"rotate by -270",
         [](const IAuxiliaryData& a) { return a.Rotate(R(-270)); },
         Image::RotationalImageTransformerName,
         rotation(-270),
         {50, 100},
         true,
         quarter},
        {"mirror left-right",
         [](const IAuxiliaryData& a) { return a.Mirror(Image::MD_LeftRight); },
         Image::MirrorTransformerName,
         "mirror: direction 0",
         {100, 50},
         true,
         [](const CDenseGray& s, int32_t x, int32_t y) { return s.At(s.width - 1 - x, y); }},
        {"mirror top-bottom",
         [](const IAuxiliaryData& a) { return a.Mirror(Image::MD_TopBottom); },
         Image::MirrorTransformerName,
         "mirror: direction 1",
         {100, 50},
         true,
         [](const CDenseGray& s, int32_t x, int32_t y) { return s.At(x, s.height - 1 - y); }},
        {"invert",
         [](const IAuxiliaryData& a) { return a.Invert(); },
         Image::InversionTransformerName,
         "inversion: region none",
         {100, 50},
         true,
         [](const CDenseGray& s, int32_t x, int32_t y) { return static_cast<uint8_t>(255 - s.At(x, y)); }},
        {"cut inside",
         [](const IAuxiliaryData& a) {
             // The rectangle's right and lower edges are exclusive: 40 - 10 by 25 - 5 gives 30 x
             // 20.
             return a.Cut({10, 5, 40, 25});
         },
         Image::CutTransformerName,
         "cut: region [10,5,40,25] fill " + BackgroundText,
         {30, 20},
         true,
         cut({10, 5, 40, 25})},
        {"cut over the edges",
         [](const IAuxiliaryData& a) {
             // The rectangle leaves the source on the left by 5 columns, on the right by 10 and
             // below by 10 rows. Its size of 115 x 20 must not be clipped to the source.
             return a.Cut({-5, 40, 110, 60});
         },
         Image::CutTransformerName,
         "cut: region [-5,40,110,60] fill " + BackgroundText,
         {115, 20},
         true,
         cut({-5, 40, 110, 60})},
    };
}

// Every edit returns a new auxiliary image holding the edited image with the same mode and
// background, and leaves the original as it was.
TEST_F(AuxiliaryImageEdits, EachEditMakesANewObjectAndLeavesTheOriginal)
{
    const CPtr<IImage> image = PatternImage(100, 50);
    // This dense copy is taken before the first edit and serves twice: as the source of the
    // expected pixels, and at the end to show that no edit wrote into the shared image.
    const CDenseGray source = ReadGray(image);
    for (const CEditRow& row : EditRows()) {
        SCOPED_TRACE(row.name);
        const CPtr<CAuxiliaryImage> original = MakeAuxiliary(image);
        // Cleared for each row, so an edit that runs no transformer cannot pass with the text of
        // the row before it.
        LastRun() = {};
        const CPtr<IAuxiliaryData> edited = row.edit(*original);
        ASSERT_FALSE(edited.IsNull());
        // An edit that changed the object in place and returned it would pass the checks of the
        // result, so the two addresses are compared. The cast brings both pointers to the same
        // interface type first.
        EXPECT_NE(edited.Get(), static_cast<IAuxiliaryData*>(original.Get()));
        const CAuxiliaryImage& result = AsAuxiliaryImage(edited);
        EXPECT_EQ(result.GetMode(), 1);
        EXPECT_EQ(result.GetBackground(), Background);
        const CPtr<IImage> editedImage = result.GetImage();
        EXPECT_EQ(SizeOf(editedImage), row.size);
        EXPECT_TRUE(result.MatchesImageSize(row.size));

        // The original is examined after the edit and must still hold the same image object, size,
        // mode and colour.
        EXPECT_EQ(original->GetImage().Get(), image.Get());
        EXPECT_TRUE(original->MatchesImageSize({100, 50}));
        EXPECT_EQ(original->GetMode(), 1);
        EXPECT_EQ(original->GetBackground(), Background);

        if (row.checkPixels) {
            const CDenseGray pixels = ReadGray(editedImage);
            for (int32_t y = 0; y < pixels.height; ++y) {
                for (int32_t x = 0; x < pixels.width; ++x) {
                    // A fatal assertion ends the test at the first wrong pixel; otherwise a wrong
                    // mapping could report thousands of them.
                    ASSERT_EQ(pixels.At(x, y), row.pixel(source, x, y)) << x << "," << y;
                }
            }
        }
        if (s_standIns->Serves(row.transformer)) {
            EXPECT_EQ(LastRun().text, row.values);
            // Equal addresses mean that the new object holds the very image the transformer
            // returned, without a copy in between.
            EXPECT_EQ(LastRun().result, editedImage.Get());
        }
    }
    EXPECT_EQ(ReadGray(image), source);
}

TEST_F(AuxiliaryImageEdits, StretchCarriesTheResolutionOnBothAxes)
{
    // The source has unequal resolutions, 200 and 300, and neither is 150. An axis that kept its
    // old value, or was scaled with the size, would therefore fail.
    const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(MakeGray(40, 30, Pattern, 200, 300));
    // The edited object is a temporary that ends with this statement, but the image stays alive
    // through the returned smart pointer.
    const CPtr<IImage> stretched = AsAuxiliaryImage(aux->Stretch({20, 45}, 150)).GetImage();
    const CPtr<Image::IImageInfo> info = stretched->GetImageInfo();
    EXPECT_EQ(SizeOf(stretched), CSize(20, 45));
    EXPECT_EQ(info->GetHorizontalResolution(), 150);
    EXPECT_EQ(info->GetVerticalResolution(), 150);
}

// Edits compose: four quarter turns and two mirrors in each direction give the image back, and
// every intermediate object keeps mode and background.
TEST_F(AuxiliaryImageEdits, EditsComposeToTheIdentity)
{
    // Both sides are odd and unequal, so a turn or mirror that is off by one pixel or confuses the
    // sides does not come back to the source.
    const CPtr<IImage> image = PatternImage(37, 23);
    const CDenseGray source = ReadGray(image);
    // Mode 0 is used here, because the table test covers mode 1.
    const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(image, 0);

    // The chain of turns starts at the object itself, and each assignment below replaces it by the
    // new result. The sizes alternate between 23 x 37 and 37 x 23.
    CPtr<IAuxiliaryData> turned(aux.Get());
    for (int i = 0; i < 4; ++i) {
        turned = turned->Rotate(Vtrl::rational(90));
        EXPECT_EQ(AsAuxiliaryImage(turned).GetMode(), 0);
        EXPECT_EQ(AsAuxiliaryImage(turned).GetBackground(), Background);
    }
    EXPECT_EQ(ReadGray(AsAuxiliaryImage(turned).GetImage()), source);

    for (const int32_t direction : {Image::MD_LeftRight, Image::MD_TopBottom}) {
        // Each direction is tried alone, since a mirror that ignored its argument would pass this
        // check but fail the table test.
        const CPtr<IAuxiliaryData> twice = aux->Mirror(direction)->Mirror(direction);
        EXPECT_EQ(ReadGray(AsAuxiliaryImage(twice).GetImage()), source) << direction;
    }
    // 255 - (255 - v) is v again, so two inversions lose nothing.
    const CPtr<IAuxiliaryData> inverted = aux->Invert()->Invert();
    EXPECT_EQ(ReadGray(AsAuxiliaryImage(inverted).GetImage()), source);
    // A cut of the whole image is the image.
    EXPECT_EQ(ReadGray(AsAuxiliaryImage(aux->Cut({0, 0, 37, 23})).GetImage()), source);
}

// A value the transformer refuses reaches the caller; the object is unchanged.
TEST_F(AuxiliaryImageEdits, FailedEditReachesTheCaller)
{
    const CPtr<IImage> image = PatternImage(10, 10);
    const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(image);
    // 7 is neither of the two directions. The error has to pass through Mirror without being
    // swallowed or turned into a null result.
    EXPECT_TRUE(RaisesInternalError([&] { aux->Mirror(7); }));
    EXPECT_EQ(aux->GetImage().Get(), image.Get());
    EXPECT_EQ(aux->GetBackground(), Background);
}

// ================================================================================================
// Archive form
// ================================================================================================

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts)
{
    // Joins the parts in the order given, which lets the tests spell a record field by field.
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

std::vector<uint8_t> Le32(uint32_t v)
{
    // Lowest byte first, whatever the byte order of the machine: 0x00336699 becomes 99, 66, 33,
    // 00. Negative modes are passed as their unsigned pattern, so 0xFFFFFFFF is read back as -1.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Loads `bytes` into `target`; returns the check error's name, or "" when loading succeeded.
std::string LoadInto(CAuxiliaryImage& target, const std::vector<uint8_t>& bytes)
{
    // A new file and archive per call start reading at the first byte. The bytes go straight to
    // Serialize, so they must be the bare record, not the form Store produces.
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"aux");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    return CheckErrorOf([&] { target.Serialize(archive); });
}

// The fields before the image are read and tested before the image services are asked for
// anything; a refused record leaves the object as it was.
TEST(AuxiliaryImageArchive, DamagedHeadersAreRefusedAndChangeNothing)
{
    // A header has one version byte, four of mode and four of packed colour. The row cut short
    // thus ends after two of the mode's bytes, while the rows with a wrong version or mode are
    // complete, so their error cannot come from a missing byte.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } rows[] = {
        {"nothing", {}, "ERR_END_OF_ARCHIVE"},
        {"version only", {0}, "ERR_END_OF_ARCHIVE"},
        {"mode cut short", {0, 1, 0}, "ERR_END_OF_ARCHIVE"},
        {"no colour", Bytes({{0}, Le32(1)}), "ERR_END_OF_ARCHIVE"},
        {"version 1", Bytes({{1}, Le32(0), Le32(0)}), "ERR_BAD_ARCHIVE_VERSION"},
        {"mode 2", Bytes({{0}, Le32(2), Le32(0)}), "ERR_BAD_ARCHIVE"},
        {"mode -1", Bytes({{0}, Le32(0xFFFFFFFF), Le32(0)}), "ERR_BAD_ARCHIVE"},
        {"mode INT32_MIN", Bytes({{0}, Le32(0x80000000), Le32(0)}), "ERR_BAD_ARCHIVE"},
    };
    const CPtr<IImage> image = PatternImage(5, 3);
    for (const auto& row : rows) {
        // The object starts with an image, mode 1 and a colour of its own. The version 1 row
        // carries mode 0 and colour 0, so values taken over before the record is accepted would be
        // seen.
        const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(image, 1);
        EXPECT_EQ(LoadInto(*aux, row.bytes), row.error) << row.name;
        EXPECT_EQ(aux->GetImage().Get(), image.Get()) << row.name;
        EXPECT_EQ(aux->GetMode(), 1) << row.name;
        EXPECT_EQ(aux->GetBackground(), Background) << row.name;

        // The same record is also loaded into an object without image, the state a normal load
        // starts from. It must stay without one.
        const CPtr<IAuxiliaryImage> empty = Vtrl::CreateObject<IAuxiliaryImage>(Image::AuxiliaryImageName);
        EXPECT_EQ(LoadInto(*Vtrl::CheckedCast<CAuxiliaryImage>(empty.Get()), row.bytes), row.error) << row.name;
        EXPECT_TRUE(RaisesInternalError([&] { empty->GetImage(); })) << row.name;
    }
}

// Whether the image services' image archives are built: until then they raise the internal error
// "not available yet", and the round trips below have nothing to run on. Mode 1 stores compressed
// images through the codec modules, which the extensions manager loads from the program's folder,
// as a host has them.
bool ImageArchivesAvailable()
{
    // A static local runs its initialiser once, so the extensions are loaded a single time
    // although two tests call this function.
    static const bool modulesLoaded = [] {
        Vtrl::InitializeModules();
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager")->LoadExtensions();
        return true;
    }();
    (void)modulesLoaded;
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    try {
        // Writes the smallest possible image as a probe and throws the bytes away; only whether
        // the call raises the error is of interest.
        Services()->WriteImage(archive, PatternImage(1, 1), 0);
    } catch (const Vtrl::CInternalError& error) {
        // Only this one condition may lead to a skipped test. Other errors are passed on, so a
        // defect in the archives cannot hide behind a skip.
        if (error.GetCondition() == Vtrl::CUnicodeString(u"not available yet")) {
            return false;
        }
        throw;
    }
    return true;
}

// An image of each colour type with recognisable content.
CPtr<IImage> ImageOfType(Image::TImageColorType type, int32_t width, int32_t height)
{
    // Produces small images whose content depends on the position, so lost, shifted or repeated
    // lines can be noticed after a round trip.
    const CPtr<Image::IImageServices> services = Services();
    switch (type) {
    case Image::ICT_RLE: {
        const CPtr<IImage> image = services->CreateMemoryRLEImage(width, height, 300);
        const CPtr<Image::IRLEImageWriter> writer = Image::CreateRLEImageWriter(image);
        for (int32_t y = 0; y < height; ++y) {
            Image::CRleStroke* line = writer->BeginLine(y, 3);
            int count = 0;
            // Rows 0, 3, 6 and so on stay empty and hold the terminator alone, so lines without
            // strokes are stored too.
            if (y % 3 != 0) {
                // A stroke starts at y % width and is 3 wide, so row 10 of a 23 wide image has
                // columns 10 to 12. The minimum keeps the end inside the image when it starts near
                // the right side.
                line[count++] = {static_cast<int16_t>(y % width), static_cast<int16_t>(std::min(width, y % width + 3))};
            }
            // The terminator closes the list in every row. With it a row has at most two entries,
            // within the 3 passed to BeginLine.
            line[count++] = RleTerminator;
            // EndLine receives the position behind the terminator, so the count must already
            // include it. The line is unlocked only after that.
            writer->EndLine(y, line + count);
            writer->UnlockLine(y);
        }
        return image;
    }
    case Image::ICT_RGB: {
        const CPtr<IImage> image = services->CreateMappedRGBImage(width, height, 300, 4);
        const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
        for (int32_t y = 0; y < height; ++y) {
            Image::CRGBColor* line = writer->LockLine(y);
            for (int32_t x = 0; x < width; ++x) {
                // The three channels follow different rules, so exchanged channels change the
                // image.
                line[x] = Image::CRGBColor{Pattern(x, y), Pattern(y, x), static_cast<uint8_t>(x ^ y)};
            }
            writer->UnlockLine(y);
        }
        return image;
    }
    // Gray is handled here, and so would be a type that has no case of its own.
    default:
        return PatternImage(width, height);
    }
}

// Stores through WriteObject, the counterpart of ReadObjectAs, so that the loading side creates
// the object itself. The bytes therefore differ in form from those Serialize writes alone.
std::vector<uint8_t> Store(IAuxiliaryImage& aux)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    archive.WriteObject(&aux);
    // The archive has to be closed before the buffer is copied, so that the copy is complete. A
    // copy is returned because the file ends with this function.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TEST(AuxiliaryImageArchive, RoundTripsEveryColourTypeInBothModes)
{
    if (!ImageArchivesAvailable()) {
        GTEST_SKIP() << "the image services' image archives are not built yet";
    }
    for (const Image::TImageColorType type : {Image::ICT_RLE, Image::ICT_Gray, Image::ICT_RGB}) {
        // Both modes the archive form accepts are run with each colour type, which makes six round
        // trips.
        for (const int32_t mode : {0, 1}) {
            SCOPED_TRACE(std::to_string(type) + " mode " + std::to_string(mode));
            const CPtr<IImage> image = ImageOfType(type, 23, 11);
            const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(image, mode);
            const std::vector<uint8_t> bytes = Store(*aux);

            Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()));
            Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
            const CPtr<IAuxiliaryImage> loaded = archive.ReadObjectAs<IAuxiliaryImage>();
            // Fatal, since the checks after it use the loaded object.
            ASSERT_FALSE(loaded.IsNull());
            // Nothing may be left over: a reader that stopped early would spoil whatever follows
            // this object in a larger archive.
            EXPECT_EQ(archive.GetRemaining(), 0);
            const auto& impl = *Vtrl::CheckedCast<CAuxiliaryImage>(loaded.Get());
            EXPECT_EQ(impl.GetMode(), mode);
            EXPECT_EQ(impl.GetBackground(), Background);
            const CPtr<IImage> back = loaded->GetImage();
            EXPECT_EQ(back->GetColorType(), type);
            EXPECT_TRUE(loaded->MatchesImageSize({23, 11}));
            // The same object stores the same bytes again.
            EXPECT_EQ(Store(*loaded), bytes);
        }
    }
}

// The record starts with the version, the mode and the packed colour; a background whose channel
// bytes disagree with its packed colour comes back rebuilt from the packed colour.
TEST(AuxiliaryImageArchive, StoresModeAndPackedColourBeforeTheImage)
{
    if (!ImageArchivesAvailable()) {
        GTEST_SKIP() << "the image services' image archives are not built yet";
    }
    // The channel values 1, 2 and 3 do not match the packed 0x00336699. If the channels were
    // stored too, the loaded background would equal this one and not the rebuilt one.
    const CColorDescription odd{1, 2, 3, 4, 1, 0x00336699};
    const CPtr<CAuxiliaryImage> aux = MakeAuxiliary(PatternImage(3, 2), 1, odd);
    Vtrl::CMemoryFile file;
    {
        Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
        // Serialize is called directly, so the bytes start with the version of the record itself
        // and the fixed offsets below hold.
        aux->Serialize(archive);
        archive.Close();
    }
    const std::vector<uint8_t> bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    // The header takes 1 + 4 + 4 = 9 bytes and the image must follow it. The assertion is fatal
    // because the next line reads those nine bytes.
    ASSERT_GT(bytes.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9), Bytes({{0}, Le32(1), Le32(0x00336699)}));

    const CPtr<IAuxiliaryImage> empty = Vtrl::CreateObject<IAuxiliaryImage>(Image::AuxiliaryImageName);
    auto& loaded = *Vtrl::CheckedCast<CAuxiliaryImage>(empty.Get());
    // An empty text means that no check error was raised.
    EXPECT_EQ(LoadInto(loaded, bytes), "");
    EXPECT_EQ(loaded.GetMode(), 1);
    EXPECT_EQ(loaded.GetBackground(), Image::ColorDescriptionFromPacked(0x00336699));
    EXPECT_EQ(ReadGray(loaded.GetImage()), ReadGray(aux->GetImage()));

    // Every shorter prefix is refused as damaged, and leaves the object without image.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Each prefix gets a new target, so an image left by one length cannot be mistaken for the
        // result of another.
        const CPtr<IAuxiliaryImage> target = Vtrl::CreateObject<IAuxiliaryImage>(Image::AuxiliaryImageName);
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(LoadInto(*Vtrl::CheckedCast<CAuxiliaryImage>(target.Get()), prefix), "") << length;
        // The raised error shows that a partly read image was not put into the object.
        EXPECT_TRUE(RaisesInternalError([&] { target->GetImage(); })) << length;
    }
}

} // namespace
