// The one-pass labelling of edge objects over the runs of a black-and-white image.
#include "algorithms/edgeobjectsextractor.h"

#include <algorithm>
#include <vector>

#include "Vtrl/errors.h"
#include "toolset/bwimageoperations.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// Labels lines into a container whose run array was sized to every word to come. The contact
// rule is the template argument, so the inner loops carry no mode test.
template <bool EightConnected> class CEdgeLabeller {
public:
    CEdgeLabeller(CEdgeObjects& objects, int32_t width, int32_t wordCount) : m_objects(objects), m_width(width)
    {
        Vtrl::CheckInternal(width >= 1 && width <= RleMaxWidth && wordCount >= 0);
        objects.Clear();
        std::vector<CEdgeRun>& runs = objects.GetRuns();
        runs.resize(static_cast<size_t>(wordCount));
        m_current = runs.data();
        m_limit = m_current + runs.size();
        m_previous = &m_firstSentinel;
    }

    void AddLine(const CRleStroke* line);
    void Finish();

private:
    // Whether a run above that ends at `aboveEnd` still reaches a run that starts at `start` (or
    // a later one): runs above that do not are left behind for the rest of the line.
    static bool Reaches(int32_t aboveEnd, int32_t start)
    {
        return EightConnected ? aboveEnd >= start : aboveEnd > start;
    }
    // Whether a run above that starts at `aboveStart` touches a run that ends at `end`, given
    // that it reaches the run's start.
    static bool Touches(int32_t aboveStart, int32_t end)
    {
        return EightConnected ? aboveStart <= end : aboveStart < end;
    }

    static CEdgeObject* FindLive(CEdgeObject* object)
    {
        while (object->MergedInto != nullptr) {
            CEdgeObject* next = object->MergedInto;
            if (next->MergedInto != nullptr) {
                object->MergedInto = next->MergedInto;
            }
            object = next;
        }
        return object;
    }

    // Unites two different live objects; the older one survives and is returned.
    CEdgeObject* Unite(CEdgeObject* a, CEdgeObject* b)
    {
        if (b->Serial < a->Serial) {
            std::swap(a, b);
        }
        b->MergedInto = a;
        m_mergedInLine.push_back(b);
        return a;
    }

    CEdgeObjects& m_objects;
    int32_t m_width;
    CEdgeRun m_firstSentinel{};
    CEdgeRun* m_current = nullptr;
    CEdgeRun* m_limit = nullptr;
    const CEdgeRun* m_previous = nullptr;
    // Objects merged away in the current line, in the order of their merge.
    std::vector<CEdgeObject*> m_mergedInLine;
    int32_t m_y = 0;
    bool m_anyMerge = false;
};

template <bool EightConnected> void CEdgeLabeller<EightConnected>::AddLine(const CRleStroke* line)
{
    Vtrl::CheckInternal(line != nullptr);
    const int32_t y = m_y;
    CEdgeRun* out = m_current;
    const CEdgeRun* above = m_previous;
    int32_t lastEnd = -1;
    for (const CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
        const uint32_t word = RleWord(*s);
        const auto start = static_cast<int32_t>(word & 0xFFFFu);
        const auto end = static_cast<int32_t>(word >> 16);
        // A valid line ascends without touching strokes and stays inside the width; one record
        // of room stays for the sentinel.
        Vtrl::CheckInternal(start > lastEnd && end > start && end <= m_width && m_limit - out > 1);
        lastEnd = end;

        // The sentinel's end (65535) reaches every run and its start (32767) touches none.
        while (!Reaches(above->End(), start)) {
            ++above;
        }
        CEdgeObject* object;
        int32_t covered = 0;
        if (!Touches(above->Start(), end)) {
            object = m_objects.AddObject();
        } else {
            object = FindLive(above->Area);
            covered = std::min(end, above->End()) - std::max(start, above->Start());
            for (const CEdgeRun* next = above + 1; Touches(next->Start(), end); ++next) {
                covered += std::min(end, next->End()) - next->Start();
                CEdgeObject* other = FindLive(next->Area);
                if (other != object) {
                    object = Unite(object, other);
                }
            }
        }
        const int32_t length = end - start;
        object->Pixels += length;
        object->Rect.left = std::min(object->Rect.left, start);
        object->Rect.top = std::min(object->Rect.top, y);
        object->Rect.right = std::max(object->Rect.right, end);
        object->Rect.bottom = std::max(object->Rect.bottom, y + 1);
        ++object->Runs;
        object->TopEdgePixels += length - covered;
        *out++ = CEdgeRun{word, object};
    }
    Vtrl::CheckInternal(out != m_limit);
    CEdgeRun* const lineEnd = out;
    *out++ = CEdgeRun{};

    if (!m_mergedInLine.empty()) {
        m_anyMerge = true;
        // Each object merged in this line hands its counters to its survivor once; objects merged
        // in earlier lines already have.
        for (CEdgeObject* merged : m_mergedInLine) {
            FindLive(merged)->Merge(*merged);
        }
        m_mergedInLine.clear();
        for (CEdgeRun* run = m_current; run != lineEnd; ++run) {
            run->Area = FindLive(run->Area);
        }
    }
    m_previous = m_current;
    m_current = out;
    ++m_y;
}

