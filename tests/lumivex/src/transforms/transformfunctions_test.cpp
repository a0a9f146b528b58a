// The run-by-name functions, one row each: which parameters class they create, which slots they set
// with which values in which order, which transformer they run and whether they pass the chain.
//
// Recording stand-ins take the registered names of the outside module's classes for the length of
// one row; every slot write is recorded as (operation number, value), so each row reads like the
// table the functions are written from.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/rotator/rotationaltransformer.h"
#include "transforms/rotator/rotationparams.h"
#include "transformtesting.h"

namespace {

using namespace TransformTesting;
using Image::CColorDescription;
using Image::IImage;
using Image::IRegion;
using Vtrl::CPtr;

using CWrites = std::vector<std::pair<int, std::string>>;

// --- Values as text ---------------------------------------------------------------------------------

std::string Text(int32_t value)
{
    // The Text overloads give slot values one readable form. The recording macros call Text(value)
    // and overload resolution picks the format from the slot's declared type, so a new slot type
    // needs an overload here.
    return std::to_string(value);
}
std::string Text(uint8_t value)
{
    // Written as digits, so a threshold of 200 is recorded as "200".
    return std::to_string(int{value});
}
std::string Text(bool value)
{
    // Words keep a bool slot distinct from an integer slot holding 0 or 1, so a row also shows
    // which kind of value was written.
    return value ? "true" : "false";
}
std::string Text(double value)
{
    // Default stream formatting drops trailing zeros: 1.5 is recorded as "1.5", where
    // std::to_string would give "1.500000". It keeps six significant digits, so values that differ
    // beyond those read the same.
    std::ostringstream text;
    text << value;
    return text.str();
}
std::string Text(const Vtrl::rational& value)
{
    std::ostringstream text;
    text << value.Numerator() << "/" << value.Denominator();
    return text.str();
}
std::string Text(const CColorDescription& c)
{
    std::ostringstream text;
    // The int casts make the channels print as numbers, because a stream writes a byte-sized
    // integer as a character.
    text << "colour " << int{c.Blue} << "," << int{c.Green} << "," << int{c.Red} << " d" << int{c.Darkness} << " l"
         << c.IsLight << " #" << c.Rgb;
    return text.str();
}
std::string Text(Vtrl::CSize size)
{
    std::ostringstream text;
    text << size.cx << "x" << size.cy;
    return text.str();
}
std::string Text(Vtrl::CPoint point)
{
    std::ostringstream text;
    text << "(" << point.x << "," << point.y << ")";
    return text.str();
}
std::string Text(const std::array<double, 9>& matrix)
{
    std::ostringstream text;
    text << "matrix";
    for (const double value : matrix) {
        text << " " << value;
    }
    return text.str();
}
std::string Text(IRegion* region)
{
    if (region == nullptr) {
        return "null";
    }
    // A region is reduced to its bounding box, so two regions of different shape with the same box
    // give the same text. Whether the very same object was passed is tested separately at the end
    // of the file.
    const Vtrl::CRect box = region->GetBoundingRect();
    std::ostringstream text;
    text << "region[" << box.left << "," << box.top << "," << box.right << "," << box.bottom << "]";
    return text.str();
}
std::string Text(IImage* image)
{
    // Images are told apart by size alone, so a row's companion image should differ in size from
    // the source; the rows use 4 x 3 against 12 x 8.
    return image == nullptr ? "null" : "image " + Text(SizeOf(*image));
}
std::string Text(Vtrl::IObject* object)
{
    // Chosen when the slot is declared as IObject, even if a region is passed in. That is why the
    // painting row expects "Image.Region" and not a bounding box.
    return object == nullptr ? "null" : Vtrl::GetObjectClassName(object).ToUtf8();
}

// --- Recording parameters ---------------------------------------------------------------------------

class CFakeParams : public virtual Vtrl::IObject {
public:
    // The constructor and destructor keep a count of fake parameters alive. Tests compare it
    // before and after a call to find a reference that was not released.
    CFakeParams() { ++Live(); }
    ~CFakeParams() override { --Live(); }
    static int& Live()
    {
        // One counter serves all the fake classes, so a leaked object is noticed whichever class
        // it belongs to.
        static int live = 0;
        return live;
    }
    CWrites writes;

protected:
    // Writes are appended and not merged, so order counts and a slot set twice gives two entries,
    // which makes the comparison with the row fail.
    void Record(int slot, std::string value) { writes.emplace_back(slot, std::move(value)); }
};

// Defines getter, setter and field for a slot whose setter takes its value by copy. The setter
// records first and then stores; getters leave no trace. The braces zero the field, so an unset
// slot reads as 0 or false. The macro ends with the field's semicolon, so its uses carry none.
#define FAKE_VALUE(slot, Type, Name)                                                                                   \
    Type Get##Name() const override                                                                                    \
    {                                                                                                                  \
        return m_##Name;                                                                                               \
    }                                                                                                                  \
    void Set##Name(Type value) override                                                                                \
    {                                                                                                                  \
        Record(slot, Text(value));                                                                                     \
        m_##Name = value;                                                                                              \
    }                                                                                                                  \
    Type m_##Name{};

// The same for setters that take a const reference. The two forms cannot be swapped: override
// makes the compiler reject a signature that differs from the interface.
#define FAKE_REF(slot, Type, Name)                                                                                     \
    Type Get##Name() const override                                                                                    \
    {                                                                                                                  \
        return m_##Name;                                                                                               \
    }                                                                                                                  \
    void Set##Name(const Type& value) override                                                                         \
    {                                                                                                                  \
        Record(slot, Text(value));                                                                                     \
        m_##Name = value;                                                                                              \
    }                                                                                                                  \
    Type m_##Name{};

// For object slots: the setter takes a raw pointer, null included, and the field is a CPtr, so the
// parameters keep the object alive after the caller drops its own reference.
#define FAKE_OBJECT(slot, Type, Name)                                                                                  \
    CPtr<Type> Get##Name() const override                                                                              \
    {                                                                                                                  \
        return m_##Name;                                                                                               \
    }                                                                                                                  \
    void Set##Name(Type* value) override                                                                               \
    {                                                                                                                  \
        Record(slot, Text(value));                                                                                     \
        m_##Name = value;                                                                                              \
    }                                                                                                                  \
    CPtr<Type> m_##Name;

class CFakeRotation : public CFakeParams, public Image::IImageRotationParams {
public:
    // The first argument is the operation number under which a write is recorded. The rows below
    // use these numbers, so changing one here means changing each row that expects it.
    FAKE_REF(1, Vtrl::rational, Angle)
    FAKE_REF(3, CColorDescription, BackgroundColor)
    FAKE_VALUE(5, bool, PreserveBackground)
    FAKE_VALUE(7, bool, PlainBorder)
    FAKE_VALUE(9, bool, RotateBWThroughGray)
};

// Shared by three rows that use it differently: the two conversions to gray write the mode in slot
// 1 and leave the threshold alone, while ConvertToRleImage writes the threshold in slot 3 and
// leaves the mode alone.
class CFakeColority : public CFakeParams, public Image::IColorityConversionParams {
public:
    FAKE_VALUE(1, int32_t, ConversionMode)
    FAKE_VALUE(3, uint8_t, Threshold)
};

class CFakeInversion : public CFakeParams, public Image::IInversionParams {
public:
    FAKE_OBJECT(1, IRegion, Region)
};

class CFakePainting : public CFakeParams, public Image::IPaintingParams {
public:
    // Declared as a plain object and not as a region, so the slot is recorded by class name.
    FAKE_OBJECT(1, Vtrl::IObject, PaintRegions)
};

class CFakeReplacement : public CFakeParams, public Image::IBWPixelReplacementParams {
public:
    FAKE_VALUE(1, int32_t, Kind)
    FAKE_OBJECT(3, IImage, CompanionImage)
    FAKE_OBJECT(5, Vtrl::IObject, ReplaceRegions)
};

// Serves the MirrorImage row and also plays the wrong class in the failure tests, where it is
// registered under the name of the inversion parameters.
class CFakeMirror : public CFakeParams, public Image::IMirrorParams {
public:
    FAKE_VALUE(1, int32_t, Direction)
};

class CFakeCut : public CFakeParams, public Image::ICutParams {
public:
    FAKE_OBJECT(1, IRegion, Region)
    FAKE_REF(3, CColorDescription, FillColor)
};

// Used with a ready object, so the row for it checks that none of these seven slots is written by
// the function.
class CFakePerspective : public CFakeParams, public Image::IPerspectiveRemovalParams {
public:
    FAKE_VALUE(1, Vtrl::CPoint, TopLeft)
    FAKE_VALUE(3, Vtrl::CPoint, TopRight)
    FAKE_VALUE(5, Vtrl::CPoint, BottomLeft)
    FAKE_VALUE(7, Vtrl::CPoint, BottomRight)
    FAKE_REF(9, CColorDescription, FillColor)
    FAKE_VALUE(11, double, AspectRatio)
    FAKE_VALUE(13, int32_t, Flags)
};

class CFakeProjective : public CFakeParams, public Image::IProjectiveTransformationParams {
public:
    using CMatrix = std::array<double, 9>;
    // The alias is needed because the preprocessor would split std::array<double, 9> at its comma
    // and see four macro arguments.
    FAKE_REF(1, CMatrix, Matrix)
    FAKE_VALUE(3, Vtrl::CSize, OutputSize)
    FAKE_REF(5, CColorDescription, FillColor)
};

class CFakeGauss : public CFakeParams, public Image::IGaussSmoothingParams {
public:
    FAKE_VALUE(1, double, Sigma)
};

class CFakeAveraging : public CFakeParams, public Image::IAveragingParams {
public:
    FAKE_VALUE(1, int32_t, Mode)
    FAKE_VALUE(3, int32_t, WindowSize)
};

class CFakeAutoContrast : public CFakeParams, public Image::IAutoContrastParams {
public:
    FAKE_VALUE(1, double, LowClipFraction)
    FAKE_VALUE(3, double, HighClipFraction)
};

class CFakeShadows : public CFakeParams, public Image::IShadowsHighlightsParams {
public:
    FAKE_VALUE(1, double, ShadowsAmount)
    FAKE_VALUE(3, double, HighlightsAmount)
    FAKE_VALUE(5, int32_t, Radius)
};

// ApplyGrayMorphology(s, 5, 3) writes the size first, then the operation, then the direction, so
// its row lists slots 3, 1, 5 and would fail if they were sorted.
class CFakeGrayMorphology : public CFakeParams, public Image::IGrayMorphologyParams {
public:
    FAKE_VALUE(1, int32_t, Operation)
    FAKE_VALUE(3, int32_t, Size)
    FAKE_VALUE(5, int32_t, Direction)
};

class CFakeMorphologicalFilter : public CFakeParams, public Image::IMorphologicalFilteringParams {
public:
    FAKE_VALUE(1, int32_t, Mode)
    FAKE_VALUE(3, int32_t, Operation)
    FAKE_VALUE(5, int32_t, ElementWidth)
    FAKE_VALUE(7, int32_t, Size)
};

class CFakeIsolated : public CFakeParams, public Image::IIsolatedPointsRemovalParams {
public:
    FAKE_OBJECT(1, IRegion, Region)
};

class CFakeGarbage : public CFakeParams, public Image::IGarbageRemovalParams {
public:
    FAKE_OBJECT(1, IRegion, Region)
    FAKE_VALUE(3, int32_t, SpeckSize)
    FAKE_VALUE(5, bool, FourConnected)
};

class CFakeExpansion : public CFakeParams, public Image::IRLEStrokesExpansionParams {
public:
    FAKE_VALUE(1, int32_t, Amount)
    FAKE_VALUE(3, int32_t, Mode)
};

class CFakeContraction : public CFakeParams, public Image::IRLEStrokesContractionParams {
public:
    FAKE_VALUE(1, int32_t, Amount)
    FAKE_VALUE(3, int32_t, Mode)
};

// Both filtration functions use this class and run the same transformer; their rows differ in the
// kind written to slot 1, 0 or 1, and in the length, 6 from the caller or 3 set by the function
// itself.
class CFakeFiltration : public CFakeParams, public Image::IRLEStrokesFiltrationParams {
public:
    FAKE_VALUE(1, int32_t, Kind)
    FAKE_VALUE(3, int32_t, Length)
};

#undef FAKE_VALUE
#undef FAKE_REF
#undef FAKE_OBJECT

// --- The recording transformer ----------------------------------------------------------------------

struct CRun {
    std::string transformer;
    // This reference keeps the parameters alive after the function under test returns, so their
    // writes can be inspected. It also counts as a live object until Runs() is cleared.
    CPtr<Vtrl::IObject> params;
    // Kept for an identity check alone: it holds no reference and is not dereferenced.
    const void* chain = nullptr;
};

std::vector<CRun>& Runs()
{
    // The list is static because the function under test creates the transformer by name and the
    // test has no pointer to it. It therefore outlives a test and must be cleared between tests.
    static std::vector<CRun> runs;
    return runs;
}

// Takes the registered name of one transformer at a time; returns its source.
class CFakeTransformer final : public Image::IImageTransformer {
public:
    CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                           Image::ICompoundCoordinatesConverter* chain) const override
    {
        // The name is looked up at run time, since this one class is registered under a different
        // transformer name for each row. Recording it proves which name the function asked for.
        Runs().push_back({Vtrl::GetObjectClassName(this).ToUtf8(), CPtr<Vtrl::IObject>(params), chain});
        // Handing the source back lets a row check that the function returns the transformer's
        // result unchanged.
        return CPtr<IImage>(source);
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
};

// --- Rows ---------------------------------------------------------------------------------------------

// Registers one stand-in class under a name for as long as the returned object lives.
using CRegistrar = std::function<std::shared_ptr<void>()>;

// Returns a function that registers, not a registration: Rows() builds all rows up front, and
// several need the same name, so a class may be registered only when its own row runs. The pointer
// to the name is captured, so the string must outlive the row.
template <class C, class I> CRegistrar Stand(const char16_t* name)
{
    // shared_ptr<void> hides the registration's type but still runs its destructor, so
    // registrations of different classes fit one signature.
    return [name] { return std::make_shared<Vtrl::CClassRegistration<C, I>>(name); };
}

struct CParamsClass {
    const char16_t* name = nullptr;
    // Empty for functions that take no parameters; the test checks for this before calling it.
    CRegistrar registrar;
};

template <class C, class I> CParamsClass Params(const char16_t* name)
{
    return {name, Stand<C, I>(name)};
}

template <class I> CPtr<I> As(const CPtr<Vtrl::IObject>& object)
{
    // Gives null when the object does not implement the interface. The rows use it to turn the
    // untyped given object into the type their function expects.
    return CPtr<I>(dynamic_cast<I*>(object.Get()));
}

using CChain = CPtr<Image::ICompoundCoordinatesConverter>;
using CCall = std::function<CPtr<IImage>(const CPtr<IImage>&, const CPtr<Vtrl::IObject>& given, const CChain&)>;

struct CRow {
    const char* function;
    CParamsClass params; // none when the name is null
    // When set, the test creates the object before the call and expects it to arrive unwritten;
    // when clear, the function has to create it and writes is compared.
    bool given;          // the caller passes a ready parameters object of that class
    const char16_t* transformer;
    bool chain; // the function passes a chain
    // Every row gets the source, the given object and the chain and ignores what its function does
    // not take, so one test body can drive them all.
    CCall call;
    // The empty default lets rows with ready parameters or with none leave the list out.
    CWrites writes = {}; // slot writes of a parameters object the function creates
};

CPtr<IRegion> RectRegion(int32_t l, int32_t t, int32_t r, int32_t b)
{
    // Created through the registry, so the object reports the class name "Image.Region" that some
    // rows expect.
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    region->SetRect({l, t, r, b});
    return region;
}

const CColorDescription Fill{10, 20, 30, 226, 0, 0x0A141E};
// Derived with Text instead of spelled out, so expected and recorded colours cannot drift apart in
// format. It must stay below Fill, because constants in one file are initialised in order of
// definition.
const std::string FillText = Text(Fill);

std::vector<CRow> Rows()
{
    using namespace Image;
    // A new region per call. The lambdas that use it capture by value, since they run long after
    // Rows() has returned.
    const auto region = [] { return RectRegion(2, 3, 7, 9); };
    // The first field also becomes the test's name, so it must be unique and made of letters,
    // digits and underscores. Functions with several overloads or argument cases get a row for
    // each, such as CutImageRegion and CutImageRect.
    return {
        {"RotateImageByParams", Params<CFakeRotation, IImageRotationParams>(RotationParamsName), true,
         RotationalImageTransformerName, true,
         [](auto& s, auto& g, auto& c) { return RotateImageByParams(s, As<IImageRotationParams>(g), c); }},
        {"RotateImage",
         Params<CFakeRotation, IImageRotationParams>(RotationParamsName),
         false,
         RotationalImageTransformerName,
         true,
         [](auto& s, auto&, auto& c) { return RotateImage(s, Vtrl::rational(30, 7), Fill, c); },
         {{1, "30/7"}, {3, FillText}}},
        {"CutImageRegion",
         Params<CFakeCut, ICutParams>(CutParamsName),
         false,
         CutTransformerName,
         true,
         [=](auto& s, auto&, auto& c) { return CutImage(s, region(), Fill, c); },
         {{1, "region[2,3,7,9]"}, {3, FillText}}},
        {"CutImageRect",
         Params<CFakeCut, ICutParams>(CutParamsName),
         false,
         CutTransformerName,
         true,
         [](auto& s, auto&, auto& c) { return CutImage(s, Vtrl::CRect(4, 5, 6, 7), Fill, c); },
         {{1, "region[4,5,6,7]"}, {3, FillText}}},
        {"CutImageToRect",
         Params<CFakeCut, ICutParams>(CutParamsName),
         false,
         CutTransformerName,
         false,
         [](auto& s, auto&, auto&) {
             // One write is expected: the function sets the region and leaves the fill colour at
             // the parameters' own default. It takes no chain, so the transformer must receive
             // null.
             return CutImageToRect(s, {1, 2, 5, 6});
         },
         {{1, "region[1,2,5,6]"}}},
        {"MirrorImage",
         Params<CFakeMirror, IMirrorParams>(MirrorParamsName),
         false,
         MirrorTransformerName,
         true,
         [](auto& s, auto&, auto& c) { return MirrorImage(s, MD_TopBottom, c); },
         {{1, "1"}}},
        {"InvertImageWhole",
         Params<CFakeInversion, IInversionParams>(InversionParamsName),
         false,
         InversionTransformerName,
         true,
         [](auto& s, auto&, auto& c) { return InvertImage(s, nullptr, c); },
         {{1, "null"}}},
        {"InvertImageRegion",
         Params<CFakeInversion, IInversionParams>(InversionParamsName),
         false,
         InversionTransformerName,
         true,
         [=](auto& s, auto&, auto& c) { return InvertImage(s, region(), c); },
         {{1, "region[2,3,7,9]"}}},
        {"ConvertColorityToGray",
         Params<CFakeColority, IColorityConversionParams>(ColorityConversionParamsName),
         false,
         ColorityConversionToGrayTransformerName,
         true,
         [](auto& s, auto&, auto& c) { return ConvertColorityToGray(s, c); },
         {{1, "0"}}},
        {"ConvertColorToGray",
         Params<CFakeColority, IColorityConversionParams>(ColorityConversionParamsName),
         false,
         ColorityConversionToGrayTransformerName,
         false,
         [](auto& s, auto&, auto&) { return ConvertColorToGray(s); },
         {{1, "1"}}},
        {"ConvertColorityToRGB",
         {},
         false,
         ColorityConversionToRGBTransformerName,
         false,
         [](auto& s, auto&, auto&) { return ConvertColorityToRGB(s); }},
        {"ConvertToRleImage",
         Params<CFakeColority, IColorityConversionParams>(ColorityConversionParamsName),
         false,
         ColorityConversionToRLETransformerName,
         false,
         [](auto& s, auto&, auto&) { return ConvertToRleImage(s, 200); },
         {{3, "200"}}},
        {"ApplyGrayMorphology",
         Params<CFakeGrayMorphology, IGrayMorphologyParams>(GrayMorphologyParamsName),
         false,
         GrayMorphologyTransformerName,
         false,
         [](auto& s, auto&, auto&) { return ApplyGrayMorphology(s, 5, 3); },
         {{3, "5"}, {1, "3"}, {5, "0"}}},
        {"RunGrayMorphologyTransformer", Params<CFakeGrayMorphology, IGrayMorphologyParams>(GrayMorphologyParamsName),
         true, GrayMorphologyTransformerName, true,
         [](auto& s, auto& g, auto& c) { return RunGrayMorphologyTransformer(s, As<IGrayMorphologyParams>(g), c); }},
        {"GaussSmoothImage",
         Params<CFakeGauss, IGaussSmoothingParams>(GaussSmoothingParamsName),
         false,
         GaussSmoothingTransformerName,
         false,
         [](auto& s, auto&, auto&) { return GaussSmoothImage(s, 1.5); },
         {{1, "1.5"}}},
        {"GaussSmoothImageInteger",
         Params<CFakeGauss, IGaussSmoothingParams>(GaussSmoothingParamsName),
         false,
         GaussSmoothingIntegerCalculationsTransformerName,
         false,
         [](auto& s, auto&, auto&) { return GaussSmoothImageInteger(s, 2.25); },
         {{1, "2.25"}}},
        {"DownscaleTwiceWithSmoothing",
         {},
         false,
         DownscaleTwiceWithSmoothingTransformerName,
         false,
         [](auto& s, auto&, auto&) { return DownscaleTwiceWithSmoothing(s); }},
        {"StretchImageTwice",
         {},
         false,
         StretchTwiceTransformerName,
         false,
         [](auto& s, auto&, auto&) { return StretchImageTwice(s); }},
        {"RunMorphologicalFilter",
         Params<CFakeMorphologicalFilter, IMorphologicalFilteringParams>(MorphologicalFilteringParamsName), true,
         MorphologicalFilterName, false,
         [](auto& s, auto& g, auto&) { return RunMorphologicalFilter(s, As<IMorphologicalFilteringParams>(g)); }},
        {"ComputeGradientMagnitude",
         {},
         false,
         GradientMagnitudeCalculatorName,
         false,
         [](auto& s, auto&, auto&) { return ComputeGradientMagnitude(s); }},
        {"BinarizeWithFastBinarizer",
         {},
         false,
         FastBinarizerName,
         false,
         [](auto& s, auto&, auto&) { return BinarizeWithFastBinarizer(s); }},
        {"TransposeImage",
         {},
         false,
         TranspositionImageTransformerName,
         false,
         [](auto& s, auto&, auto&) { return TransposeImage(s); }},
        {"TransposeBWImage",
         {},
         false,
         BWImageTransposingTransformerName,
         false,
         [](auto& s, auto&, auto&) { return TransposeBWImage(s); }},
        {"RemoveGarbage",
         Params<CFakeGarbage, IGarbageRemovalParams>(GarbageRemovalParamsName),
         false,
         GarbageRemovalTransformerName,
         true,
         [=](auto& s, auto&, auto& c) { return RemoveGarbage(s, region(), 9, c); },
         {{1, "region[2,3,7,9]"}, {3, "9"}, {5, "false"}}},
        {"RunShadowsHighlightsTransformer", Params<CFakeShadows, IShadowsHighlightsParams>(ShadowsHighlightsParamsName),
         true, ShadowsHighlightsTransformerName, false,
         [](auto& s, auto& g, auto&) { return RunShadowsHighlightsTransformer(s, As<IShadowsHighlightsParams>(g)); }},
        {"AverageImage",
         Params<CFakeAveraging, IAveragingParams>(AveragingParamsName),
         false,
         AveragingTransformerName,
         false,
         [](auto& s, auto&, auto&) { return AverageImage(s); },
         {{1, "0"}, {3, "3"}}},
        {"PaintRegionOnImage",
         Params<CFakePainting, IPaintingParams>(PaintingParamsName),
         false,
         PaintingTransformerName,
         true,
         [=](auto& s, auto&, auto& c) { return PaintRegionOnImage(s, region(), c); },
         {{1, "Image.Region"}}},
        {"ReplaceBWPixelsKind0",
         Params<CFakeReplacement, IBWPixelReplacementParams>(BWPixelReplacementParamsName),
         false,
         BWPixelReplacementTransformerName,
         true,
         [=](auto& s, auto&, auto& c) { return ReplaceBWPixelsKind0(s, GrayImage(4, 3), region(), c); },
         {{1, "0"}, {3, "image 4x3"}, {5, "Image.Region"}}},
        {"ReplaceBWPixelsKind1",
         Params<CFakeReplacement, IBWPixelReplacementParams>(BWPixelReplacementParamsName),
         false,
         BWPixelReplacementTransformerName,
         true,
         [](auto& s, auto&, auto& c) { return ReplaceBWPixelsKind1(s, nullptr, nullptr, c); },
         {{1, "1"}, {3, "null"}, {5, "null"}}},
        {"RemoveIsolatedPoints",
         Params<CFakeIsolated, IIsolatedPointsRemovalParams>(IsolatedPointsRemovalParamsName),
         false,
         IsolatedPointsFilterName,
         true,
         [=](auto& s, auto&, auto& c) { return RemoveIsolatedPoints(s, region(), c); },
         {{1, "region[2,3,7,9]"}}},
        {"ExpandRleStrokes",
         Params<CFakeExpansion, IRLEStrokesExpansionParams>(RLEStrokesExpansionParamsName),
         false,
         RLEStrokesExpansionTransformerName,
         false,
         [](auto& s, auto&, auto&) { return ExpandRleStrokes(s, 4); },
         {{1, "4"}, {3, "0"}}},
        {"ContractRleStrokes",
         Params<CFakeContraction, IRLEStrokesContractionParams>(RLEStrokesContractionParamsName),
         false,
         RLEStrokesContractionTransformerName,
         false,
         [](auto& s, auto&, auto&) { return ContractRleStrokes(s, 2); },
         {{1, "2"}, {3, "0"}}},
        {"FilterRleStrokes",
         Params<CFakeFiltration, IRLEStrokesFiltrationParams>(RLEStrokesFiltrationParamsName),
         false,
         RLEStrokesFilterName,
         false,
         [](auto& s, auto&, auto&) { return FilterRleStrokes(s, 6); },
         {{1, "0"}, {3, "6"}}},
        {"FilterRleStrokesKind1",
         Params<CFakeFiltration, IRLEStrokesFiltrationParams>(RLEStrokesFiltrationParamsName),
         false,
         RLEStrokesFilterName,
         false,
         [](auto& s, auto&, auto&) { return FilterRleStrokesKind1(s); },
         {{1, "1"}, {3, "3"}}},
        {"RunPerspectiveRemovalTransformer",
         Params<CFakePerspective, IPerspectiveRemovalParams>(PerspectiveRemovalParamsName), true,
         PerspectiveRemovalTransformerName, true,
         [](auto& s, auto& g, auto& c) {
             // The row lists no writes, because the object is the caller's: the function may pass
             // it on together with the chain but must not set a slot.
             return RunPerspectiveRemovalTransformer(s, As<IPerspectiveRemovalParams>(g), c);
         }},
        {"RunProjectiveTransformation",
         Params<CFakeProjective, IProjectiveTransformationParams>(ProjectiveTransformationParamsName), true,
         ProjectiveTransformationName, true,
         [](auto& s, auto& g, auto& c) {
             return RunProjectiveTransformation(s, As<IProjectiveTransformationParams>(g), c);
         }},
        {"RunAutoContrast", Params<CFakeAutoContrast, IAutoContrastParams>(AutoContrastParamsName), true,
         AutoContrastTransformerName, false,
         [](auto& s, auto& g, auto&) { return RunAutoContrast(s, As<IAutoContrastParams>(g)); }},
    };
}

// The library's classes that rows stand in for: each is withdrawn from the registry while its
// row runs and registered again, with its own factory, afterwards.
const std::type_info* LibraryClass(const char16_t* name)
{
    // The names are compared as text, not by pointer, so a match does not depend on where the
    // string is stored.
    const Vtrl::CUnicodeString text(name);
    if (text == Vtrl::CUnicodeString(Image::RotationParamsName)) {
        return &typeid(Image::CImageRotationParams);
    }
    if (text == Vtrl::CUnicodeString(Image::RotationalImageTransformerName)) {
        return &typeid(Image::CRotationalImageTransformer);
    }
    // Null makes the row test fail with a request to drop the row, so a newly registered library
    // class is not silently replaced by a fake. A class belongs in this list if its row is to be
    // kept.
    return nullptr;
}

class CWithdrawn {
public:
    CWithdrawn(const char16_t* name, const std::type_info& type)
        : m_type(type), m_info{{}, typeid(void), nullptr, {}, 0}
    {
        // The entry has to be saved before it is unregistered, as it carries the factory,
        // interfaces and flags the destructor needs. The values m_info starts with are
        // placeholders that this call overwrites.
        EXPECT_TRUE(Vtrl::FindClassInfo(name, m_info));
        EXPECT_EQ(m_info.type, std::type_index(type));
        Vtrl::UnregisterCreateObjectFunction(type);
    }
    // A copy would register the class a second time when it was destroyed.
    CWithdrawn(const CWithdrawn&) = delete;
    CWithdrawn& operator=(const CWithdrawn&) = delete;
    ~CWithdrawn()
    {
        // Runs on any exit from the test, a failed ASSERT included, so later tests find the
        // library's class under its name again.
        Vtrl::RegisterCreateObjectFunction(m_info.factory, m_type, m_info.name, m_info.interfaces, m_info.flags);
    }

private:
    // A reference is enough, since type_info objects from typeid last until the program ends.
    const std::type_info& m_type;
    Vtrl::CClassInfo m_info;
};

// GoogleTest finds this by argument-dependent lookup and prints the function's name for a failed
// row, instead of the bytes of the structure.
void PrintTo(const CRow& row, std::ostream* out)
{
    *out << row.function;
}

class TransformFunctions : public ::testing::TestWithParam<CRow> {
protected:
    void SetUp() override
    {
        RegisterTestTransformers();
        Runs().clear();
    }
    // Also covers a test that stopped at an ASSERT: its recorded runs would otherwise keep
    // parameters alive and upset the live count of the next test.
    void TearDown() override { Runs().clear(); }
};

TEST_P(TransformFunctions, SetTheSlotsAndRunTheTransformerByName)
{
    const CRow& row = GetParam();
    // Declared before the two registrations below, so it is destroyed after them: the fakes give
    // up their names first, and then the library's classes take them back. The other order would
    // register a name still in use.
    std::vector<std::unique_ptr<CWithdrawn>> withdrawn;
    for (const char16_t* name : {row.params.name, row.transformer}) {
        // The name is null for functions without parameters, and a name nobody has registered
        // needs no withdrawal.
        if (name != nullptr && Vtrl::IsRegisteredClassName(name)) {
            const std::type_info* type = LibraryClass(name);
            if (type == nullptr) {
                // FAIL returns from the test here, and classes already withdrawn in this loop are
                // restored by their destructors.
                FAIL() << Vtrl::CUnicodeString(name).ToUtf8()
                       << " is a class of the library now: test its function directly and drop its row";
            }
            withdrawn.push_back(std::make_unique<CWithdrawn>(name, *type));
        }
    }
    // The second pair of parentheses performs the registration; it lasts as long as this variable.
    const std::shared_ptr<void> transformer = Stand<CFakeTransformer, Image::IImageTransformer>(row.transformer)();
    const std::shared_ptr<void> params = row.params.registrar ? row.params.registrar() : nullptr;

    const CPtr<IImage> source = GrayImage(12, 8);
    const CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
    // Created after the fake class is registered, because the object is made by name, and before
    // the live count is taken, so that the count includes it.
    const CPtr<Vtrl::IObject> given = row.given ? Vtrl::DoCreateObject(row.params.name) : nullptr;
    const int liveBefore = CFakeParams::Live();

    EXPECT_EQ(row.call(source, given, chain), source);
    // Must be an ASSERT, since the next line takes element 0.
    ASSERT_EQ(Runs().size(), 1u);
    const CRun& run = Runs()[0];
    EXPECT_EQ(run.transformer, Vtrl::CUnicodeString(row.transformer).ToUtf8());
    // The cast goes through the interface before void, because the fake stored the address of the
    // interface part, which may differ from the address of the whole object.
    EXPECT_EQ(run.chain, row.chain
                             ? static_cast<const void*>(static_cast<Image::ICompoundCoordinatesConverter*>(chain.Get()))
                             : nullptr);
    if (row.params.name == nullptr) {
        EXPECT_TRUE(run.params.IsNull());
    } else if (row.given) {
        EXPECT_EQ(run.params, given) << "ready parameters are handed on unchanged";
        // The interface type does not know about recording, so a dynamic_cast reaches the fake's
        // own list; with a reference it throws if the object is of another class.
        EXPECT_TRUE(dynamic_cast<CFakeParams&>(*run.params).writes.empty());
    } else {
        ASSERT_TRUE(run.params);
        EXPECT_EQ(Vtrl::GetObjectClassName(run.params.Get()), Vtrl::CUnicodeString(row.params.name));
        // Compares slots, values and order in one step; a missing, extra or reordered write fails.
        EXPECT_EQ(dynamic_cast<CFakeParams&>(*run.params).writes, row.writes);
    }
    // Releases the run's reference before counting, otherwise the created parameters would still
    // be alive. run refers into this list and must not be used after this line.
    Runs().clear();
    EXPECT_EQ(CFakeParams::Live(), liveBefore) << "the function keeps no reference to its parameters";
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, TransformFunctions, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<CRow>& info) { return std::string(info.param.function); });

