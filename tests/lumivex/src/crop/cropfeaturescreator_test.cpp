// The crop feature set: its 89 names against the list the classifiers were trained on and the index
// formulas, the border side's sentinels and their products, refusals, exact name look-up, corners,
// and the derived features on known operands.
#include "crop/cropfeaturescreator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "edges/imagecurve.h"
#include "internalerror.h"
#include "services.h"
#include "syntheticphoto.h"

namespace {

using Image::CCropFeaturesCreator;
using Image::CSideIndexes;
using TestSupport::RaisesInternalError;
using Vtrl::CPtr;

// The list, in vector order, as the classifiers address it.
const char* const FeatureSetExpectedNames[Image::CropFeatureCount] = {"Side Part Left",
                                                                      "Side Part Top",
                                                                      "Side Part Right",
                                                                      "Side Part Bottom",
                                                                      "Area Part",
                                                                      "Angle TopLeft",
                                                                      "Angle TopRight",
                                                                      "Angle BottomRight",
                                                                      "Angle BottomLeft",
                                                                      "Vertical Convergence",
                                                                      "Horizontal Convergence",
                                                                      "Traced Part Left",
                                                                      "Traced Part Top",
                                                                      "Traced Part Right",
                                                                      "Traced Part Bottom",
                                                                      "Horizontal Corner Position TopLeft",
                                                                      "Vertical Corner Position TopLeft",
                                                                      "Horizontal Corner Position TopRight",
                                                                      "Vertical Corner Position TopRight",
                                                                      "Horizontal Corner Position BottomRight",
                                                                      "Vertical Corner Position BottomRight",
                                                                      "Horizontal Corner Position BottomLeft",
                                                                      "Vertical Corner Position BottomLeft",
                                                                      "Aspect Ratio",
                                                                      "Side Angle Left",
                                                                      "Side Angle Top",
                                                                      "Side Angle Right",
                                                                      "Side Angle Bottom",
                                                                      "First Vanishing Line",
                                                                      "Second Vanishing Line",
                                                                      "Vanishing Point Confidence",
                                                                      "Average Weight Left",
                                                                      "Out To In Weight Left",
                                                                      "Average Weight Top",
                                                                      "Out To In Weight Top",
                                                                      "Average Weight Right",
                                                                      "Out To In Weight Right",
                                                                      "Average Weight Bottom",
                                                                      "Out To In Weight Bottom",
                                                                      "Inside Color Blue Left",
                                                                      "Outside Color Blue Left",
                                                                      "Color Diff Feature Blue Left",
                                                                      "Inside Color Green Left",
                                                                      "Outside Color Green Left",
                                                                      "Color Diff Feature Green Left",
                                                                      "Inside Color Red Left",
                                                                      "Outside Color Red Left",
                                                                      "Color Diff Feature Red Left",
                                                                      "Inside Color Blue Top",
                                                                      "Outside Color Blue Top",
                                                                      "Color Diff Feature Blue Top",
                                                                      "Inside Color Green Top",
                                                                      "Outside Color Green Top",
                                                                      "Color Diff Feature Green Top",
                                                                      "Inside Color Red Top",
                                                                      "Outside Color Red Top",
                                                                      "Color Diff Feature Red Top",
                                                                      "Inside Color Blue Right",
                                                                      "Outside Color Blue Right",
                                                                      "Color Diff Feature Blue Right",
                                                                      "Inside Color Green Right",
                                                                      "Outside Color Green Right",
                                                                      "Color Diff Feature Green Right",
                                                                      "Inside Color Red Right",
                                                                      "Outside Color Red Right",
                                                                      "Color Diff Feature Red Right",
                                                                      "Inside Color Blue Bottom",
                                                                      "Outside Color Blue Bottom",
                                                                      "Color Diff Feature Blue Bottom",
                                                                      "Inside Color Green Bottom",
                                                                      "Outside Color Green Bottom",
                                                                      "Color Diff Feature Green Bottom",
                                                                      "Inside Color Red Bottom",
                                                                      "Outside Color Red Bottom",
                                                                      "Color Diff Feature Red Bottom",
                                                                      "Weight x Length Left",
                                                                      "Weight x Traced Part Left",
                                                                      "Out To In Weight x Traced Part Left",
                                                                      "Weight x Length Top",
                                                                      "Weight x Traced Part Top",
                                                                      "Out To In Weight x Traced Part Top",
                                                                      "Weight x Length Right",
                                                                      "Weight x Traced Part Right",
                                                                      "Out To In Weight x Traced Part Right",
                                                                      "Weight x Length Bottom",
                                                                      "Weight x Traced Part Bottom",
                                                                      "Out To In Weight x Traced Part Bottom",
                                                                      "Vertical Sides Ratio",
                                                                      "Horizontal Sides Ratio"};

// A found edge: points about one pixel apart from `a` to `b` (or just the two ends), each of
// weight `weight`.
CPtr<Image::IImageCurve> FeatureSetLineCurve(Vtrl::CPoint a, Vtrl::CPoint b, uint8_t weight, int32_t pointCount = 0)
{
    // A pointCount of 2 or more is taken literally; anything less falls back to the longer axis.
    // The page's top edge from (60, 40) to (340, 50) gets 280 steps, so 281 points. As the steps
    // divide below, equal ends are allowed only with an explicit count.
    const int32_t steps = pointCount >= 2 ? pointCount - 1 : std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    Vtrl::CArray<Image::CImageCurvePoint> points;
    for (int32_t i = 0; i <= steps; ++i) {
        // Multiplying before dividing makes the last point land exactly on `b`. Halfway along the
        // top edge, i = 140 gives x = 60 + 140 = 200 and y = 40 + 5 = 45.
        const int32_t x = a.x + static_cast<int32_t>(std::lround(static_cast<double>(b.x - a.x) * i / steps));
        const int32_t y = a.y + static_cast<int32_t>(std::lround(static_cast<double>(b.y - a.y) * i / steps));
        points.Add(Image::CImageCurvePoint{x, y, weight, 0, 0});
    }
    Vtrl::CArray<Vtrl::CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    const CPtr<Image::IImageCurve> curve(new Image::CImageCurve());
    // The length is the straight distance between the ends, about 280.2 for the top edge, and does
    // not depend on how many points the curve was given.
    curve->Initialize(points, vertices, std::hypot(b.x - a.x, b.y - a.y));
    return curve;
}

constexpr int32_t FeatureSetWidth = 400;
constexpr int32_t FeatureSetHeight = 300;

// A colour photo of a page and its side lists: candidate 0 the page's edge, 1 the image border,
// 2 an edge that makes a corner at infinity (left, right) or far outside (top, bottom).
struct CFeatureSetInput {
    CPtr<Image::IImage> image;
    // Lists are ordered left, top, right, bottom. The hypotheses in the tests index into them
    // directly, so the order in which candidates are added is part of what the tests expect.
    CPtr<Image::CSidesHypotheses> sides;
};

CFeatureSetInput MakeFeatureSetInput()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    TestSupport::CSyntheticPhotoSpec spec;
    spec.Width = FeatureSetWidth;
    spec.Height = FeatureSetHeight;
    spec.Colour = true;
    spec.Corners = {{{60, 40}, {340, 50}, {330, 260}, {70, 250}}};
    CFeatureSetInput input;
    input.image = TestSupport::MakeSyntheticPhoto(spec).CreateImage();
    input.sides = new Image::CSidesHypotheses();
    const Vtrl::CPoint page[] = {{60, 40}, {340, 50}, {330, 260}, {70, 250}};
    const Vtrl::CPoint border[] = {
        {0, 0}, {FeatureSetWidth - 1, 0}, {FeatureSetWidth - 1, FeatureSetHeight - 1}, {0, FeatureSetHeight - 1}};
    // Side k joins corner (k + 3) % 4 to corner k, for the page and the border alike: the left
    // side runs from (70, 250) up to (60, 40), the top from there to (340, 50).
    for (int32_t k = 0; k < 4; ++k) {
        auto& list = input.sides->Sides[static_cast<size_t>(k)];
        list.Add(FeatureSetLineCurve(page[(k + 3) % 4], page[k], 200));
        list.Add(Image::CreateTwoPointImageCurve(border[(k + 3) % 4], border[k]));
    }
    // Left and right candidates 2: the top edge's fitted segment moved down, so exactly parallel
    // to it; top and bottom candidates 2: vertical lines through the middle.
    Vtrl::CPoint a;
    Vtrl::CPoint b;
    // The top list must already hold its page edge, so this follows the loop above. Using the ends
    // the curve itself reports, rather than the page corners, makes the copies parallel to the
    // line the geometry sees.
    input.sides->Sides[1][0]->GetEnds(a, b);
    for (int32_t k = 0; k < 4; ++k) {
        // Both ends get the same whole-pixel shift, which leaves the direction unchanged. The
        // shift is used for the left and right sides; for top and bottom it is computed but not
        // applied.
        const Vtrl::CPoint shift(k == 0 ? -20 : 10, 100);
        // The copies have just two points, so no rounded point in between can tilt their line. The
        // vertical top at x = 200 does meet the left page edge, but that edge gains one pixel in x
        // per 21 in y, so they cross near y = 40 + 140 x 21 = 2980, far below an image 300 high.
        input.sides->Sides[static_cast<size_t>(k)].Add(
            k % 2 == 0 ? FeatureSetLineCurve({a.x + shift.x, a.y + shift.y}, {b.x + shift.x, b.y + shift.y}, 120, 2)
                       : FeatureSetLineCurve({200, 20 + 10 * k}, {200, 280}, 120));
    }
    return input;
}