template <bool EightConnected> void CEdgeLabeller<EightConnected>::Finish()
{
    // Every counted word was used: lines that changed since they were counted are refused here.
    Vtrl::CheckInternal(m_current == m_limit);
    if (m_anyMerge) {
        for (CEdgeRun* run = m_objects.GetRuns().data(); run != m_current; ++run) {
            if (run->Area != nullptr && run->Area->MergedInto != nullptr) {
                CEdgeObject* live = FindLive(run->Area);
                for (CEdgeObject* object = run->Area; object != live;) {
                    CEdgeObject* next = object->MergedInto;
                    object->MergedInto = live;
                    object = next;
                }
                run->Area = live;
            }
        }
        m_objects.RemoveObjects([](const CEdgeObject& object) { return object.MergedInto != nullptr; });
    }
    m_objects.BuildRowIndex();
}

template <bool EightConnected, class Lines>
void Label(Lines&& lines, int32_t width, int32_t height, int32_t wordCount, CEdgeObjects& objects)
{
    try {
        CEdgeLabeller<EightConnected> labeller(objects, width, wordCount);
        for (int32_t y = 0; y < height; ++y) {
            lines(y, labeller);
        }
        labeller.Finish();
    } catch (...) {
        // Half-labelled objects are of no use to anyone; leave nothing rather than them.
        objects.Clear();
        throw;
    }
}

template <class Lines>
void LabelInMode(bool eightConnected, Lines&& lines, int32_t width, int32_t height, int32_t wordCount,
                 CEdgeObjects& objects)
{
    if (eightConnected) {
        Label<true>(lines, width, height, wordCount, objects);
    } else {
        Label<false>(lines, width, height, wordCount, objects);
    }
}

} // namespace

CEdgeObjectsExtractor::CEdgeObjectsExtractor(const Vtrl::CPtr<IImage>& image)
{
    const CBWImageSize size = GetBWImageSize(image);
    m_image = image;
    m_reader = CreateBWReader(image);
    m_width = size.Width;
    m_height = size.Height;
}

CEdgeObjectsExtractor::~CEdgeObjectsExtractor() = default;

int32_t CEdgeObjectsExtractor::GetRleWordCount() const
{
    return GetBWImageRleWordCount(m_image);
}

void CEdgeObjectsExtractor::Extract(bool eightConnected, CEdgeObjects& objects)
{
    int32_t wordCount = 0;
    try {
        wordCount = GetRleWordCount();
    } catch (...) {
        objects.Clear();
        throw;
    }
    IRLEImageReader& reader = *m_reader;
    LabelInMode(
        eightConnected,
        [&reader](int32_t y, auto& labeller) {
            CLockedBWRow row(reader, y);
            labeller.AddLine(row.Get());
        },
        m_width, m_height, wordCount, objects);
}

void CEdgeObjectsExtractor::ExtractLines(const CRleStroke* const* lines, int32_t width, int32_t height,
                                         int32_t wordCount, bool eightConnected, CEdgeObjects& objects)
{
    Vtrl::CheckInternal(lines != nullptr && height >= 0);
    LabelInMode(
        eightConnected, [lines](int32_t y, auto& labeller) { labeller.AddLine(lines[y]); }, width, height, wordCount,
        objects);
}

} // namespace Image
