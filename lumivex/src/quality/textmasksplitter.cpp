// The text mask splitter: labelling, colour sums, colour groups and clustering, spatial splitting,
// one black-and-white layer per cluster.
#include "quality/textmasksplitter.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"
#include "toolset/bwimagerows.h"

namespace Image {

// The colour groups as the clustering sees them: vector i is (B/255, R/255, G/255) of group i's
// colour, in this feature order, each of weight 1.
class CCLusteringData final : public Nvrx::IClusteringData {
public:
    explicit CCLusteringData(const Vtrl::CArray<CColorGroup>& groups)
    {
        m_vectors.reserve(static_cast<size_t>(groups.GetSize()));
        for (const CColorGroup& group : groups) {
            Nvrx::CSparseFloatVector vector(3);
            vector.SetAt(0, static_cast<float>(group.Color.Blue) / 255.0f);
            vector.SetAt(1, static_cast<float>(group.Color.Red) / 255.0f);
            vector.SetAt(2, static_cast<float>(group.Color.Green) / 255.0f);
            m_vectors.push_back(std::move(vector));
        }
    }

    int GetVectorCount() const override { return static_cast<int>(m_vectors.size()); }
    int GetFeatureCount() const override { return 3; }
    Nvrx::CSparseFloatVector GetVector(int index) const override
    {
        Vtrl::CheckInternal(index >= 0 && index < GetVectorCount());
        return m_vectors[static_cast<size_t>(index)];
    }
    double GetVectorWeight(int /*index*/) const override { return 1.0; }

private:
    std::vector<Nvrx::CSparseFloatVector> m_vectors;
};

namespace {

// The centre (B/255, R/255, G/255) of `color` with the record of a cluster the splitter makes
// itself: ones as the second vector, the centre's squared length, weight 0.
Nvrx::CClusterCenter TextClusterCentre(const CColorDescription& color)
{
    Nvrx::CClusterCenter centre;
    centre.Mean = Nvrx::CFloatVector(3);
    centre.Mean.SetAt(0, static_cast<float>(color.Blue) / 255.0f);
    centre.Mean.SetAt(1, static_cast<float>(color.Red) / 255.0f);
    centre.Mean.SetAt(2, static_cast<float>(color.Green) / 255.0f);
    centre.Disp = Nvrx::CFloatVector(3, 1.0f);
    centre.Norm = Nvrx::DotProduct(centre.Mean, centre.Mean);
    centre.Weight = 0.0;
    return centre;
}

// A centre coordinate back to a byte: times 255 in single precision, rounded down, clamped.
uint8_t CentreByte(float value)
{
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) {
        return 0;
    }
    return scaled >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(scaled);
}

// Line y of a reader, held for the guard's life.
class CLockedTextMaskLine {
public:
    CLockedTextMaskLine(IRGBImageReader& reader, int32_t y) : m_reader(reader), m_y(y), m_line(reader.LockLine(y))
    {
        Vtrl::CheckInternal(m_line != nullptr);
    }
    ~CLockedTextMaskLine()
    {
        try {
            m_reader.UnlockLine(m_y);
        } catch (...) {
            // Already on an error path, or the reader is broken: the first error is the one to see.
        }
    }
    CLockedTextMaskLine(const CLockedTextMaskLine&) = delete;
    CLockedTextMaskLine& operator=(const CLockedTextMaskLine&) = delete;
    const CRGBColor* Get() const { return m_line; }

private:
    IRGBImageReader& m_reader;
    int32_t m_y;
    const CRGBColor* m_line;
};

} // namespace

CColorDescription CAreaColorSums::GetMeanColor() const
{
    Vtrl::CheckInternal(Count > 0);
    const auto mean = [this](int64_t sum) { return static_cast<uint8_t>((sum + Count / 2) / Count); };
    return ColorDescriptionFromBgr(mean(Blue), mean(Green), mean(Red));
}

int32_t CTextMaskSplitter::LabelAreas(const Vtrl::CPtr<IImage>& mask, Vtrl::CTree<CTextMaskArea>& tree,
                                      Vtrl::CArray<CTextMaskRun>& runs)
{
    return LabelRleConnectedAreas(mask, tree, runs);
}