const CFeatureSetInput& FeatureSetInput()
{
    // Made once, at the first call, and shared by the tests through a const reference; each test
    // builds its own creator from it.
    static const CFeatureSetInput input = MakeFeatureSetInput();
    return input;
}

// Order is the contract here. A classifier addresses a feature by its number, so a swapped pair
// would still run and quietly give wrong scores. The full list and the formulas check the same
// order in two independent ways.
TEST(CropFeaturesCreator, NamesFollowTheTrainedOrderAndTheIndexFormulas)
{
    const CCropFeaturesCreator creator(FeatureSetInput().image, FeatureSetInput().sides);
    const auto& features = creator.GetFeatures();
    ASSERT_EQ(features.size(), static_cast<size_t>(Image::CropFeatureCount));
    for (int j = 0; j < Image::CropFeatureCount; ++j) {
        EXPECT_EQ(features[static_cast<size_t>(j)].Name.ToUtf8(), FeatureSetExpectedNames[j]) << j;
    }
    // Returns the first index that bears the name, or -1, which no formula below can produce; a
    // misspelt or missing name therefore fails its comparison.
    const auto at = [&](const std::string& name) {
        for (size_t j = 0; j < features.size(); ++j) {
            if (features[j].Name.ToUtf8() == name) {
                return static_cast<int>(j);
            }
        }
        return -1;
    };
    const char* const sides[] = {"Left", "Top", "Right", "Bottom"};
    const char* const corners[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft"};
    const char* const channels[] = {"Blue", "Green", "Red"};
    // The formulas cover 20 names per side or corner, 80 in all. The other nine, such as Area
    // Part, Aspect Ratio and the two sides ratios, belong to no single side and are checked by the
    // list comparison above alone.
    for (int s = 0; s < 4; ++s) {
        const std::string side = sides[s];
        const std::string corner = corners[s];
        EXPECT_EQ(at("Side Part " + side), s);
        EXPECT_EQ(at("Angle " + corner), 5 + s);
        EXPECT_EQ(at("Traced Part " + side), 11 + s);
        // The two positions of a corner are neighbours, hence the step of 2: the bottom-right
        // corner, s = 2, has its horizontal one at 19 and its vertical one at 20.
        EXPECT_EQ(at("Horizontal Corner Position " + corner), 15 + 2 * s);
        EXPECT_EQ(at("Vertical Corner Position " + corner), 16 + 2 * s);
        EXPECT_EQ(at("Side Angle " + side), 24 + s);
        EXPECT_EQ(at("Average Weight " + side), 31 + 2 * s);
        EXPECT_EQ(at("Out To In Weight " + side), 32 + 2 * s);
        for (int ch = 0; ch < 3; ++ch) {
            const std::string suffix = std::string(channels[ch]) + " " + side;
            // Colours take nine places per side: three channels, each with inside, outside and
            // difference. Green on the right side, s = 2 and ch = 1, has its difference at 41 + 18
            // + 3 = 62. Four sides fill 39 to 74.
            EXPECT_EQ(at("Inside Color " + suffix), 39 + 9 * s + 3 * ch);
            EXPECT_EQ(at("Outside Color " + suffix), 40 + 9 * s + 3 * ch);
            EXPECT_EQ(at("Color Diff Feature " + suffix), 41 + 9 * s + 3 * ch);
        }
        // The products start right behind the colours, at 39 + 4 x 9 = 75, three per side, and end
        // at 86. The two sides ratios then take 87 and 88.
        EXPECT_EQ(at("Weight x Length " + side), 75 + 3 * s);
        EXPECT_EQ(at("Weight x Traced Part " + side), 76 + 3 * s);
        EXPECT_EQ(at("Out To In Weight x Traced Part " + side), 77 + 3 * s);
    }
    // Six limitations, asked in their fixed order.
    EXPECT_EQ(creator.GetLimitations().size(), 6u);
}

TEST(CropFeaturesCreator, ValuesAreTheFeaturesRoundedToFloat)
{
    const CCropFeaturesCreator creator(FeatureSetInput().image, FeatureSetInput().sides);
    // Three accepted hypotheses: the whole page, the border on the left, and the border at top and
    // bottom, so that both ordinary values and border sentinels pass through the rounding.
    for (const CSideIndexes& h : {CSideIndexes{{0, 0, 0, 0}}, CSideIndexes{{1, 0, 0, 0}}, CSideIndexes{{0, 1, 0, 1}}}) {
        Nvrx::CSparseFloatVector vector;
        ASSERT_TRUE(creator.CalculateFeatures(h, vector));
        // All 89 entries must be present with index j at place j, although the vector type is
        // sparse. The border test below depends on this when it reads values by plain offset.
        ASSERT_EQ(vector.NumberOfElements(), Image::CropFeatureCount);
        for (int j = 0; j < Image::CropFeatureCount; ++j) {
            EXPECT_EQ(vector.GetIndexes()[j], j);
            const double value = creator.GetFeatures()[static_cast<size_t>(j)].Feature->Calculate(h);
            // Exact equality holds because the value is worked out in double and rounded to float
            // once. Multiplying two values that were already rounded could differ in the last bit.
            EXPECT_EQ(vector.GetValues()[j], static_cast<float>(value)) << j;
        }
    }
}

// An image border has no traced points to measure, so its weight features hold -1 in place of a
// value. The products make no exception for that: they multiply the sentinel like any number, and
// a classifier has to see exactly those results.
TEST(CropFeaturesCreator, ABorderSideGivesSentinelsAndTheirProducts)
{
    const CCropFeaturesCreator creator(FeatureSetInput().image, FeatureSetInput().sides);
    Nvrx::CSparseFloatVector vector;
    ASSERT_TRUE(creator.CalculateFeatures(CSideIndexes{{1, 0, 0, 0}}, vector));
    // The pointer refers to the vector's own values, so it is good only while the vector lives and
    // is not changed.
    const float* v = vector.GetValues();
    EXPECT_EQ(v[11], -1.0f); // Traced Part Left
    EXPECT_EQ(v[31], -1.0f); // Average Weight Left
    EXPECT_EQ(v[32], -1.0f); // Out To In Weight Left
    const double sidePartLeft = creator.GetFeatures()[0].Feature->Calculate(CSideIndexes{{1, 0, 0, 0}});
    // The border's left side spans the image, so its part is large. This keeps the next check from
    // passing with a product near zero.
    EXPECT_GT(sidePartLeft, 0.5);
    // The sentinel -1 times the side part gives its negative. The double is negated first and then
    // rounded, in the same order as the creator does it.
    EXPECT_EQ(v[75], static_cast<float>(-sidePartLeft)); // Weight x Length Left
    // Two sentinels multiply to +1, so a border side shows a positive product here that does not
    // mean a strong edge.
    EXPECT_EQ(v[76], 1.0f);                              // (-1) x (-1)
    EXPECT_EQ(v[77], 1.0f);
    // The found sides keep ordinary values.
    EXPECT_GE(v[12], 0.0f);
    // Only the left side is the border, so the top's average weight at 31 + 2 = 33 has to be a
    // real, positive one; a sentinel must not spread to neighbouring sides.
    EXPECT_GT(v[33], 0.0f);
}

// The refusal has to be decided before anything is written, so a caller may keep using a vector
// after a false return.
TEST(CropFeaturesCreator, ARefusedHypothesisLeavesTheVectorAsItWas)
{
    const CCropFeaturesCreator creator(FeatureSetInput().image, FeatureSetInput().sides);
    // Left candidate 2 runs parallel to the top edge: the top-left corner lies at infinity.
    for (const CSideIndexes& h : {CSideIndexes{{2, 0, 0, 0}}, CSideIndexes{{0, 0, 2, 0}}, CSideIndexes{{0, 2, 0, 0}}}) {
        Nvrx::CSparseFloatVector vector;
        // A value planted beforehand shows both kinds of damage: clearing the vector would drop
        // it, and a partial write would raise the count above 1 or replace the 7.
        vector.SetAt(3, 7.0f);
        EXPECT_FALSE(creator.CalculateFeatures(h, vector));
        ASSERT_EQ(vector.NumberOfElements(), 1);
        EXPECT_EQ(vector.GetValue(3), 7.0f);
    }
}

// Corner k is where side k meets the next side round the page: left and top for 0, top and right
// for 1. They are worked out in that order, so a failure leaves the earlier corners written.
TEST(CropFeaturesCreator, CornersStopAtTheFirstOneAtInfinity)
{
    const CCropFeaturesCreator creator(FeatureSetInput().image, FeatureSetInput().sides);
    std::array<Vtrl::CPoint, 4> corners{};
    ASSERT_TRUE(creator.GetCorners(CSideIndexes{{0, 0, 0, 0}}, corners));
    const std::array<Vtrl::CPoint, 4> page{{{60, 40}, {340, 50}, {330, 260}, {70, 250}}};
    for (size_t k = 0; k < 4; ++k) {
        // Corners come from crossing lines fitted to rounded points and are rounded again, so they
        // may miss the drawn page slightly; x and y together may be off by 2 pixels.
        EXPECT_LE(std::abs(corners[k].x - page[k].x) + std::abs(corners[k].y - page[k].y), 2) << k;
    }
    EXPECT_EQ(corners, creator.GetGeometry().GetRoundedCorners(CSideIndexes{{0, 0, 0, 0}}));
    // Right candidate 2 is parallel to the top edge: corner 1 is at infinity, corner 0 is written.
    std::array<Vtrl::CPoint, 4> partial{};
    // The marker (-7, -7) tells a corner that was never written from one set to some default such
    // as (0, 0).
    partial.fill(Vtrl::CPoint(-7, -7));
    EXPECT_FALSE(creator.GetCorners(CSideIndexes{{0, 0, 2, 0}}, partial));
    // Left and top are still the page edges, so corner 0 equals that of the full page hypothesis.
    // After a false return the array mixes valid and old corners, and its content should not be
    // used as a quadrilateral.
    EXPECT_EQ(partial[0], corners[0]);
    EXPECT_EQ(partial[1], Vtrl::CPoint(-7, -7));
}

TEST(CropFeaturesCreator, NamesAreFoundExactly)
{
    const CCropFeaturesCreator creator(FeatureSetInput().image, FeatureSetInput().sides);
    // The look-up returns the very feature object held in the list, not an equal copy, which is
    // why the pointers are compared. Red on the bottom side gives 41 + 27 + 6 = 74.
    EXPECT_EQ(creator.FindFeature(u"Side Part Right"), creator.GetFeatures()[2].Feature);
    EXPECT_EQ(creator.FindFeature(u"Color Diff Feature Red Bottom"), creator.GetFeatures()[74].Feature);
    // Different case, a trailing space, a mere prefix and an empty name all count as unknown. An
    // unknown name raises the internal error instead of returning null, so callers have no null to
    // check for.
    for (const char16_t* name : {u"side part right", u"Side Part Right ", u"Side Part", u"", u"Area part"}) {
        EXPECT_TRUE(RaisesInternalError([&] { creator.FindFeature(name); })) << Vtrl::CUnicodeString(name).ToUtf8();
    }
}

TEST(CropFeaturesCreator, MissingInputsAndNamesOutsideTheTables)
{
    const CFeatureSetInput& in = FeatureSetInput();
    // Both inputs are required, and a missing one is refused in the constructor, before any
    // feature could be asked for.
    EXPECT_TRUE(RaisesInternalError([&] { CCropFeaturesCreator(nullptr, in.sides); }));
    EXPECT_TRUE(RaisesInternalError([&] { CCropFeaturesCreator(in.image, nullptr); }));
    EXPECT_EQ(Image::GetCropSideName(3).ToUtf8(), "Bottom");
    EXPECT_EQ(Image::GetCropCornerName(2).ToUtf8(), "BottomRight");
    EXPECT_EQ(Image::GetCropChannelName(1).ToUtf8(), "Green");
    // One past the end and -1 are the nearest wrong indexes: sides and corners run from 0 to 3,
    // channels from 0 to 2.
    EXPECT_TRUE(RaisesInternalError([] { Image::GetCropSideName(4); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::GetCropCornerName(-1); }));
    EXPECT_TRUE(RaisesInternalError([] { Image::GetCropChannelName(3); }));
}

// A feature of one value.
class CFeatureSetConstant final : public Image::ISheetHypothesisFeature {
public:
    explicit CFeatureSetConstant(double value) : m_value(value) {}
    // Ignoring the hypothesis lets the derived features be tested on chosen numbers, without an
    // image or side lists.
    double Calculate(const CSideIndexes&) const override { return m_value; }

private:
    double m_value;
};

CPtr<Image::ISheetHypothesisFeature> FeatureSetValue(double value)
{
    return CPtr<Image::ISheetHypothesisFeature>(new CFeatureSetConstant(value));
}

// Multiply, divide and subtract are checked on the same operands. Only division has a special
// case: a divisor whose size is below 0.001 gives -1 instead of a huge quotient. The limit is on
// the absolute value, since -0.000999 gives -1 while the border pair -1 / -1 is divided normally
// to 1. Exactly 0.001 is still divided, and 0.5 / 0.001 gives 500.
TEST(CropFeaturesCreator, DerivedFeaturesOnKnownOperands)
{
    struct CCase {
        const char* what;
        double first;
        double second;
        double product;
        double quotient;
        double difference;
    } const cases[] = {
        {"two border sides", -1, -1, 1, 1, 0},
        {"a side part below 0.001", 0.7, 0.000999, 0.7 * 0.000999, -1, 0.7 - 0.000999},
        {"a negative one below 0.001", 0.7, -0.000999, 0.7 * -0.000999, -1, 0.7 + 0.000999},
        {"exactly 0.001", 0.5, 0.001, 0.5 * 0.001, 0.5 / 0.001, 0.5 - 0.001},
        {"zero", 3, 0, 0, -1, 3},
        {"0.1 as a quotient", 0.2, 2, 0.4, 0.1, -1.8},
    };
    // Any hypothesis will do, as the constant operands never look at it.
    const CSideIndexes h{};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = FeatureSetValue(c.first);
        const auto b = FeatureSetValue(c.second);
        EXPECT_EQ(Image::CMultiplyFeature(a, b).Calculate(h), c.product);
        // The comparison is exact, so the quotient must be a plain double division with no
        // rounding to float on the way. Zero as divisor falls under the small-divisor rule, so 3 /
        // 0 gives -1 and not infinity.
        EXPECT_EQ(Image::CDivideFeature(a, b).Calculate(h), c.quotient);
        EXPECT_EQ(Image::CSubFeature(a, b).Calculate(h), c.difference);
    }
    // The vector holds the float nearest to a double such as 0.1.
    EXPECT_EQ(static_cast<float>(Image::CDivideFeature(FeatureSetValue(0.2), FeatureSetValue(2)).Calculate(h)), 0.1f);
    // Widening 0.1f back to double does not give 0.1, so a stored vector value has to be compared
    // with the double rounded to float, never with the double itself.
    EXPECT_NE(static_cast<double>(0.1f), 0.1);
    // The three cases leave out the first operand, the second, and both; each derived feature must
    // refuse at construction rather than when it is first calculated.
    EXPECT_TRUE(RaisesInternalError([&] { Image::CMultiplyFeature(nullptr, FeatureSetValue(1)); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CDivideFeature(FeatureSetValue(1), nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { Image::CSubFeature(nullptr, nullptr); }));
}

} // namespace
