// The converters creator: one new converter per request, built by its class's constructor.
#include "transforms/coordinatesconverterscreator.h"

#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/inverseconverter.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/projectiveconverter.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/shiftconverter.h"
#include "transforms/converters/skewconverter.h"
#include "transforms/converters/stretchconverter.h"
#include "transforms/converters/transposeconverter.h"

namespace Image {

namespace {

// Unlike the converters' registrations, this one passes no Vtrl::CF_Archive; the class has no
// state to store.
const Vtrl::CClassRegistration<CCoordinatesConvertersCreator, ICoordinatesConvertersCreator>
    g_registration(CoordinatesConvertersCreatorName);

} // namespace

// As in the other methods, the new object goes straight into the returned pointer, and the creator
// keeps no reference to it.
Vtrl::CPtr<ICoordinatesConverter> CCoordinatesConvertersCreator::CreateIdenticalConverter(Vtrl::CSize size) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CIdenticalCoordinatesConverter(size));
}

// Both sizes and the shift go on in the order received; they are neither compared nor adjusted
// here.
Vtrl::CPtr<ICoordinatesConverter> CCoordinatesConvertersCreator::CreateShiftConverter(Vtrl::CSize sourceSize,
                                                                                      Vtrl::CSize targetSize,
                                                                                      Vtrl::CPoint shift) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CShiftCoordinatesConverter(sourceSize, targetSize, shift));
}

// The angle stays a fraction on its way to the constructor, so no precision is lost here.
Vtrl::CPtr<ICoordinatesConverter>
CCoordinatesConvertersCreator::CreateRotateConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                     const Vtrl::rational& angleDegrees) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CRotateCoordinatesConverter(sourceSize, targetSize, angleDegrees));
}

// The constructor raises the internal error when a component of either size is below 1, so a size
// of 0 x 100 gives no converter.
Vtrl::CPtr<ICoordinatesConverter> CCoordinatesConvertersCreator::CreateStretchConverter(Vtrl::CSize sourceSize,
                                                                                        Vtrl::CSize targetSize) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CStretchCoordinatesConverter(sourceSize, targetSize));
}

// There is one size to give, so no pair of sizes has to be kept consistent by the caller.
Vtrl::CPtr<ICoordinatesConverter> CCoordinatesConvertersCreator::CreateMirrorConverter(Vtrl::CSize size,
                                                                                       bool flipX) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CMirrorCoordinatesConverter(size, flipX));
}

// The target size is not derived from the source: the caller passes both, and the constructor
// raises the internal error unless they are exchanged. A 200 x 100 source needs a 100 x 200
// target.
Vtrl::CPtr<ICoordinatesConverter> CCoordinatesConvertersCreator::CreateTransposeConverter(Vtrl::CSize sourceSize,
                                                                                          Vtrl::CSize targetSize) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CTransposeCoordinatesConverter(sourceSize, targetSize));
}

// The only method that builds on an existing converter; the raw pointer is passed on as it came.
Vtrl::CPtr<ICoordinatesConverter>
CCoordinatesConvertersCreator::CreateInverseConverter(ICoordinatesConverter* converter) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CInverseCoordinatesConverter(converter));
}

// The slope is handed on as a fraction, like the angle of CreateRotateConverter.
Vtrl::CPtr<ICoordinatesConverter> CCoordinatesConvertersCreator::CreateSkewConverter(Vtrl::CSize size, bool horizontal,
                                                                                     const Vtrl::rational& slope) const
{
    return Vtrl::CPtr<ICoordinatesConverter>(new CSkewCoordinatesConverter(size, horizontal, slope));
}

Vtrl::CPtr<ICoordinatesConverter>
CCoordinatesConvertersCreator::CreateProjectiveConverter(Vtrl::CSize sourceSize, Vtrl::CSize targetSize,
                                                         const std::array<double, 9>& matrix) const
{
    // The constructor gets a bare pointer without a length; the parameter type std::array<double,
    // 9> is what guarantees nine readable values behind it.
    return Vtrl::CPtr<ICoordinatesConverter>(
        new CProjectiveTransformationCoordinatesConverter(sourceSize, targetSize, matrix.data()));
}

} // namespace Image
