// The projective matrix from four point pairs.
#include "transforms/projectivematrix.h"

#include "Vtrl/errors.h"
#include "math/projectivesolve.h"

namespace Image {

// Point i of `source` is paired with point i of `target`, so both must list their corners in the
// same order. The loop splits the points into the separate x and y arrays the solver takes.
void CalculateProjectiveMatrix(const CFPoint (&source)[4], const CFPoint (&target)[4], double (&matrix)[9])
{
    double sourceX[4];
    double sourceY[4];
    double targetX[4];
    double targetY[4];
    for (int i = 0; i < 4; ++i) {
        sourceX[i] = source[i].x;
        sourceY[i] = source[i].y;
        targetX[i] = target[i].x;
        targetY[i] = target[i].y;
    }
    SolveProjectiveMatrix(sourceX, sourceY, targetX, targetY, matrix);
}

// The sizes are checked before any element is read. The copies exist because the other overload
// accepts only arrays of exactly four points.
void CalculateProjectiveMatrix(const Vtrl::CArray<CFPoint>& source, const Vtrl::CArray<CFPoint>& target,
                               double (&matrix)[9])
{
    Vtrl::CheckInternal(source.GetSize() == 4);
    Vtrl::CheckInternal(target.GetSize() == 4);
    const CFPoint* s = source.GetPtr();
    const CFPoint* t = target.GetPtr();
    const CFPoint sourcePoints[4] = {s[0], s[1], s[2], s[3]};
    const CFPoint targetPoints[4] = {t[0], t[1], t[2], t[3]};
    CalculateProjectiveMatrix(sourcePoints, targetPoints, matrix);
}

} // namespace Image
