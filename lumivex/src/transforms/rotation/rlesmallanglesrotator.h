// Image::CRLESmallAnglesRotator: the line fetcher of a black-and-white image rotated by at most 20
// degrees either way, on its runs (toolset/rotationruns.h), without going through gray.
//
// The geometry (result size, centring, the size limit) is that of the rotation by any angle
// (CRotateImplBase). A fetch makes one block of result lines: it finds the source rows whose
// centre lines reach the block (at 3 degrees on an A4 page some 150 to 200), projects the runs of
// each that fall into the block, and turns the pieces of every result row into its run-length
// line. Source rows are locked one at a time. When the Q15 sine is 0 the result is the source,
// copied line by line.
#pragma once

#include <cstdint>
#include <memory>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"
#include "toolset/rotationgeometry.h"
#include "toolset/rotationruns.h"
#include "transforms/rotation/rotateimpl.h"

namespace Image {

class CRLESmallAnglesRotator final : public CRotateImplBase, public IRLEImageFetcher {
public:
    // `source` (not null), rotated by `angleDegrees` as given, which must be small
    // (IsSmallRotationAngle; the internal error otherwise); the size limit and the result
    // information as for CRotateImplBase. Lines per block: max(1, 260000 / (4 ((w2 + 3) / 2))).
    CRLESmallAnglesRotator(Vtrl::CPtr<IImage> source, const Vtrl::rational& angleDegrees);

    // Whether the area outside the rotated source is black (false after construction; the
    // transformer sets it for a dark background). Set it before the first fetch.
    void SetBlackBackground(bool black) { m_blackBackground = black; }
    bool GetBlackBackground() const { return m_blackBackground; }

    // Fills every line of the block that holds y (0..result height - 1, else the internal error).
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;

private:
    bool m_blackBackground = false;
    // Null when the Q15 sine is 0.
    std::unique_ptr<CRunRotation> m_projection;
    // The pieces of each result row of the block being made: state of the fetcher (one FetchLines
    // call at a time, as for every fetcher of a cached image).
    CSpanRows m_rows{0, 0, 0};
};

} // namespace Image