void CTextMaskSplitter::CollectAreaColors(const Vtrl::CPtr<IImage>& rgb, const Vtrl::CArray<CTextMaskRun>& runs,
                                          Vtrl::CArray<CColorArea>& areas)
{
    Vtrl::CheckInternal(rgb != nullptr && rgb->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = rgb->GetImageInfo();
    Vtrl::CheckInternal(info != nullptr);
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(rgb);
    std::vector<CTextMaskArea*> numbered;
    const CTextMaskRun* run = runs.GetPtr();
    const CTextMaskRun* const runsEnd = run + runs.GetSize();
    for (int32_t y = 0; y < height; ++y) {
        Vtrl::CheckInternal(run != runsEnd);
        // A line without strokes is not read: the colour image may be computed line by line.
        if (!run->IsSentinel()) {
            const CLockedTextMaskLine line(*reader, y);
            for (; !run->IsSentinel(); ++run) {
                Vtrl::CheckInternal(run->End() <= width);
                CTextMaskArea* area = run->Area;
                if (area->Index < 0) {
                    area->Index = static_cast<int32_t>(numbered.size());
                    numbered.push_back(area);
                }
                // One stroke's sums fit 32 bits (32766 x 255), so the inner loop stays narrow.
                int32_t red = 0, green = 0, blue = 0;
                for (const CRGBColor* pixel = line.Get() + run->Start(); pixel != line.Get() + run->End(); ++pixel) {
                    blue += pixel->Blue;
                    green += pixel->Green;
                    red += pixel->Red;
                }
                CAreaColorSums& sums = area->Sums;
                sums.Red += red;
                sums.Green += green;
                sums.Blue += blue;
                sums.Count += run->End() - run->Start();
            }
        }
        ++run;
    }
    areas.SetSize(static_cast<int32_t>(numbered.size()));
    for (size_t i = 0; i < numbered.size(); ++i) {
        CColorArea& area = areas[static_cast<int32_t>(i)];
        area.Rect = numbered[i]->Rect;
        area.Color = numbered[i]->Sums.GetMeanColor();
        area.Index = static_cast<int32_t>(i);
    }
}

void CTextMaskSplitter::ClusterAreas(TImageColorType pageColorType, const Vtrl::CArray<CColorArea>& areas,
                                     int32_t maxLayers, Nvrx::CClusteringResult& result)
{
    Vtrl::CheckInternal(areas.GetSize() > 0);
    result = Nvrx::CClusteringResult();
    if (pageColorType == ICT_RLE) {
        result.ClusterCount = 1;
        result.Clusters.push_back(TextClusterCentre(areas[0].Color));
        result.Data.SetSize(areas.GetSize());
        std::fill(result.Data.begin(), result.Data.end(), 0);
        return;
    }
    Vtrl::CArray<CColorGroup> groups;
    BuildTextGroups(areas.GetPtr(), areas.GetSize(), true, groups);
    ClusterGroups(groups, areas.GetSize(), maxLayers, result);
    Vtrl::CArray<int> perArea;
    perArea.SetSize(areas.GetSize());
    for (int32_t g = 0; g < groups.GetSize(); ++g) {
        const int cluster = result.Data[g];
        Vtrl::CheckInternal(cluster >= 0 && cluster < result.ClusterCount);
        for (const int32_t member : groups[g].Members) {
            perArea[member] = cluster;
        }
    }
    result.Data = std::move(perArea);
}

void CTextMaskSplitter::ClusterGroups(const Vtrl::CArray<CColorGroup>& groups, int32_t areaCount, int32_t maxLayers,
                                      Nvrx::CClusteringResult& result)
{
    Vtrl::CheckInternal(groups.GetSize() > 0 && areaCount > 0);
    const Vtrl::CPtr<CCLusteringData> data(new CCLusteringData(groups));
    // Euclidean distance on the 0..1 features; a group joins a cluster less than sqrt(0.013) x 255,
    // about 29 bytes, from its centre. No cluster is dissolved for its size: 0.9 / areas of the
    // total weight (the group count) is below the weight 1 of any cluster.
    Nvrx::CFirstComeClustering::CParam param;
    param.DistanceFunc = Nvrx::DF_Euclid;
    param.MinVectorCountForVariance = 5;
    param.DefaultVariance = 1.0;
    param.Threshold = 0.013;
    param.MinClusterSizeRatio = 0.9 / areaCount;
    param.MaxClusterCount = std::max(maxLayers, 20);
    Vtrl::CheckInternal(Nvrx::CFirstComeClustering(param).Clusterize(data.Get(), result));
    Vtrl::CheckInternal(result.Data.GetSize() == groups.GetSize() && result.ClusterCount >= 1 &&
                        result.Clusters.size() == static_cast<size_t>(result.ClusterCount));
    for (const Nvrx::CClusterCenter& centre : result.Clusters) {
        Vtrl::CheckInternal(centre.Mean.Size() == 3);
    }
}

void CTextMaskSplitter::BuildClusterAreas(const Vtrl::CArray<CColorArea>& areas, const Nvrx::CClusteringResult& result,
                                          Vtrl::CArray<Vtrl::CRect>& rects,
                                          Vtrl::CArray<Vtrl::CArray<CColorArea>>& lists)
{
    const int32_t clusters = result.ClusterCount;
    rects.SetSize(clusters);
    std::fill(rects.begin(), rects.end(), Vtrl::CRect(-1, -1, -1, -1));
    lists.DeleteAll();
    lists.SetSize(clusters);
    for (const CColorArea& area : areas) {
        const int cluster = result.Data[area.Index];
        Vtrl::CArray<CColorArea>& list = lists[cluster];
        Vtrl::CRect& rect = rects[cluster];
        if (list.GetSize() == 0) {
            rect = area.Rect;
        } else {
            rect = {std::min(rect.left, area.Rect.left), std::min(rect.top, area.Rect.top),
                    std::max(rect.right, area.Rect.right), std::max(rect.bottom, area.Rect.bottom)};
        }
        list.Add(area);
    }
}

void CTextMaskSplitter::WriteClusterMasks(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CArray<CTextMaskRun>& runs,
                                          const Vtrl::CArray<int>& areaClusters, const Vtrl::CArray<Vtrl::CRect>& rects,
                                          Vtrl::CObjectArray<IImage>& images)
{
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const int32_t clusters = rects.GetSize();
    const int32_t height = info->GetHeight();
    images.DeleteAll();
    Vtrl::CObjectArray<IRLEImageWriter> writers;
    for (int32_t c = 0; c < clusters; ++c) {
        images.Add(services->CreateMemoryRLEImage(info));
        writers.Add(CreateRLEImageWriter(images[c]));
    }
    // A new image is white: only the lines with strokes of a cluster are written, and each line
    // is sized to its strokes first (one count pass, one copy pass).
    std::vector<int32_t> words(static_cast<size_t>(clusters), 0);
    std::vector<CRleStroke*> ends(static_cast<size_t>(clusters), nullptr);
    std::vector<int32_t> touched;
    const CTextMaskRun* line = runs.GetPtr();
    for (int32_t y = 0; y < height; ++y) {
        touched.clear();
        const CTextMaskRun* run = line;
        for (; !run->IsSentinel(); ++run) {
            const auto c = static_cast<size_t>(areaClusters[run->Area->Index]);
            if (words[c]++ == 0) {
                touched.push_back(static_cast<int32_t>(c));
            }
        }
        for (const int32_t c : touched) {
            ends[static_cast<size_t>(c)] = writers[c]->BeginLine(y, words[static_cast<size_t>(c)] + 1);
        }
        for (run = line; !run->IsSentinel(); ++run) {
            *ends[static_cast<size_t>(areaClusters[run->Area->Index])]++ = std::bit_cast<CRleStroke>(run->Word);
        }
        for (const int32_t c : touched) {
            CRleStroke*& end = ends[static_cast<size_t>(c)];
            *end++ = RleTerminator;
            writers[c]->EndLine(y, end);
            writers[c]->UnlockLine(y);
            words[static_cast<size_t>(c)] = 0;
        }
        line = run + 1;
    }
}

void CTextMaskSplitter::AppendLayers(const Vtrl::CObjectArray<IImage>& images, const Vtrl::CArray<Vtrl::CRect>& rects,
                                     const Nvrx::CClusteringResult& result, int32_t width, int32_t height,
                                     Vtrl::CObjectArray<Vtrl::IObject>& masks)
{
    for (int32_t c = 0; c < rects.GetSize(); ++c) {
        const Vtrl::CRect& r = rects[c];
        // A cluster the clustering left without areas has no layer.
        if (r == Vtrl::CRect(-1, -1, -1, -1)) {
            continue;
        }
        const Vtrl::CRect grown(std::max(r.left - 1, 0), std::max(r.top - 1, 0), std::min(r.right + 1, width),
                                std::min(r.bottom + 1, height));
        const Nvrx::CFloatVector& v = result.Clusters[static_cast<size_t>(c)].Mean;
        const CRGBColor color{CentreByte(v[0]), CentreByte(v[2]), CentreByte(v[1])};
        const Vtrl::CPtr<IColorTextMask> layer(
            new CColorTextMask(CutImageToRect(images[c], grown), {grown.left, grown.top}, color));
        masks.Add(Vtrl::CPtr<Vtrl::IObject>(layer.Get()));
    }
}

void CTextMaskSplitter::Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                              Vtrl::CObjectArray<Vtrl::IObject>& masks)
{
    Vtrl::CheckInternal(image != nullptr);
    const CBWImageSize size = GetBWImageSize(mask);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // Every stroke of the mask reads the page pixel under it.
    Vtrl::CheckInternal(info != nullptr && info->GetWidth() == size.Width && info->GetHeight() == size.Height);

    Vtrl::CTree<CTextMaskArea> tree;
    Vtrl::CArray<CTextMaskRun> runs;
    if (LabelAreas(mask, tree, runs) == 0) {
        return;
    }
    Vtrl::CArray<CColorArea> areas;
    // A colour page is read as it is: its conversion would be a copy of every line.
    CollectAreaColors(image->GetColorType() == ICT_RGB ? image : ConvertColorityToRGB(image), runs, areas);
    Vtrl::CheckInternal(areas.GetSize() > 0);

    Nvrx::CClusteringResult result;
    ClusterAreas(image->GetColorType(), areas, maxLayers, result);
    Vtrl::CArray<Vtrl::CRect> rects;
    Vtrl::CArray<Vtrl::CArray<CColorArea>> lists;
    BuildClusterAreas(areas, result, rects, lists);
    SplitClustersSpatially(maxLayers, rects, lists, result);

    Vtrl::CObjectArray<IImage> images;
    WriteClusterMasks(info, runs, result.Data, rects, images);
    AppendLayers(images, rects, result, size.Width, size.Height, masks);
}

} // namespace Image
