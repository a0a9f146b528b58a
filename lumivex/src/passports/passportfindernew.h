// Image::CPassportFinderNew: the new passport finder's working image and its line searches.
//
// Every search of the finder runs on a working image: the photograph reduced to about
// working size² pixels (never enlarged), evened out by the outside shadows/highlights correction
// and high-pass filtered (passports/passportworkingimage.h). The converter chain the working image
// is made with maps the photograph to it.
//
// Fold candidates are the straight lines of the red-dominance image inside the central band (the
// working rectangle less the band margin of its width, or height, on either side): vertical ones
// run from top to bottom, horizontal ones from left to right, and only the fold line count longest
// of both directions together are kept (ties by point count go to the horizontal line). Edge lines
// are every straight line of the working image, split by direction and joined by the curves
// merger.
//
// The line finder needs a 3 x 3 neighbourhood: a working image narrower or lower than 3 pixels (a
// photograph of a few pixels is a valid image) holds no lines, and every search of it finds none.
//
// A plain value used by one thread; each search start replaces the working image and rectangle.
#pragma once

#include <cstdint>

#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imagecurve.h"
#include "Image/passporthypotheses.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CPassportFinderNew {
public:
    // Fold candidates kept over both directions.
    static constexpr int32_t DefaultFoldLineCount = 5;
    // Direction bins of the fold-line finder (the line finder's own default is 54).
    static constexpr int32_t DefaultFoldDirectionBins = 30;
    // The working image holds about this squared many pixels.
    static constexpr int32_t DefaultWorkingSize = 500;
    // Share of the width (height) cut off at either side of the band searched for a vertical
    // (horizontal) fold.
    static constexpr double DefaultBandMargin = 0.3;

    // The working image of `image` (required, 24-bit colour, sides of at least 1 pixel): scaled by
    // workingSize / sqrt(width x height) when that is below 1 (the stretch converter appended to
    // `converter`), else unscaled with an identity converter of its size appended; then the
    // shadows/highlights correction at its defaults and the high pass. `converter` is required.
    // Errors of the image services and the outside transformers pass through.
    static Vtrl::CPtr<IImage> PrepareWorkingImage(const Vtrl::CPtr<IImage>& image, int32_t workingSize,
                                                  const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter);

    // Starts a search of `image` (required, 24-bit colour): a new converter chain ("Image.
    // CompoundCoordinatesConverter") with the working image made through it becomes the working
    // image. Returns the chain, photograph to working image.
    Vtrl::CPtr<ICompoundCoordinatesConverter> BeginSearch(const Vtrl::CPtr<IImage>& image);
    // Makes `image` (required) the working image and (0, 0, width, height) the working rectangle.
    void SetWorkingImage(const Vtrl::CPtr<IImage>& image);
    const Vtrl::CPtr<IImage>& GetWorkingImage() const { return m_workingImage; }
    const Vtrl::CRect& GetWorkingRect() const { return m_workingRect; }

    // The fold candidates of the working image (required), at most `count` over both lists
    // together, each list longest first. Both lists must be empty.
    void FindFoldLines(Vtrl::CObjectArray<IImageCurve>& vertical, Vtrl::CObjectArray<IImageCurve>& horizontal,
                       int32_t count) const;
    // The straight lines of `feature` (required) in the vertical (horizontal) central band, each
    // running from top to bottom (left to right). `out` must be empty.
    void FindVerticalFoldLines(const Vtrl::CPtr<IImage>& feature, Vtrl::CObjectArray<IImageCurve>& out) const;
    void FindHorizontalFoldLines(const Vtrl::CPtr<IImage>& feature, Vtrl::CObjectArray<IImageCurve>& out) const;
    // The merged vertical and horizontal edge curves of the working image (required), each list
    // largest first. Both lists must be empty.
    void FindEdgeLines(Vtrl::CObjectArray<IImageCurve>& vertical, Vtrl::CObjectArray<IImageCurve>& horizontal) const;

    // The band of `rect` searched for a vertical (or horizontal) fold: left and right (top and
    // bottom) moved inward by round(width x margin), half away from zero.
    static Vtrl::CRect FoldBand(const Vtrl::CRect& rect, double margin, bool vertical);
    // Keeps the `count` longest lines of both lists (each sorted longest first) by merging from
    // their fronts: a vertical line is taken only when it has more points than the horizontal one.
    static void KeepLongestFoldLines(Vtrl::CObjectArray<IImageCurve>& vertical,
                                     Vtrl::CObjectArray<IImageCurve>& horizontal, int32_t count);
    // Reverses the lines that run upwards (vertical) or leftwards (horizontal).
    static void OrientFoldLines(Vtrl::CObjectArray<IImageCurve>& lines, bool vertical);

