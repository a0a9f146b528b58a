// The support-vector two-class model: text model file, archive form and decision value.
//
// As for the boosted model, a load builds the new model apart and installs it only when it is
// whole; a failed load leaves the model cleared.
#include "algorithms/svmmodel.h"

#include <cmath>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"

namespace Image {

namespace {

constexpr int InlineFeatures = 64;

} // namespace

// Assigning a fresh object resets each member through its initialiser, the derived
// m_normalizationAt included, so a member added later is covered too.
void CSvmModel::Clear()
{
    *this = CSvmModel();
}

void CSvmModel::LoadFile(const Vtrl::CUnicodeString& fileName)
{
    ReplaceModel(*this, [&](CSvmModel& loaded) {
        CTextFileParametersReader reader = CTextFileParametersReader::FromFile(fileName);
        CTextModelParser parser(reader, fileName);
        loaded.Parse(parser);
        loaded.BuildNormalizationOrder();
    });
}

// Parsing starts at the reader's current line and uses the lines up: GetNextLine moves them out,
// so the same reader cannot be parsed a second time.
void CSvmModel::LoadText(CTextFileParametersReader& reader, const Vtrl::CUnicodeString& fileName)
{
    ReplaceModel(*this, [&](CSvmModel& loaded) {
        CTextModelParser parser(reader, fileName);
        loaded.Parse(parser);
        loaded.BuildNormalizationOrder();
    });
}

// Reads the file strictly in sequence, each call taking the next non-blank line, so the order of
// the calls is the file format. It fills the members directly and expects an empty object. The
// derived m_normalizationAt is left to BuildNormalizationOrder.
void CSvmModel::Parse(CTextModelParser& parser)
{
    ReadModelFileHeader(parser, u"DataType=BinarySvmModel");
    ReadFeatureLines(parser, m_normalizations, &m_positions);
    const int32_t n = m_normalizations.GetCount();
    parser.ReadExactLine(u"KernelType=RBF");
    m_kernelGamma = parser.ReadDouble(u"KernelGamma");
    m_bias = parser.ReadDouble(u"Bias");
    // The count comes from the file and is checked against the lines left before it sizes an
    // array, so a huge number fails instead of being allocated. Three vectors need at least six
    // more lines.
    const int32_t count = parser.ReadInt(u"NOfSV");
    // A support-vector line and a coefficient line per vector.
    parser.CheckBlockCount(count, 2);
    Vtrl::CArray<Vtrl::CUnicodeString> pieces;
    m_supportVectors.SetSize(count);
    for (int32_t ordinal = 1; ordinal <= count; ++ordinal) {
        // Piece 0 is the line's ordinal, so component i is piece i + 1: with n = 2 the pieces 1,
        // 0.5, -1 make vector 0 equal to (0.5, -1).
        parser.ReadDataLine(pieces, int64_t{n} + 1, ordinal);
        Vtrl::CArray<double>& vector = m_supportVectors[ordinal - 1];
        vector.SetSize(n);
        for (int32_t i = 0; i < n; ++i) {
            vector[i] = parser.ParseDouble(pieces[i + 1]);
        }
    }
    m_coefficients.SetSize(count);
    // The ordinals start again at 1 for the coefficients, and equal ordinals tie a coefficient to
    // its support vector.
    for (int32_t ordinal = 1; ordinal <= count; ++ordinal) {
        parser.ReadDataLine(pieces, 2, ordinal);
        m_coefficients[ordinal - 1] = parser.ParseDouble(pieces[1]);
    }
}

// Joins the two maps by feature id, so that scoring needs one lookup per feature. If id 3 has
// position 0 and id 7 position 1, entry 0 holds the normalisation of id 3. Both maps must be
// complete before the call.
void CSvmModel::BuildNormalizationOrder()
{
    const int32_t n = m_normalizations.GetCount();
    Vtrl::CheckInternal(n > 0 && m_positions.GetCount() == n);
    m_normalizationAt.DeleteAll();
    m_normalizationAt.SetSize(n);
    for (const auto& node : m_positions) {
        Vtrl::CheckInternal(node.Value >= 0 && node.Value < n);
        m_normalizationAt[node.Value] = m_normalizations.Get(node.Key);
    }
}

void CSvmModel::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Write(archive);
        return;
    }
    try {
        CSvmModel loaded;
        loaded.Read(archive);
        // The derived array is not part of the archive, so it is rebuilt before the new model is
        // installed; GetDecisionValue refuses a model without it.
        loaded.BuildNormalizationOrder();
        *this = std::move(loaded);
    } catch (...) {
        Clear();
        throw;
    }
}

// The fields go out in the order in which Read takes them, so a change to one method needs the
// same change in the other.
void CSvmModel::Write(Vtrl::CArchive& archive) const
{
    Vtrl::CheckInternal(HasModel());
    archive.SerializeVersion(1);
    WriteNormalizations(archive, m_normalizations);
    archive.WriteCount(m_positions.GetCount());
    for (const auto& node : m_positions) {
        archive << node.Key << node.Value;
    }
    archive.WriteCount(m_supportVectors.GetSize());
    for (const Vtrl::CArray<double>& vector : m_supportVectors) {
        archive.WriteCount(vector.GetSize());
        for (const double component : vector) {
            archive << component;
        }
    }
    archive.WriteCount(m_coefficients.GetSize());
    for (const double coefficient : m_coefficients) {
        archive << coefficient;
    }
    archive << m_bias << m_kernelGamma;
}

