// The model classes: a hand-computed tree ensemble, the logistic and constant models, and their
// archive forms, damaged ones included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Nvrx/model.h"
#include "internalerror.h"
#include "nevrixtesting.h"

namespace {

using NevrixTesting::Bytes;
using NevrixTesting::CheckErrorOf;

// The children are indexes into the same tree's node list, not pointers, and must lie after the
// node itself; the value is used by leaves only, hence 0.
Nvrx::CGradientBoostNode Inner(int32_t feature, float threshold, int32_t left, int32_t right)
{
    return {feature, threshold, left, right, 0.0f};
}

// Feature -1 marks a leaf. Other negative features are refused, as RefusesTreesThatDoNotEnd checks
// with -2.
Nvrx::CGradientBoostNode Leaf(float value)
{
    return {-1, 0.0f, -1, -1, value};
}

// Base 0.1; tree 1: x0 < 0.5 ? 1 : -1; tree 2: x2 < 2 ? (x1 < 0 ? 0.5 : 0.25) : -0.75.
Vtrl::CPtr<Nvrx::CGradientBoostModel> TinyEnsemble()
{
    Vtrl::CPtr<Nvrx::CGradientBoostModel> model(new Nvrx::CGradientBoostModel);
    model->SetBaseScore(0.1);
    model->AddTree({Inner(0, 0.5f, 1, 2), Leaf(1.0f), Leaf(-1.0f)});
    // Node 0 tests x2 and leads to node 1 or to the leaf -0.75 at index 2; node 1 tests x1 and
    // leads to the leaves at 3 and 4. Reordering the list means renumbering the children.
    model->AddTree({Inner(2, 2.0f, 1, 2), Inner(1, 0.0f, 3, 4), Leaf(-0.75f), Leaf(0.5f), Leaf(0.25f)});
    return model;
}

Nvrx::CFloatVector Dense(std::initializer_list<float> values)
{
    // The size is fixed before the elements are set, because SetAt refuses an index outside the
    // vector. An empty list gives a vector of size 0, which the tests use as input.
    Nvrx::CFloatVector vector(static_cast<int>(values.size()));
    int i = 0;
    for (float value : values) {
        vector.SetAt(i++, value);
    }
    return vector;
}

// The expected probability of class 1, worked out apart from the model; a score of 0 gives 0.5.
double Logistic(double score)
{
    return 1.0 / (1.0 + std::exp(-score));
}

TEST(GradientBoostModel, HandComputedScoresAndProbabilities)
{
    const Vtrl::CPtr<Nvrx::CGradientBoostModel> model = TinyEnsemble();
    struct CCase {
        Nvrx::CFloatVector dense;
        double score;
    };
    // The first row traced: x0 = 0 is below 0.5 and adds 1; x2 = 0 is below 2 and x1 = 0 is not
    // below 0, which adds 0.25; with the base that makes 1.35. In the third, x0 equals its
    // threshold and adds -1, then x1 = -2 adds 0.5, giving -0.4.
    const CCase cases[] = {
        {Dense({0, 0, 0}), 0.1 + 1.0 + 0.25},
        {Dense({1, -1, 3}), 0.1 - 1.0 - 0.75},
        // A value equal to the threshold goes right.
        {Dense({0.5f, -2, 1}), 0.1 - 1.0 + 0.5},
        // Features beyond the vector read as 0.
        {Dense({1}), 0.1 - 1.0 + 0.25},
        {Dense({}), 0.1 + 1.0 + 0.25},
    };
    for (const CCase& c : cases) {
        EXPECT_DOUBLE_EQ(model->CalculateScore(c.dense), c.score);
        Nvrx::CSparseFloatVector sparse;
        for (int i = 0; i < c.dense.Size(); ++i) {
            // Zeros are left out, so the sparse score matches only if an absent index reads as 0
            // and takes the same branch as a stored zero.
            if (c.dense[i] != 0.0f) {
                sparse.SetAt(i, c.dense[i]);
            }
        }
        EXPECT_DOUBLE_EQ(model->CalculateScore(sparse), c.score);
        Nvrx::CClassificationResult dense;
        Nvrx::CClassificationResult fromSparse;
        ASSERT_TRUE(model->Classify(c.dense, dense));
        ASSERT_TRUE(model->Classify(sparse, fromSparse));
        ASSERT_EQ(dense.Probability.size(), 2u);
        EXPECT_NEAR(dense.Probability[1], Logistic(c.score), 1e-15);
        EXPECT_NEAR(dense.Probability[0] + dense.Probability[1], 1.0, 1e-15);
        // The logistic function passes 0.5 exactly where the score passes 0, so the sign of the
        // score decides the preferred class.
        EXPECT_EQ(dense.PreferredClass, c.score > 0 ? 1 : 0);
        EXPECT_EQ(fromSparse.Probability, dense.Probability);
    }
    EXPECT_EQ(model->GetClassCount(), 2);
    EXPECT_EQ(model->GetTreeCount(), 2);
    EXPECT_DOUBLE_EQ(model->GetBaseScore(), 0.1);
}

TEST(GradientBoostModel, RefusesTreesThatDoNotEnd)
{
    Nvrx::CGradientBoostModel model;
    // In order: no root; a root that is its own child; a right child 2 in a tree of two nodes;
    // node 1 leading back to node 0; a negative feature that is not the leaf mark; a threshold
    // that no comparison can satisfy; a leaf that would make the score infinite. Children that
    // come strictly after their parent make each walk end.
    const std::vector<std::vector<Nvrx::CGradientBoostNode>> bad = {
        {},
        {Inner(0, 0.0f, 0, 0)},
        {Inner(0, 0.0f, 1, 2), Leaf(1)},
        {Inner(0, 0.0f, 1, 2), Inner(0, 0.0f, 0, 2), Leaf(1)},
        {Inner(-2, 0.0f, 1, 2), Leaf(1), Leaf(2)},
        {Inner(0, std::numeric_limits<float>::quiet_NaN(), 1, 2), Leaf(1), Leaf(2)},
        {Leaf(std::numeric_limits<float>::infinity())},
    };
    for (const auto& tree : bad) {
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { model.AddTree(tree); }));
    }
    // A refused tree must not be left behind in the model, not even in part.
    EXPECT_EQ(model.GetTreeCount(), 0);
}