// --- Failures ---------------------------------------------------------------------------------------

class TransformFunctionFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestTransformers();
        Runs().clear();
    }
    void TearDown() override { Runs().clear(); }
};

TEST_F(TransformFunctionFailures, AMissingOrForeignParametersClassIsAnInternalError)
{
    const CPtr<IImage> source = GrayImage(4, 4);
    // The transformer is available and the parameters class is not, so the error can come only
    // from creating the parameters.
    const auto transformer = Stand<CFakeTransformer, Image::IImageTransformer>(Image::InversionTransformerName)();
    CPtr<IImage> out = source;
    EXPECT_TRUE(RaisesInternalError([&] { out = Image::InvertImage(GrayImage(2, 2), nullptr); }));
    {
        // Creation by name now succeeds, but the object is a mirror parameters object without the
        // inversion interface. The inner scope ends this registration before the checks that
        // follow.
        const auto foreign = Stand<CFakeMirror, Image::IMirrorParams>(Image::InversionParamsName)();
        EXPECT_TRUE(RaisesInternalError([&] { out = Image::InvertImage(GrayImage(2, 2), nullptr); }));
    }
    // The exception leaves before the assignment, so out still holds what it was given at the
    // start.
    EXPECT_EQ(out, source);
    EXPECT_TRUE(Runs().empty());
    // The wrong object was created and then rejected, so a count of zero shows that the error path
    // released it.
    EXPECT_EQ(CFakeParams::Live(), 0);
}