void CSvmModel::Read(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(1);
    ReadNormalizations(archive, m_normalizations);
    const int32_t n = m_normalizations.GetCount();

    // The positions must be a permutation of 0..n-1 over exactly the model features.
    const int32_t positionCount = archive.ReadCount(4 + 4);
    if (positionCount != n) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    std::vector<uint8_t> taken(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        int32_t id = 0;
        int32_t position = 0;
        archive >> id >> position;
        // The range test must precede taken[position], which it keeps in bounds. As there are
        // exactly n pairs, refusing unknown ids, repeated ids and used positions leaves a
        // one-to-one mapping: for n = 2 the pairs (3, 0) and (7, 0) fail at the second.
        if (!m_normalizations.Has(id) || m_positions.Has(id) || position < 0 || position >= n || taken[position] != 0) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        taken[position] = 1;
        m_positions.Add(id, position);
    }
    MakeCanonical(m_positions);

    // The argument is the least size of one item in bytes: a vector takes at least the 4 bytes of
    // its own component count, a double takes 8.
    const int32_t count = archive.ReadCount(4);
    ReserveForReading(archive, m_supportVectors, count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t components = archive.ReadCount(8);
        if (components != n) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        Vtrl::CArray<double> vector;
        vector.SetSize(n);
        for (double& component : vector) {
            archive >> component;
        }
        m_supportVectors.Add(std::move(vector));
    }
    const int32_t coefficientCount = archive.ReadCount(8);
    if (coefficientCount != count) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    ReserveForReading(archive, m_coefficients, count);
    for (int32_t i = 0; i < count; ++i) {
        double coefficient = 0.0;
        archive >> coefficient;
        m_coefficients.Add(coefficient);
    }
    archive >> m_bias >> m_kernelGamma;
}

void CSvmModel::GetFeatureIds(Vtrl::CArray<int32_t>& ids) const
{
    ids.DeleteAll();
    for (const auto& node : m_normalizations) {
        ids.Add(node.Key);
    }
}

// Writes each value to its model position, whatever the order of the input vector.
void CSvmModel::NormalizeFeatures(const CFeatureVector& features, double* x) const
{
    const int n = m_normalizationAt.GetSize();
    Vtrl::CFastArray<uint8_t, InlineFeatures> taken;
    taken.SetSize(n);
    for (int i = 0; i < n; ++i) {
        taken[i] = 0;
    }
    int found = 0;
    for (const CFeature& feature : features) {
        const int32_t* position = m_positions.Lookup(feature.Id);
        if (position == nullptr) {
            TraceExtraFeature(ExtraFeatureTrace, feature.Id);
            continue;
        }
        const int32_t p = *position;
        Vtrl::CheckInternal(p >= 0 && p < n);
        Vtrl::CheckInternal(taken[p] == 0);
        taken[p] = 1;
        const CFeatureNormalization& normalization = m_normalizationAt[p];
        // A value of 12 with mean 10 and scale 4 becomes 0.5.
        x[p] = (feature.Value - normalization.Mean) / normalization.Scale;
        ++found;
    }
    // No position can be filled twice, so n hits prove that all of x was written; otherwise the
    // kernel would read unset items.
    Vtrl::CheckInternal(found == n);
}

// For a = (1, 2), b = (1, 4) and gamma 0.5 the squared distance is 4 and the result exp(-2), about
// 0.135. Equal vectors give 1.
double CSvmModel::RbfKernel(const double* a, int aLength, const double* b, int bLength, double gamma)
{
    Vtrl::CheckInternal(aLength == bLength);
    double distance = 0.0;
    for (int i = 0; i < aLength; ++i) {
        const double d = a[i] - b[i];
        distance += d * d;
    }
    return std::exp(-distance * gamma);
}

double CSvmModel::GetDecisionValue(const CFeatureVector& features) const
{
    const int n = m_normalizationAt.GetSize();
    Vtrl::CheckInternal(HasModel() && n > 0);
    Vtrl::CheckInternal(m_supportVectors.GetSize() == m_coefficients.GetSize());
    Vtrl::CFastArray<double, InlineFeatures> x;
    x.SetSize(n);
    NormalizeFeatures(features, x.GetPtr());
    // Kernels 1 and 0.5 with coefficients 2 and -1 sum to 1.5; a bias of 0.5 then gives the
    // decision value 1.
    double sum = 0.0;
    const int count = m_supportVectors.GetSize();
    for (int i = 0; i < count; ++i) {
        const Vtrl::CArray<double>& vector = m_supportVectors[i];
        sum += RbfKernel(x.GetPtr(), n, vector.GetPtr(), vector.GetSize(), m_kernelGamma) * m_coefficients[i];
    }
    return sum - m_bias;
}

} // namespace Image