TEST(Models, ArchiveRoundTripsGiveTheSamePredictions)
{
    Vtrl::CPtr<Nvrx::CLinearModel> linear(new Nvrx::CLinearModel);
    linear->SetBias(-0.5);
    linear->SetWeights(Dense({0.25f, -1.5f, 2.0f}));
    Vtrl::CPtr<Nvrx::CConstantModel> constant(new Nvrx::CConstantModel);
    constant->SetProbabilities({0.2, 0.3, 0.5});
    const std::vector<Vtrl::CPtr<Nvrx::IModel>> models = {TinyEnsemble().Get(), linear.Get(), constant.Get()};
    // The last input has four elements against the linear model's three weights, so a length
    // mismatch must also be handled alike before and after the round trip.
    const std::vector<Nvrx::CFloatVector> inputs = {Dense({0, 0, 0}), Dense({1, -1, 3}), Dense({0.5f, 2, -1, 7})};
    for (const Vtrl::CPtr<Nvrx::IModel>& model : models) {
        const Bytes bytes = NevrixTesting::StoreObject(model.Get());
        Vtrl::CPtr<Nvrx::IModel> loaded;
        // The target is the interface pointer, so the concrete class has to come from the archive;
        // the class name check below confirms it.
        NevrixTesting::Load(bytes, [&](Vtrl::CArchive& archive) { Vtrl::ReadObject(archive, loaded); });
        ASSERT_TRUE(loaded);
        EXPECT_EQ(Vtrl::GetObjectClassName(loaded.Get()), Vtrl::GetObjectClassName(model.Get()));
        EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded.Get(), model.Get()));
        EXPECT_EQ(loaded->GetClassCount(), model->GetClassCount());
        for (const Nvrx::CFloatVector& input : inputs) {
            Nvrx::CClassificationResult expected;
            Nvrx::CClassificationResult actual;
            model->Classify(input, expected);
            loaded->Classify(input, actual);
            EXPECT_EQ(actual.Probability, expected.Probability);
            EXPECT_EQ(actual.PreferredClass, expected.PreferredClass);
        }
    }
    Nvrx::CClassificationResult result;
    linear->Classify(Dense({1, 1, 1}), result);
    // The weighted sum is -0.5 + 0.25 - 1.5 + 2.0 = 0.25, which the model turns into a probability
    // with the logistic function.
    EXPECT_NEAR(result.Probability[1], Logistic(-0.5 + 0.25 - 1.5 + 2.0), 1e-15);
    // The constant model needs no features, so an empty vector will do; class 2 wins with the
    // largest probability, 0.5.
    constant->Classify(Nvrx::CSparseFloatVector(), result);
    EXPECT_EQ(result.Probability, (std::vector<double>{0.2, 0.3, 0.5}));
    EXPECT_EQ(result.PreferredClass, 2);
}