TEST_F(TransformFunctionFailures, AMissingTransformerIsAnInternalErrorAndTheParametersAreReleased)
{
    // The reverse case: the parameters can be created and set, and the failure comes later, when
    // the transformer is looked up.
    const auto params = Stand<CFakeMirror, Image::IMirrorParams>(Image::MirrorParamsName)();
    const CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
    EXPECT_TRUE(RaisesInternalError([&] { Image::MirrorImage(GrayImage(3, 3), Image::MD_LeftRight, chain); }));
    EXPECT_EQ(CFakeParams::Live(), 0);
    // A failed call must not leave a converter in the caller's chain, which would describe a
    // transformation that did not take place.
    EXPECT_EQ(chain->GetCount(), 0);
}

TEST_F(TransformFunctionFailures, TheRegionGivenIsTheObjectTheParametersHold)
{
    const auto transformer = Stand<CFakeTransformer, Image::IImageTransformer>(Image::InversionTransformerName)();
    const auto params = Stand<CFakeInversion, Image::IInversionParams>(Image::InversionParamsName)();
    const CPtr<IRegion> region = RectRegion(0, 0, 2, 2);
    // The result is dropped, since the recorded run is what matters. The run keeps the parameters
    // alive for the check below.
    Image::InvertImage(GrayImage(3, 3), region);
    ASSERT_EQ(Runs().size(), 1u);
    // Compares pointers: a copy of the region would be recorded with the same text in a row but
    // would fail here.
    EXPECT_EQ(As<Image::IInversionParams>(Runs()[0].params)->GetRegion(), region);
}

} // namespace
