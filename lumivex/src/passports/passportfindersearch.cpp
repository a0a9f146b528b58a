// The passport finder's search: both fold directions, orientation and fold correction, the neural
// page check and the way back to the photo.
#include <chrono>

#include "Image/imageinfo.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "passports/passportcentrallinecorrector.h"
#include "passports/passportcropchecker.h"
#include "passports/passportfindernew.h"
#include "passports/passporthypotheses.h"
#include "passports/passportorientationdetector.h"
#include "passports/passportpageextraction.h"
#include "passports/passportspreadtransforms.h"

namespace Image {

namespace {

// Finds two-page spreads around fold lines and gives them back in the coordinates of the source
// photo. Find collects candidates from vertical folds, then swaps in a transposed working image so
// that the same routine handles horizontal folds. OrientAndCorrect reads that shared working
// image, so the upright one must be back in place before it runs. The neural check then scores
// page crops and may put a spread combined from two candidates at the head of the list. Conversion
// to the photo comes last, because the earlier steps need working-image coordinates.
const Vtrl::CClassRegistration<CPassportFinderNew, IPassportFinderNew>
    g_finderNewRegistration(PassportFinderNewClassName);

using CSearchClock = std::chrono::steady_clock;

// Milliseconds since `start`, and `start` moved to now.
double TakeMilliseconds(CSearchClock::time_point& start)
{
    // One clock reading both ends this stage and starts the next, so consecutive stages leave no
    // gap between them.
    const CSearchClock::time_point now = CSearchClock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    start = now;
    return ms;
}

void KeepBestSpreads(Vtrl::CObjectArray<IPassportHypotesis>& spreads, int32_t count)
{
    // Sorting has to come before the cut, so that the lowest scores, and NaN before them, are what
    // falls off. A list shorter than the count is sorted but keeps its size: resizing it without
    // the test would add empty items.
    SortPassportHypothesesByScore(spreads);
    if (spreads.GetSize() > count) {
        spreads.SetSize(count);
    }
}

} // namespace

void CPassportFinderNew::Find(const Vtrl::CPtr<IImage>& image, Vtrl::CObjectArray<IPassportHypotesis>& spreads,
                              int32_t count, bool neuralCheck)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(spreads.IsEmpty());
    Vtrl::CheckInternal(count >= 1);
    m_timings = CFindTimings();
    // Other colour types are not an error: the caller gets an empty list and freshly reset
    // timings.
    if (image->GetColorType() != ICT_RGB) {
        return;
    }
    CSearchClock::time_point clock = CSearchClock::now();
    const Vtrl::CPtr<ICompoundCoordinatesConverter> converter = BeginSearch(image);
    m_count = count;
    m_timings.WorkingImage = TakeMilliseconds(clock);

    Vtrl::CObjectArray<IImageCurve> verticalFolds;
    Vtrl::CObjectArray<IImageCurve> horizontalFolds;
    FindFoldLines(verticalFolds, horizontalFolds, m_foldLineCount);
    Vtrl::CObjectArray<IImageCurve> verticalEdges;
    Vtrl::CObjectArray<IImageCurve> horizontalEdges;
    FindEdgeLines(verticalEdges, horizontalEdges);
    m_timings.Lines = TakeMilliseconds(clock);

    Vtrl::CObjectArray<IPassportHypotesis> found;
    // Each fold line may add several candidates to the common list, so the cut to the count waits
    // until all folds have been tried.
    for (int32_t k = 0; k < verticalFolds.GetSize(); ++k) {
        AddSpreadHypotheses(verticalFolds[k], verticalEdges, horizontalEdges, found);
    }
    KeepBestSpreads(found, count);
    // Keeps the upright image alive while the member points to the transposed one.
    const Vtrl::CPtr<IImage> upright = m_workingImage;
    m_timings.VerticalPass = TakeMilliseconds(clock);

