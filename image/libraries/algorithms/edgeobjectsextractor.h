// The edge objects of a black-and-white image: its runs labelled into connected objects in one
// pass from the top line down, in eight- or four-connected mode, every run kept with its object.
//
// The labelling is the one-pass run labelling of the connected areas (connectedareas.h): a run
// takes the object of the first run above that it touches and unites the objects of the others;
// the younger object is merged into the older one, so the live objects stay in the order of their
// first run. Merged objects hand their counters over (CEdgeObject::Merge) at the end of the line
// that merged them, and the stored runs are re-pointed at the live objects at the end.
//
// Contact of a run [s1, e1) above and a run [s2, e2) below: eight-connected when e1 >= s2 and
// e2 >= s1 (corners touch), four-connected when e1 > s2 and e2 > s1 (a shared column).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Vtrl/object.h"
#include "algorithms/edgeobjects.h"

namespace Image {

class CEdgeObjectsExtractor {
public:
    // An extractor over `image`, which must be a black-and-white image (a null image or another
    // colour type is the internal error). The image is held until destruction.
    explicit CEdgeObjectsExtractor(const Vtrl::CPtr<IImage>& image);
    ~CEdgeObjectsExtractor();
    CEdgeObjectsExtractor(const CEdgeObjectsExtractor&) = delete;
    CEdgeObjectsExtractor& operator=(const CEdgeObjectsExtractor&) = delete;

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The stroke words of all lines of the image, terminators included (every line is locked).
    int32_t GetRleWordCount() const;

    // Replaces what `objects` holds by the edge objects of the image: the live objects in order
    // of their first run, each with its rectangle, pixels, runs and top edge pixels; the run
    // array with every run of the image pointing at its live object, each line ended by a
    // sentinel; the row index. A line that is not a valid run-length line of the width, or a
    // lazily computed image whose lines change between the count and the labelling, is the
    // internal error; `objects` is then left empty.
    void Extract(bool eightConnected, CEdgeObjects& objects);
    // Extract in eight-connected mode.
    void ExtractMode1(CEdgeObjects& objects) { Extract(true, objects); }
    // Extract in four-connected mode.
    void ExtractMode0(CEdgeObjects& objects) { Extract(false, objects); }

    // The labelling of terminated run-length lines of `width` pixels (1 to RleMaxWidth), for
    // callers that hold lines rather than an image: lines[y] is line y; `wordCount` is the sum of
    // their words, terminators included. Same result and errors as Extract.
    static void ExtractLines(const CRleStroke* const* lines, int32_t width, int32_t height, int32_t wordCount,
                             bool eightConnected, CEdgeObjects& objects);

private:
    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IRLEImageReader> m_reader;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

} // namespace Image
