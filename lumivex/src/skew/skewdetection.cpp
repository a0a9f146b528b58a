// The skew search of a page by flag pairs.
#include "skew/skewdetection.h"

#include "Vtrl/errors.h"
#include "skew/blacksquareskewanglefinder.h"
#include "skew/separatorsskewanglefinder.h"
#include "skew/skewanglefinder.h"

namespace Image {

namespace {

// Runs up to three skew finders in order of precedence and returns the angle of the answer that
// wins, with its list of angles. The Run functions adapt the finder classes to the table
// LibraryFinders, and FindSkewAnglesCore calls whatever table it is given. Confident answers
// return at once; weak ones wait in local variables until the later finders have had their turn.
CSkewFinderAnswer RunBlackSquares(const Vtrl::CPtr<IImage>& bwImage, int32_t directions)
{
    CBlackSquareSkewAngleFinder finder(bwImage, directions);
    finder.FindSquares();
    CSkewFinderAnswer answer;
    answer.Status = finder.CalculateAngle(answer.AngleDegrees);
    return answer;
}

CSkewFinderAnswer RunSeparators(const Vtrl::CPtr<IImage>& bwImage, int32_t directions)
{
    CSeparatorsSkewAngleFinder finder(bwImage, directions);
    finder.Find();
    return {finder.GetStatus(), finder.GetAngle()};
}

// Copies the answers out, because the finder and its working images end with this call.
void RunTextLines(const Vtrl::CPtr<IImage>& page, int32_t directions, CTextLineSkewAnswer& answer)
{
    CSkewAngleFinder finder;
    finder.Find(page, directions);
    answer.HasRun = finder.HasRun();
    answer.AnglesDegrees = finder.GetAngles();
    answer.MainAngleDegrees = finder.GetMainAngle();
}

constexpr CSkewFinders LibraryFinders{RunBlackSquares, RunSeparators, RunTextLines};

// The flags 0x24 give 0 at shift 0, 1 at shift 2 and 2 at shift 4: horizontal separators and
// vertical text lines.
int32_t PairOf(uint32_t flags, int shift)
{
    return static_cast<int32_t>((flags >> shift) & 3u);
}

} // namespace

const CSkewFinders& LibrarySkewFinders()
{
    return LibraryFinders;
}

double FindSkewAnglesCore(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& secondImage, uint32_t flags,
                          Vtrl::CArray<double>& angles, const CSkewFinders& finders)
{
    Vtrl::CheckInternal(!page.IsNull());
    angles.SetSize(0);
    const Vtrl::CPtr<IImage>& bwImage = page->GetColorType() == ICT_RLE ? page : secondImage;

    // Declared outside the block so that a weak answer survives to the end; the default SS_None
    // keeps a finder that was not asked for out of that fallback.
    CSkewFinderAnswer squares;
    if (const int32_t directions = PairOf(flags, 0); directions != 0) {
        Vtrl::CheckInternal(!bwImage.IsNull());
        squares = finders.BlackSquares(bwImage, directions);
        if (squares.Status == SS_Confident) {
            angles.Add(squares.AngleDegrees);
            return squares.AngleDegrees;
        }
    }
    CSkewFinderAnswer separators;
    if (const int32_t directions = PairOf(flags, 2); directions != 0) {
        Vtrl::CheckInternal(!bwImage.IsNull());
        separators = finders.Separators(bwImage, directions);
        if (separators.Status == SS_Confident) {
            angles.Add(separators.AngleDegrees);
            return separators.AngleDegrees;
        }
    }
    if (const int32_t directions = PairOf(flags, 4); directions != 0) {
        CTextLineSkewAnswer text;
        finders.TextLines(page, directions, text);
        Vtrl::CheckInternal(text.HasRun);
        angles = text.AnglesDegrees;
        if (!angles.IsEmpty()) {
            return text.MainAngleDegrees;
        }
    }
    Vtrl::CheckInternal(angles.IsEmpty());
    if (squares.Status == SS_Weak) {
        angles.Add(squares.AngleDegrees);
        return squares.AngleDegrees;
    }
    if (separators.Status == SS_Weak) {
        angles.Add(separators.AngleDegrees);
        return separators.AngleDegrees;
    }
    // The empty list tells this 0 from a measured angle of 0, which comes with at least one entry.
    return 0;
}

} // namespace Image