    if (!horizontalFolds.IsEmpty()) {
        // After transposition a horizontal fold runs vertically, so the edge lists change roles
        // too: the former horizontal edges are passed below where the first pass gave the vertical
        // ones.
        TransposeCurves(verticalEdges);
        TransposeCurves(horizontalEdges);
        TransposeCurves(horizontalFolds);
        SetWorkingImage(TransposeImage(upright));
        Vtrl::CObjectArray<IPassportHypotesis> transposed;
        for (int32_t k = 0; k < horizontalFolds.GetSize(); ++k) {
            AddSpreadHypotheses(horizontalFolds[k], horizontalEdges, verticalEdges, transposed);
        }
        KeepBestSpreads(transposed, count);
        for (int32_t k = 0; k < transposed.GetSize(); ++k) {
            // Brings the candidate back to the upright frame, so that both passes can be ranked
            // together. With a count of 5 the list can now hold 10, which OrientAndCorrect cuts to
            // 5.
            found.Add(TransposePassportHypothesis(transposed[k]));
        }
        // The corrector needs these folds in upright coordinates again. The edge lists stay
        // transposed because nothing below uses them.
        TransposeCurves(horizontalFolds);
        // The untransposed image itself, not a second transposition of it.
        SetWorkingImage(upright);
    }
    // Taken even when the pass was skipped, so the clock restarts here and the next stage is not
    // charged for this one.
    m_timings.HorizontalPass = TakeMilliseconds(clock);

    OrientAndCorrect(found, horizontalFolds, verticalFolds);
    // Correction has replaced every item, so the list is ranked again before the final limit is
    // applied.
    KeepBestSpreads(found, MaxResultCount);
    m_timings.OrientAndCorrect = TakeMilliseconds(clock);
    if (neuralCheck) {
        // Must follow the last sort: a combined spread is stored first with score 0, and sorting
        // again could move it down.
        CheckWithNeuralClassifier(upright, found);
    }
    m_timings.NeuralCheck = TakeMilliseconds(clock);

    Vtrl::CObjectArray<IPassportHypotesis> result;
    result.SetSize(found.GetSize());
    for (int32_t k = 0; k < found.GetSize(); ++k) {
        result[k] = ConvertPassportHypothesisToSource(found[k], converter);
    }
    // The caller's list is first written here, so an error raised earlier leaves it empty.
    spreads = result;
}

void CPassportFinderNew::OrientAndCorrect(Vtrl::CObjectArray<IPassportHypotesis>& spreads,
                                          const Vtrl::CObjectArray<IImageCurve>& horizontal,
                                          const Vtrl::CObjectArray<IImageCurve>& vertical) const
{
    Vtrl::CheckInternal(!m_workingImage.IsNull());
    // Cutting before the loop saves orientation detection and correction on candidates that would
    // be dropped anyway.
    KeepBestSpreads(spreads, m_count);
    const CPassportCentralLineCorrector corrector;
    for (int32_t k = 0; k < spreads.GetSize(); ++k) {
        const Vtrl::CPtr<IPassportHypotesis> oriented = OrientHypothesis(spreads[k], m_workingImage);
        // The fold lines must match the spread's own direction and share the working image's
        // upright coordinates.
        spreads[k] = corrector.Correct(m_workingImage, oriented,
                                       oriented->GetFoldDirection() == PFD_Horizontal ? horizontal : vertical);
    }
}

Vtrl::CPtr<IPassportHypotesis> CPassportFinderNew::OrientHypothesis(const Vtrl::CPtr<IPassportHypotesis>& spread,
                                                                    const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!spread.IsNull());
    Vtrl::CheckInternal(!image.IsNull());
    const CPassportOrientationDetector detector;
    const int32_t code = PassportOrientationCode(spread->GetFoldDirection(), detector.Detect(image, spread));
    // A new object is filled, so the given spread keeps its corners. Both pages stay in their
    // slots and only their corners are renumbered; a swapped reading order is told by the code
    // alone.
    const Vtrl::CPtr<IPassportHypotesis> oriented(new CPassportHypotesis());
    oriented->SetFoldDirection(spread->GetFoldDirection());
    oriented->SetScore(spread->GetScore());
    oriented->SetOrientation(code);
    oriented->SetFirstPage(RelabelPageCorners(spread->GetFirstPage(), code));
    oriented->SetSecondPage(RelabelPageCorners(spread->GetSecondPage(), code));
    return oriented;
}

void CPassportFinderNew::ExtractPages(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IPassportHypotesis>& spread,
                                      Vtrl::CPtr<IImage>& firstPage, Vtrl::CPtr<IImage>& secondPage) const
{
    ExtractPassportPages(image, spread, m_pageAspectRatio, firstPage, secondPage);
}