private:
    void FindFoldLinesInBand(const Vtrl::CPtr<IImage>& feature, bool vertical,
                             Vtrl::CObjectArray<IImageCurve>& out) const;

    int32_t m_foldDirectionBins = DefaultFoldDirectionBins;
    int32_t m_workingSize = DefaultWorkingSize;
    double m_bandMargin = DefaultBandMargin;
    Vtrl::CPtr<IImage> m_workingImage;
    Vtrl::CRect m_workingRect{0, 0, 0, 0};

    // --- The spread search around one vertical fold (passports/passportspreadpages.cpp) ----------
    //
    // Points are integer (x, y), y downwards; side(p; A->B) = (B.x - A.x)(p.y - A.y) -
    // (B.y - A.y)(p.x - A.x), exact for every int32 coordinate: for a line directed downwards a
    // positive side is its left, for one directed rightwards a positive side lies below it. A curve
    // is judged by its first and last point records. The fold runs from P on the top border line
    // of the working rectangle to Q on its bottom border line.
public:
    // Largest number of curves kept in each side candidate list.
    static constexpr int32_t DefaultSideCandidateLimit = 50;
    // Outer page sides lie outside the zone of this share of the way from the border to the fold.
    static constexpr double DefaultSideZoneRatio = 0.66;
    // Position along the fold of the lines that part top edges from bottom edges.
    static constexpr double DefaultSplitRatio = 0.33;
    // Relative tolerance of the fold matching and the page pairing.
    static constexpr double DefaultTolerance = 0.1;

    // The two lines across the fold, each from x = 0 to x = W, perpendicular to the fold.
    struct CSplitLines {
        Vtrl::CPoint UpperStart{0, 0};
        Vtrl::CPoint UpperEnd{0, 0};
        Vtrl::CPoint LowerStart{0, 0};
        Vtrl::CPoint LowerEnd{0, 0};
    };
    // The side candidates of the two pages of one fold, each list largest first.
    struct CPageSideCandidates {
        Vtrl::CObjectArray<IImageCurve> LeftSides;
        Vtrl::CObjectArray<IImageCurve> RightSides;
        Vtrl::CObjectArray<IImageCurve> TopLeft;
        Vtrl::CObjectArray<IImageCurve> TopRight;
        Vtrl::CObjectArray<IImageCurve> BottomLeft;
        Vtrl::CObjectArray<IImageCurve> BottomRight;
    };
    // What the page generation of one page did: best-sheet generator runs, and the combinations
    // they took and scored.
    struct CPageGenerationCounts {
        int32_t Runs = 0;
        int32_t Tried = 0;
        int32_t Scored = 0;
    };
    // What one spread search did, for measurement.
    struct CSpreadSearchCounts {
        CPageGenerationCounts Left;
        CPageGenerationCounts Right;
        int32_t LeftPages = 0;
        int32_t RightPages = 0;
        // Page pairs scored, and those with a positive score (one hypothesis each).
        int32_t ScoredPairs = 0;
        int32_t Hypotheses = 0;
    };

    // P and Q of `fold` (required, not horizontal): the line through its first and last point
    // crossed with the top and the bottom border line. False when there is no such crossing to
    // store (its first and last point coincide or lie on one row, or a crossing lies beyond int32).
    bool GetFoldEnds(const Vtrl::CPtr<IImageCurve>& fold, Vtrl::CPoint& p, Vtrl::CPoint& q) const;
    // The split lines through the fold points at the split ratio from P and from Q; P.y < Q.y.
    CSplitLines GetSplitLines(Vtrl::CPoint p, Vtrl::CPoint q) const;
    // Curves (none null) with both ends on or above the upper split line go to `top`, those with
    // both ends strictly below the lower one to `bottom`; the rest are dropped.
    void SplitHorizontalEdges(Vtrl::CPoint p, Vtrl::CPoint q, const Vtrl::CObjectArray<IImageCurve>& edges,
                              Vtrl::CObjectArray<IImageCurve>& top, Vtrl::CObjectArray<IImageCurve>& bottom) const;
    // Keeps the pieces whose line crosses the fold line closer than tolerance x |PQ| to a crossing
    // of a piece on the other side; a piece without a crossing (ends that coincide, a line parallel
    // to the fold, a crossing beyond int32) matches nothing and is removed. Order is kept.
    void KeepEdgesMatchedAcrossFold(Vtrl::CPoint p, Vtrl::CPoint q, Vtrl::CObjectArray<IImageCurve>& left,
                                    Vtrl::CObjectArray<IImageCurve>& right) const;
    // Curves (none null) with both ends strictly left of the left side zone boundary go to
    // `left`, those with both ends on or right of the right one to `right`; each list is then
    // sorted largest first and cut to the side candidate limit.
    void SplitVerticalEdges(Vtrl::CPoint p, Vtrl::CPoint q, const Vtrl::CObjectArray<IImageCurve>& edges,
                            Vtrl::CObjectArray<IImageCurve>& left, Vtrl::CObjectArray<IImageCurve>& right) const;
    // The side candidates of `fold` (required, not horizontal) among the edge curves. False, with
    // `out` left empty, when the fold has no ends (GetFoldEnds).
    bool BuildPageSideCandidates(const Vtrl::CPtr<IImageCurve>& fold, const Vtrl::CObjectArray<IImageCurve>& vertical,
                                 const Vtrl::CObjectArray<IImageCurve>& horizontal, CPageSideCandidates& out) const;

    // Appends the scored spreads of `fold` (required, not horizontal) to `results` and sorts all
    // of `results` by score. The working image is required.
    CSpreadSearchCounts AddSpreadHypotheses(const Vtrl::CPtr<IImageCurve>& fold,
                                            const Vtrl::CObjectArray<IImageCurve>& vertical,
                                            const Vtrl::CObjectArray<IImageCurve>& horizontal,
                                            Vtrl::CObjectArray<IPassportHypotesis>& results) const;
    // Appends the quadrangles of the page left (right) of `fold` (required) to `out`: one
    // best-sheet run on the polarity-filtered lists and one on the lists as given, the fold the
    // inner side. Nothing when a list is empty.
    CPageGenerationCounts GenerateLeftPages(const Vtrl::CPtr<IImageCurve>& fold,
                                            const Vtrl::CObjectArray<IImageCurve>& sides,
                                            const Vtrl::CObjectArray<IImageCurve>& tops,
                                            const Vtrl::CObjectArray<IImageCurve>& bottoms,
                                            Vtrl::CObjectArray<ISheetHypothesisNew>& out) const;
    CPageGenerationCounts GenerateRightPages(const Vtrl::CPtr<IImageCurve>& fold,
                                             const Vtrl::CObjectArray<IImageCurve>& sides,
                                             const Vtrl::CObjectArray<IImageCurve>& tops,
                                             const Vtrl::CObjectArray<IImageCurve>& bottoms,
                                             Vtrl::CObjectArray<ISheetHypothesisNew>& out) const;
    // Appends a hypothesis for every pair of a left and a right page (both lists non-empty) with a
    // positive pair score, then sorts all of `results` by score.
    void PairPages(const Vtrl::CPtr<IImageCurve>& fold, const Vtrl::CObjectArray<ISheetHypothesisNew>& left,
                   const Vtrl::CObjectArray<ISheetHypothesisNew>& right,
                   Vtrl::CObjectArray<IPassportHypotesis>& results) const;
    // How well the fold-side corners of the two pages (both required) meet, 0..1: 0 when either
    // pair of corners lies a tolerance of the mean fold-side length or more apart.
    double ScorePagePair(const Vtrl::CPtr<ISheetHypothesisNew>& left,
                         const Vtrl::CPtr<ISheetHypothesisNew>& right) const;

private:
    CPageGenerationCounts GeneratePages(const Vtrl::CPtr<IImageCurve>& fold, bool leftPage,
                                        const Vtrl::CObjectArray<IImageCurve>& sides,
                                        const Vtrl::CObjectArray<IImageCurve>& tops,
                                        const Vtrl::CObjectArray<IImageCurve>& bottoms,
                                        Vtrl::CObjectArray<ISheetHypothesisNew>& out) const;

    int32_t m_sideCandidateLimit = DefaultSideCandidateLimit;
    double m_sideZoneRatio = DefaultSideZoneRatio;
    double m_splitRatio = DefaultSplitRatio;
    double m_tolerance = DefaultTolerance;
};

} // namespace Image
