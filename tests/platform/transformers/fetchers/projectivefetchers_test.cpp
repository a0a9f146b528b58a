// The projective fetcher: the writer protocol in any order, the same pixels whatever the order, and
// the source rows each band locks.
#include "fetchers/projectivefetchers.h"

#include <gtest/gtest.h>

#include <random>

#include "Image/imageerrors.h"
#include "testimages.h"

namespace {

using namespace TransformerTesting;

const Image::CColorDescription Fill{10, 20, 30, 200, 0, 0};

TEST(ProjectiveFetcher, SameLinesInEveryOrderAndNoLineLeftLocked)
{
    std::mt19937 random(4);
    const std::array<double, 9> matrix{0.9, 0.1, 5, -0.05, 1.1, 3, 0.0004, -0.0003, 1};
    for (const Image::TImageColorType kind : {Image::ICT_RLE, Image::ICT_Gray, Image::ICT_RGB}) {
        SCOPED_TRACE(KindName(kind));
        const auto source = MakeImage(kind, RandomImage(random, kind, 300, 200));
        const Transformers::CProjectiveSampling sampling(matrix, 300, 200, 320, 230);
        const Transformers::CAnyFetcher fetcher = Transformers::CreateProjectiveFetcher(source, sampling, Fill);
        const CDense topDown = RunFetcher(fetcher, *source, TOrder::TopDown);
        EXPECT_TRUE(SameImage(RunFetcher(fetcher, *source, TOrder::Random, 9), topDown));
        EXPECT_EQ(source->OutstandingHolds(), 0);
    }
}

TEST(ProjectiveFetcher, BandsLockOnlyTheRowsTheyReach)
{
    // A mild perspective on a tall page: every band reaches a few rows beyond its own height.
    const int w = 200;
    const int h = 3000;
    const auto source = MakeImage(Image::ICT_Gray, CDense(w, h, 1));
    const std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0.00002, 0.00001, 1};
    const Transformers::CProjectiveSampling sampling(matrix, w, h, w, h);
    int32_t lo = 0;
    int32_t hi = 0;
    ASSERT_TRUE(sampling.SourceRows(1000, 1100, lo, hi));
    EXPECT_GE(lo, 900);
    EXPECT_LE(hi, 1150);
    const Transformers::CAnyFetcher fetcher = Transformers::CreateProjectiveFetcher(source, sampling, Fill);
    RunFetcher(fetcher, *source);
    // One lock per row reached, each band's rows once: about the page plus the bands' margins.
    EXPECT_LT(source->Locks(), 2 * h);
    // Backward W = 1 - y / 100 (the inverse of the forward (1, 0, 0, 0, 1, 0, 0, 1 / 100, 1)) is
    // negative at the output's centre (y 199.5), so the rows below the horizon are the sheet
    // shown: a band above it reaches no row, one below maps above the source (y / (y / 100 - 1) is
    // negative) and reaches at most the border row, and one that crosses it reaches all.
    const std::array<double, 9> horizon{1, 0, 0, 0, 1, 0, 0, 1.0 / 100, 1};
    const Transformers::CProjectiveSampling past(horizon, w, h, w, 400);
    EXPECT_FALSE(past.SourceRows(0, 10, lo, hi));
    ASSERT_TRUE(past.SourceRows(300, 400, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_LE(hi, 1);
    ASSERT_TRUE(past.SourceRows(90, 110, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, h - 1);
}

TEST(ProjectiveFetcher, SingularAndNonFiniteMatricesAreRefused)
{
    const double inf = INFINITY;
    for (const std::array<double, 9>& m :
         {std::array<double, 9>{1, 2, 3, 2, 4, 6, 0, 0, 1}, std::array<double, 9>{inf, 0, 0, 0, 1, 0, 0, 0, 1},
          std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, NAN}}) {
        try {
            Transformers::CProjectiveSampling sampling(m, 10, 10, 10, 10);
            ADD_FAILURE() << "a singular matrix was taken";
        } catch (const Vtrl::CCheckException& error) {
            EXPECT_TRUE(error.Is(Image::ERR_IMAGE_MATH_LA_SINGULAR_MATRIX));
        }
    }
    EXPECT_THROW(Transformers::CProjectiveSampling({1, 0, 0, 0, 1, 0, 0, 0, 1}, 10, 10, 0, 10), Vtrl::CInternalError);
}

} // namespace
