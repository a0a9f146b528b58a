// The compound converter "Image.CompoundCoordinatesConverter".
#include "transforms/converters/compoundconverter.h"

#include <type_traits>
#include <utility>

#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/inverseconverter.h"

namespace Image {

namespace {

// Treats an ordered list of converters as one: a forward conversion passes the value through the
// list from first to last, a backward one from last to first, each element working on what the one
// before it left. Append and Prepend extend the list only where the sizes meet, and loading in
// Serialize applies the same test between neighbours. Sizes, validity, conversions, storing and
// Simplify all go through Chain, which refuses an empty list, so a default-constructed object
// needs an element or a load first. Simplify rewrites the list in place.
const Vtrl::CClassRegistration<CCompoundCoordinatesConverter, ICompoundCoordinatesConverter, ICoordinatesConverter>
    g_registration(u"Image.CompoundCoordinatesConverter", Vtrl::CF_Archive);

// The fewest bytes a stored non-null element can take: the object mark, a class name of at least
// one code unit and a version mark.
constexpr int64_t MinStoredElementBytes = 5;

// The test is on the type alone; a null pointer gives false.
bool IsIdentical(const ICoordinatesConverter* converter)
{
    return dynamic_cast<const CIdenticalCoordinatesConverter*>(converter) != nullptr;
}

// Whether `converter` is `target` or holds it. Objects are compared by their complete object, as
// the two pointers may be of different interfaces of one object.
bool Reaches(const ICoordinatesConverter* converter, const void* target)
{
    if (dynamic_cast<const void*>(converter) == target) {
        return true;
    }
    // Only compounds and inverses are searched, any other converter counts as a leaf. For an
    // inverse around a compound of A and the target, the inverse passes the search on, the
    // compound tries A, then finds the target and the result is true.
    if (const auto* compound = dynamic_cast<const CCompoundCoordinatesConverter*>(converter)) {
        for (int i = 0; i < compound->GetCount(); ++i) {
            if (Reaches(compound->GetAt(i), target)) {
                return true;
            }
        }
    } else if (const auto* inverse = dynamic_cast<const CInverseCoordinatesConverter*>(converter)) {
        return inverse->GetWrapped() != nullptr && Reaches(inverse->GetWrapped(), target);
    }
    return false;
}

} // namespace

// The identical element gives the chain both its sizes at once, so the first converter appended
// must have `size` as its source, and the first one prepended must have it as its target.
CCompoundCoordinatesConverter::CCompoundCoordinatesConverter(const Vtrl::CSize& size)
{
    m_chain.Add(static_cast<ICoordinatesConverter*>(new CIdenticalCoordinatesConverter(size)));
}

// IObject is a virtual base, so this most derived class has to initialise it itself.
CCompoundCoordinatesConverter::CCompoundCoordinatesConverter(const CCompoundCoordinatesConverter& other)
    : IObject(other), ICompoundCoordinatesConverter(other), m_chain(other.m_chain)
{
}

// The result is a plain pointer into the chain; a caller that needs it after the chain changes
// must hold a reference of its own.
ICoordinatesConverter* CCompoundCoordinatesConverter::GetAt(int index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_chain.GetSize());
    return m_chain[index].Get();
}

const Vtrl::CObjectArray<ICoordinatesConverter>& CCompoundCoordinatesConverter::Chain(Vtrl::CSourceLocation where) const
{
    if (m_chain.IsEmpty()) {
        Vtrl::InternalError(where);
    }
    return m_chain;
}

bool CCompoundCoordinatesConverter::WouldCycle(const ICoordinatesConverter* converter) const
{
    // The cast yields the address of the complete object, the form Reaches compares with; a plain
    // interface address could differ for the same object.
    return Reaches(converter, dynamic_cast<const void*>(this));
}

// --- Building the chain --------------------------------------------------------------------------

void CCompoundCoordinatesConverter::Append(ICoordinatesConverter* converter)
{
    Vtrl::CheckInternal(converter != nullptr);
    // A compound that held itself would recurse without end in every conversion.
    Vtrl::CheckInternal(!WouldCycle(converter));
    // The first element of an empty chain sets its sizes freely. After that, a chain ending in 200
    // x 100 takes only a converter whose source is 200 x 100.
    if (!m_chain.IsEmpty()) {
        Vtrl::CheckInternal(converter->GetSourceSize() == m_chain[m_chain.GetSize() - 1]->GetTargetSize());
    }
    m_chain.Add(converter);
}

