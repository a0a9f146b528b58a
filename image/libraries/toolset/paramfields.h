// Field tables of parameters classes: each class lists its fields once, in slot order (field k
// is read by operation 2k and written by 2k + 1), and that list is also the archive order. The
// setters, the checks a loaded archive must pass and the archive form all come from it:
//   - SetField refuses, with the internal error, a value outside the field's domain;
//   - SerializeFields writes the version mark 0 and the fields in order, or reads them in order,
//     refusing a value outside its domain with ERR_BAD_ARCHIVE, and changes the object only once
//     every field has been read.
// A field's default is its member's initialiser, beside the member.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Image/colordescription.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/errors.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Toolset {

// A value archived with the framework's operators; `Valid` (null: every value) is its domain.
template <class C, class T> struct CValueField {
    using ValueType = T;
    T C::*Member;
    bool (*Valid)(T) = nullptr;

    bool Accepts(const T& value) const { return Valid == nullptr || Valid(value); }
    void Store(Vtrl::CArchive& archive, const T& value) const { archive << value; }
    T Load(Vtrl::CArchive& archive) const
    {
        T value{};
        archive >> value;
        return value;
    }
};

// A region, stored as a polymorphic object (null allowed).
template <class C> struct CRegionField {
    using ValueType = Vtrl::CPtr<Image::IRegion>;
    ValueType C::*Member;

    bool Accepts(const ValueType&) const { return true; }
    void Store(Vtrl::CArchive& archive, const ValueType& value) const { archive.WriteObject(value.Get()); }
    ValueType Load(Vtrl::CArchive& archive) const { return archive.ReadObjectAs<Image::IRegion>(); }
};

// An object that must implement I (null allowed), stored as a polymorphic object; a loaded object
// of another class is refused before it is made.
template <class C, class I> struct CObjectField {
    using ValueType = Vtrl::CPtr<Vtrl::IObject>;
    ValueType C::*Member;

    bool Accepts(const ValueType& value) const { return value == nullptr || dynamic_cast<I*>(value.Get()) != nullptr; }
    void Store(Vtrl::CArchive& archive, const ValueType& value) const { archive.WriteObject(value.Get()); }
    ValueType Load(Vtrl::CArchive& archive) const { return archive.ReadObjectAs<I>(); }
};

// A colour record: blue, green, red and darkness as one byte each, the light flag and the packed
// colour as int32.
template <class C> struct CColorField {
    using ValueType = Image::CColorDescription;
    ValueType C::*Member;

    bool Accepts(const ValueType&) const { return true; }
    void Store(Vtrl::CArchive& archive, const ValueType& c) const
    {
        archive << c.Blue << c.Green << c.Red << c.Darkness << c.IsLight << c.Rgb;
    }
    ValueType Load(Vtrl::CArchive& archive) const
    {
        ValueType c;
        archive >> c.Blue >> c.Green >> c.Red >> c.Darkness >> c.IsLight >> c.Rgb;
        return c;
    }
};

// A point as int32 x, y; any values.
template <class C> struct CPointField {
    using ValueType = Vtrl::CPoint;
    ValueType C::*Member;

    bool Accepts(const ValueType&) const { return true; }
    void Store(Vtrl::CArchive& archive, const ValueType& p) const { archive << p.x << p.y; }
    ValueType Load(Vtrl::CArchive& archive) const
    {
        int32_t x = 0;
        int32_t y = 0;
        archive >> x >> y;
        return Vtrl::CPoint(x, y);
    }
};

// A size as int32 cx, cy; both sides at least 0.
template <class C> struct CSizeField {
    using ValueType = Vtrl::CSize;
    ValueType C::*Member;

    bool Accepts(const ValueType& s) const { return s.cx >= 0 && s.cy >= 0; }
    void Store(Vtrl::CArchive& archive, const ValueType& s) const { archive << s.cx << s.cy; }
    ValueType Load(Vtrl::CArchive& archive) const
    {
        int32_t cx = 0;
        int32_t cy = 0;
        archive >> cx >> cy;
        return Vtrl::CSize(cx, cy);
    }
};

