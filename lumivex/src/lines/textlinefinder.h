// Image::CTextLineFinder and Image::CTextLine (Image/textlinefinder.h).
#pragma once

#include "Image/coordinatesconverter.h"
#include "Image/textlinefinder.h"
#include "lines/linefinderparams.h"

namespace Image {

class CTextLine final : public ITextLine {
public:
    CTextLine() = default;
    CTextLine(Vtrl::CPoint start, Vtrl::CPoint end) : m_start(start), m_end(end) {}
    Vtrl::CPoint GetStart() const override { return m_start; }
    Vtrl::CPoint GetEnd() const override { return m_end; }

private:
    Vtrl::CPoint m_start{0, 0};
    Vtrl::CPoint m_end{0, 0};
};

class CTextLineFinder final : public ITextLineFinder {
public:
    void FindTextLines(const Vtrl::CPtr<IImage>& image, Vtrl::CObjectArray<ITextLine>& lines) override;

    // The line finder's values for text bars at the working size.
    static CLineFinderNewValues TextLineValues();

private:
    // The converter of the last call, from the input to the working image.
    Vtrl::CPtr<ICompoundCoordinatesConverter> m_converter;
};

} // namespace Image