void CCompoundCoordinatesConverter::Prepend(ICoordinatesConverter* converter)
{
    Vtrl::CheckInternal(converter != nullptr);
    Vtrl::CheckInternal(!WouldCycle(converter));
    if (!m_chain.IsEmpty()) {
        Vtrl::CheckInternal(converter->GetTargetSize() == m_chain[0]->GetSourceSize());
    }
    // Inserting at 0 makes this converter the first in forward order and the last in backward
    // order.
    m_chain.InsertAt(Vtrl::CPtr<ICoordinatesConverter>(converter), 0);
}

Vtrl::CPtr<ICoordinatesConverter> CCompoundCoordinatesConverter::Simplify()
{
    Chain();
    // Identical converters go, from the last to the first, while more than one element is left.
    for (int i = m_chain.GetSize() - 1; i >= 0 && m_chain.GetSize() > 1; --i) {
        if (!IsIdentical(m_chain[i].Get())) {
            continue;
        }
        // The removal makes these two neighbours adjacent, so their sizes must join; at either end
        // of the chain there is no such pair.
        if (i > 0 && i + 1 < m_chain.GetSize()) {
            Vtrl::CheckInternal(m_chain[i + 1]->GetSourceSize() == m_chain[i - 1]->GetTargetSize());
        }
        m_chain.DeleteAt(i);
    }
    Chain();
    // Nested compounds are replaced by the elements of their simplified copies.
    for (int n = m_chain.GetSize() - 1; n >= 0; --n) {
        // Elements inserted at n or later are not visited again, and need not be: they come from a
        // simplified copy, which holds no compound any more.
        const auto* nested = dynamic_cast<const CCompoundCoordinatesConverter*>(m_chain[n].Get());
        if (nested == nullptr) {
            continue;
        }
        // Other holders may share the nested compound, so a copy is simplified. Its return value
        // is dropped because only the copy's chain is used.
        Vtrl::CPtr<CCompoundCoordinatesConverter> copy(new CCompoundCoordinatesConverter(*nested));
        copy->Simplify();
        const Vtrl::CObjectArray<ICoordinatesConverter>& elements = copy->Chain();
        // Both sizes are taken by value before the deletion below, which may release the last
        // reference to `nested`.
        const Vtrl::CSize sourceSize = nested->GetSourceSize();
        const Vtrl::CSize targetSize = nested->GetTargetSize();
        Vtrl::CheckInternal(elements[0]->GetSourceSize() == sourceSize &&
                            elements[elements.GetSize() - 1]->GetTargetSize() == targetSize);
        m_chain.DeleteAt(n);
        // A nested compound that shrinks to one identical converter vanishes if other elements
        // remain. If it was the last one, its identical converter is inserted instead, so the
        // chain does not end up empty.
        if (elements.GetSize() == 1 && IsIdentical(elements[0].Get()) && !m_chain.IsEmpty()) {
            Vtrl::CheckInternal(sourceSize == targetSize);
            continue;
        }
        // With A, (B, C), D and n = 1, B goes to 1 and C to 2, which pushes D to 3.
        for (int k = 0; k < elements.GetSize(); ++k) {
            m_chain.InsertAt(elements[k], n + k);
        }
    }
    Chain();
    if (m_chain.GetSize() == 1) {
        return m_chain[0];
    }
    return Vtrl::CPtr<ICoordinatesConverter>(this);
}

// --- Archive -------------------------------------------------------------------------------------

void CCompoundCoordinatesConverter::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        const Vtrl::CObjectArray<ICoordinatesConverter>& chain = Chain();
        archive.WriteCount(chain.GetSize());
        for (const Vtrl::CPtr<ICoordinatesConverter>& element : chain) {
            archive.WriteObject(element.Get());
        }
        return;
    }
    int32_t count = 0;
    archive >> count;
    if (count <= 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
    }
    // The constant is int64_t, so the product cannot overflow: the largest count, 2147483647,
    // gives 10737418235 bytes.
    archive.CheckCanRead(count * MinStoredElementBytes);
    // Grown while reading: when the archive's length is unknown the count cannot be trusted.
    Vtrl::CObjectArray<ICoordinatesConverter> chain;
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::CPtr<ICoordinatesConverter> element;
        Vtrl::ReadObject(archive, element);
        if (element.IsNull()) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE_VERSION);
        }
        // The first element has no predecessor to join.
        if (i > 0 && element->GetSourceSize() != chain[i - 1]->GetTargetSize()) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        chain.Add(std::move(element));
    }
    // The member is replaced only once every element has passed its checks.
    m_chain = std::move(chain);
}