TEST(Models, PolymorphicReadChecksTheInterfaceFirst)
{
    const Vtrl::CPtr<Nvrx::CLinearModel> linear(new Nvrx::CLinearModel);
    const Bytes bytes = NevrixTesting::StoreObject(linear.Get());
    Vtrl::CPtr<Nvrx::IGradientBoostModel> boosted;
    // The archive is sound but holds a linear model. Reading it through an unrelated interface has
    // to fail with an archive error and leave the pointer null.
    EXPECT_EQ(CheckErrorOf([&] {
                  NevrixTesting::Load(bytes, [&](Vtrl::CArchive& archive) { Vtrl::ReadObject(archive, boosted); });
              }),
              "ERR_BAD_ARCHIVE");
    EXPECT_FALSE(boosted);
    EXPECT_TRUE(Vtrl::IsRegisteredClassName(u"Nvrx.GradientBoostModel"));
    EXPECT_TRUE(Vtrl::CreateObject<Nvrx::IGradientBoostModel>(u"Nvrx.GradientBoostModel"));
}

// The bytes of the tiny ensemble's own archive form: version, base score, tree count, then per
// tree its node count and 20-byte nodes (feature, threshold, left, right, value).
Bytes EnsembleBytes()
{
    const Vtrl::CPtr<Nvrx::CGradientBoostModel> model = TinyEnsemble();
    // Serialize is called on the model directly, not through StoreObject, so offset 0 is the
    // model's own version byte and the offsets in the damage cases hold.
    return NevrixTesting::Store([&](Vtrl::CArchive& archive) { model->Serialize(archive); });
}