// A fixed array of doubles, each archived in turn; any values.
template <class C, class A> struct CDoublesField {
    using ValueType = A;
    ValueType C::*Member;

    bool Accepts(const ValueType&) const { return true; }
    void Store(Vtrl::CArchive& archive, const ValueType& values) const
    {
        for (const double v : values) {
            archive << v;
        }
    }
    ValueType Load(Vtrl::CArchive& archive) const
    {
        ValueType values{};
        for (double& v : values) {
            archive >> v;
        }
        return values;
    }
};

// An array of rectangles: an int32 count (negative, or more rectangles than bytes left, is
// ERR_BAD_ARCHIVE), then left, top, right, bottom as int32 each; any values.
template <class C> struct CRectsField {
    using ValueType = Vtrl::CArray<Vtrl::CRect>;
    ValueType C::*Member;

    bool Accepts(const ValueType&) const { return true; }
    void Store(Vtrl::CArchive& archive, const ValueType& rects) const
    {
        archive.WriteCount(rects.GetSize());
        for (const Vtrl::CRect& r : rects) {
            archive << r.left << r.top << r.right << r.bottom;
        }
    }
    ValueType Load(Vtrl::CArchive& archive) const
    {
        const int32_t count = archive.ReadCount(16);
        // Grown as the rectangles arrive: where the archive's length is unknown the count could not
        // be checked before allocating.
        ValueType rects;
        for (int32_t i = 0; i < count; ++i) {
            Vtrl::CRect r;
            archive >> r.left >> r.top >> r.right >> r.bottom;
            rects.Add(r);
        }
        return rects;
    }
};

template <class C, class T> constexpr CValueField<C, T> Field(T C::*member, bool (*valid)(T) = nullptr)
{
    return {member, valid};
}

// Writes `value` into the field of `object` that `member` names, after checking it against the
// field's domain (the internal error otherwise).
template <class C, class M, class... F> void SetField(C& object, const std::tuple<F...>& fields, M C::*member, M value)
{
    bool found = false;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    using Field = std::decay_t<decltype(field)>;
                    if constexpr (std::is_same_v<typename Field::ValueType, M>) {
                        if (!found && field.Member == member) {
                            found = true;
                            Vtrl::CheckInternal(field.Accepts(value));
                        }
                    }
                }(),
                ...);
        },
        fields);
    Vtrl::CheckInternal(found);
    object.*member = std::move(value);
}

namespace Detail {

template <class Field> typename Field::ValueType LoadChecked(Vtrl::CArchive& archive, const Field& field)
{
    typename Field::ValueType value = field.Load(archive);
    if (!field.Accepts(value)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return value;
}

} // namespace Detail

// Whether a loaded value must pass its field's domain: records whose loaded values nothing
// computes with (results) restore what was stored.
enum class TLoadedValues { Checked, AsStored };

// The archive form of `object` from its field table (see the top of this file).
template <class C, class... F>
void SerializeFields(Vtrl::CArchive& archive, C& object, const std::tuple<F...>& fields,
                     TLoadedValues loaded = TLoadedValues::Checked)
{
    archive.SerializeVersion(0);
    std::apply(
        [&](const auto&... field) {
            if (archive.IsStoring()) {
                (field.Store(archive, object.*(field.Member)), ...);
                return;
            }
            // A braced list reads the fields in table order.
            std::tuple<typename std::decay_t<decltype(field)>::ValueType...> values{
                loaded == TLoadedValues::Checked ? Detail::LoadChecked(archive, field) : field.Load(archive)...};
            std::apply([&](auto&... value) { ((object.*(field.Member) = std::move(value)), ...); }, values);
        },
        fields);
}

} // namespace Toolset