// --- Conversions ---------------------------------------------------------------------------------

Vtrl::CSize CCompoundCoordinatesConverter::GetSourceSize() const
{
    return Chain()[0]->GetSourceSize();
}

Vtrl::CSize CCompoundCoordinatesConverter::GetTargetSize() const
{
    const Vtrl::CObjectArray<ICoordinatesConverter>& chain = Chain();
    return chain[chain.GetSize() - 1]->GetTargetSize();
}

bool CCompoundCoordinatesConverter::IsValid() const
{
    for (const Vtrl::CPtr<ICoordinatesConverter>& element : Chain()) {
        if (!element->IsValid()) {
            return false;
        }
    }
    return true;
}

namespace {

// Every element's forward operation from the first to the last.
template <class T> void Forward(const Vtrl::CObjectArray<ICoordinatesConverter>& chain, T& value, bool clip)
{
    // The clip flag goes to every element, so clipping is applied at each step and not just at the
    // ends of the chain.
    for (const Vtrl::CPtr<ICoordinatesConverter>& element : chain) {
        // The last branch serves both point types, and overload resolution picks the matching
        // ConvertPoint.
        if constexpr (std::is_same_v<T, Vtrl::CPtr<IRegion>>) {
            element->ConvertRegion(value, clip);
        } else if constexpr (std::is_same_v<T, Vtrl::CRect>) {
            element->ConvertRect(value, clip);
        } else {
            element->ConvertPoint(value, clip);
        }
    }
}

// Every element's backward operation from the last to the first.
template <class T> void Backward(const Vtrl::CObjectArray<ICoordinatesConverter>& chain, T& value, bool clip)
{
    // The value starts in the last element's target, so that element must be undone first: for A,
    // B the order is B back, then A back.
    for (int i = chain.GetSize() - 1; i >= 0; --i) {
        if constexpr (std::is_same_v<T, Vtrl::CPtr<IRegion>>) {
            chain[i]->ConvertRegionBack(value, clip);
        } else if constexpr (std::is_same_v<T, Vtrl::CRect>) {
            chain[i]->ConvertRectBack(value, clip);
        } else {
            chain[i]->ConvertPointBack(value, clip);
        }
    }
}

} // namespace

void CCompoundCoordinatesConverter::ConvertRegion(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    // Chain is called here and not inside Forward, so that its default location argument names
    // this operation in an error.
    Forward(Chain(), region, clip);
}
void CCompoundCoordinatesConverter::ConvertRect(Vtrl::CRect& rect, bool clip) const
{
    Forward(Chain(), rect, clip);
}
void CCompoundCoordinatesConverter::ConvertPoint(CFPoint& point, bool clip) const
{
    Forward(Chain(), point, clip);
}
// The value is a whole-number point between elements too, so a fraction lost in one step is
// missing in the next; the CFPoint overload carries it along.
void CCompoundCoordinatesConverter::ConvertPoint(Vtrl::CPoint& point, bool clip) const
{
    Forward(Chain(), point, clip);
}
void CCompoundCoordinatesConverter::ConvertRegionBack(Vtrl::CPtr<IRegion>& region, bool clip) const
{
    Backward(Chain(), region, clip);
}
void CCompoundCoordinatesConverter::ConvertRectBack(Vtrl::CRect& rect, bool clip) const
{
    Backward(Chain(), rect, clip);
}
void CCompoundCoordinatesConverter::ConvertPointBack(CFPoint& point, bool clip) const
{
    Backward(Chain(), point, clip);
}
void CCompoundCoordinatesConverter::ConvertPointBack(Vtrl::CPoint& point, bool clip) const
{
    Backward(Chain(), point, clip);
}

} // namespace Image