// Overwrites sizeof(T) bytes in place without growing the buffer, so the offset and size must fit.
// Callers name T explicitly because it sets the width written; memcpy copes with unaligned offsets
// such as 9.
template <class T> void Put(Bytes& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

TEST(GradientBoostModel, DamagedArchivesAreRefused)
{
    const Bytes good = EnsembleBytes();
    // The version takes 1 byte and the base score 8, so the tree count is at 9. Its 4 bytes put
    // the first tree's node count at 13 and its nodes at 17. Within a node, threshold, left, right
    // and value are at 4, 8, 12 and 16.
    constexpr size_t TreeCount = 9;
    constexpr size_t FirstNodes = 17;
    constexpr size_t Node = 20;
    struct CCase {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string error;
    };
    // Each case changes one field, so the error can be traced to it. The first tree has three
    // nodes, which makes 3 the smallest child index outside it. The huge counts must be refused by
    // comparison with the bytes at hand: 1 << 28 nodes of 20 bytes would be over 5 GB.
    const CCase cases[] = {
        {"newer version", [](Bytes& b) { b[0] = 1; }, "ERR_BAD_ARCHIVE_VERSION"},
        {"negative tree count", [](Bytes& b) { Put<int32_t>(b, TreeCount, -1); }, "ERR_BAD_ARCHIVE"},
        {"tree count beyond the bytes", [](Bytes& b) { Put<int32_t>(b, TreeCount, 1 << 30); }, "ERR_BAD_ARCHIVE"},
        {"node count beyond the bytes", [](Bytes& b) { Put<int32_t>(b, 13, 1 << 28); }, "ERR_BAD_ARCHIVE"},
        {"empty tree", [](Bytes& b) { Put<int32_t>(b, 13, 0); }, "ERR_BAD_ARCHIVE"},
        {"child pointing back", [](Bytes& b) { Put<int32_t>(b, FirstNodes + 8, 0); }, "ERR_BAD_ARCHIVE"},
        {"child outside the tree", [](Bytes& b) { Put<int32_t>(b, FirstNodes + 12, 3); }, "ERR_BAD_ARCHIVE"},
        {"negative feature", [](Bytes& b) { Put<int32_t>(b, FirstNodes, -5); }, "ERR_BAD_ARCHIVE"},
        {"NaN threshold", [](Bytes& b) { Put<float>(b, FirstNodes + 4, std::numeric_limits<float>::quiet_NaN()); },
         "ERR_BAD_ARCHIVE"},
        {"infinite leaf",
         [](Bytes& b) { Put<float>(b, FirstNodes + Node + 16, std::numeric_limits<float>::infinity()); },
         "ERR_BAD_ARCHIVE"},
        {"infinite base score", [](Bytes& b) { Put<double>(b, 1, std::numeric_limits<double>::infinity()); },
         "ERR_BAD_ARCHIVE"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        c.damage(bytes);
        Nvrx::CGradientBoostModel model;
        // The model starts with a tree of its own, so that a load which clears or half fills it
        // before failing is noticed.
        model.AddTree({Leaf(3.0f)});
        EXPECT_EQ(CheckErrorOf(
                      [&] { NevrixTesting::Load(bytes, [&](Vtrl::CArchive& archive) { model.Serialize(archive); }); }),
                  c.error);
        // A refused archive leaves the model as it was.
        EXPECT_EQ(model.GetTreeCount(), 1);
        // A lone leaf reads no feature, so an empty vector is enough. Exactly 3.0 also shows that
        // the base score is still 0.
        EXPECT_DOUBLE_EQ(model.CalculateScore(Nvrx::CFloatVector()), 3.0);
    }
    // Cuts the archive at each length from 0 to one byte short. Where the cut falls may decide
    // which error is raised, so the test asks only that there is one.
    for (size_t length = 0; length < good.size(); ++length) {
        const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        Nvrx::CGradientBoostModel model;
        EXPECT_NE(CheckErrorOf([&] {
                      NevrixTesting::Load(truncated, [&](Vtrl::CArchive& archive) { model.Serialize(archive); });
                  }),
                  "")
            << length;
    }
}

TEST(FloatVectors, SparseKeepsIndexOrderAndReadsAbsentAsZero)
{
    Nvrx::CSparseFloatVector sparse(4);
    sparse.SetAt(5, 1.0f);
    sparse.SetAt(1, 2.0f);
    sparse.SetAt(9, 3.0f);
    // Setting an index that is already present replaces its value, so four calls leave three
    // elements.
    sparse.SetAt(5, 4.0f);
    ASSERT_EQ(sparse.NumberOfElements(), 3);
    EXPECT_EQ(sparse.GetIndexes()[0], 1);
    EXPECT_EQ(sparse.GetIndexes()[1], 5);
    EXPECT_EQ(sparse.GetIndexes()[2], 9);
    EXPECT_EQ(sparse.GetValue(5), 4.0f);
    EXPECT_EQ(sparse.GetValue(0), 0.0f);
    EXPECT_EQ(sparse.GetValue(100), 0.0f);
    const Nvrx::CSparseFloatVector copy = sparse;
    EXPECT_EQ(copy.GetValue(9), 3.0f);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { sparse.SetAt(-1, 0.0f); }));

    Nvrx::CFloatVector dense(3, 2.0f);
    EXPECT_EQ(dense[2], 2.0f);
    EXPECT_DOUBLE_EQ(Nvrx::DotProduct(dense, dense), 12.0);
    // Valid indexes are 0 to 2; writing at 3 and reading at -1 step just outside either end.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { dense.SetAt(3, 0.0f); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { static_cast<void>(dense[-1]); }));
}

} // namespace