double CPassportFinderNew::CheckWithNeuralClassifier(const Vtrl::CPtr<IImage>& image,
                                                     Vtrl::CObjectArray<IPassportHypotesis>& spreads)
{
    Vtrl::CheckInternal(!image.IsNull());
    if (spreads.IsEmpty()) {
        return 0;
    }
    const CPassportFinderNew extractor;
    Vtrl::CObjectArray<IImage> firstCrops;
    Vtrl::CObjectArray<IImage> secondCrops;
    Vtrl::CArray<Vtrl::CArray<float>> features;
    // Crops, feature rows and later both score lists share the index of the spread, which is how a
    // winning score leads back to its page.
    for (int32_t k = 0; k < spreads.GetSize(); ++k) {
        Vtrl::CPtr<IImage> first;
        Vtrl::CPtr<IImage> second;
        extractor.ExtractPages(image, spreads[k], first, second);
        firstCrops.Add(first);
        secondCrops.Add(second);
        features.Add(Vtrl::CArray<float>());
    }
    CPassportCropChecker checker;
    Vtrl::CArray<double> firstScores;
    Vtrl::CArray<double> secondScores;
    checker.Check(firstCrops, true, features, firstScores);
    checker.Check(secondCrops, false, features, secondScores);
    return ChooseCheckedSpread(spreads, firstScores, secondScores);
}

// Takes the best first page and the best second page, possibly from different spreads. First
// scores 0.2, 0.9 and second scores 0.8, 0.3 pick spreads 1 and 0; if both pass the threshold and
// the codes agree, the result is 0.9 * 0.8 = 0.72. A return of 0 from the early exits leaves the
// list unchanged.
double CPassportFinderNew::ChooseCheckedSpread(Vtrl::CObjectArray<IPassportHypotesis>& spreads,
                                               const Vtrl::CArray<double>& firstScores,
                                               const Vtrl::CArray<double>& secondScores)
{
    Vtrl::CheckInternal(firstScores.GetSize() == spreads.GetSize() && secondScores.GetSize() == spreads.GetSize());
    const int32_t i1 = FindMaxItem(firstScores);
    const int32_t i2 = FindMaxItem(secondScores);
    const double best1 = firstScores[i1];
    const double best2 = secondScores[i2];
    // Written as a negated condition so that a NaN score also fails it.
    if (!(best1 >= NeuralCheckThreshold && best2 >= NeuralCheckThreshold)) {
        return 0;
    }
    const Vtrl::CPtr<IPassportHypotesis>& first = spreads[i1];
    const Vtrl::CPtr<IPassportHypotesis>& second = spreads[i2];
    Vtrl::CheckInternal(!first.IsNull() && !second.IsNull());
    // Pages of different readings would not make one spread: their corners are numbered for
    // different turns.
    const int32_t code = first->GetOrientation();
    if (code != second->GetOrientation()) {
        return 0;
    }
    // The swapping codes give page 2 as the first crop: the crop scored as a first page is page 2
    // of its spread, and it stays the extracted first page only as page 2 of the new spread.
    const bool swapped = code == 1 || code == 3;
    const Vtrl::CPtr<IPassportHypotesis> combined(new CPassportHypotesis());
    combined->SetFoldDirection(first->GetFoldDirection());
    combined->SetOrientation(code);
    combined->SetScore(0);
    combined->SetFirstPage(swapped ? second->GetFirstPage() : first->GetFirstPage());
    combined->SetSecondPage(swapped ? first->GetSecondPage() : second->GetSecondPage());
    // Replaces the top candidate. The references above may point to this very slot, so everything
    // taken from them must be read before this assignment.
    spreads[0] = combined;
    return best1 * best2;
}

int32_t CPassportFinderNew::FindMaxItem(const Vtrl::CArray<double>& values)
{
    Vtrl::CheckInternal(!values.IsEmpty());
    int32_t best = 0;
    for (int32_t k = 1; k < values.GetSize(); ++k) {
        // The strict comparison keeps the first of equal values: 3, 7, 7 gives index 1. A NaN
        // later in the list is passed over, but one at index 0 stays the result, since no
        // comparison with it holds.
        if (values[k] > values[best]) {
            best = k;
        }
    }
    return best;
}

} // namespace Image
