// The boosted two-class model: text model file, archive form and scoring.
//
// A load builds the new model apart and installs it only when it is whole: a model file or an
// archive that fails part way leaves the model cleared, never half replaced.
#include "algorithms/adaboostmodel.h"

#include <cmath>
#include <utility>

#include "Vtrl/errors.h"

namespace Image {

namespace {

// Per-vector scratch: most models have a few dozen features.
constexpr int InlineFeatures = 64;

} // namespace

// Assigning a default-built model resets the parsed data and the position tables derived from it
// in one step, so the two cannot fall out of step.
void CAdaBoostModel::Clear()
{
    *this = CAdaBoostModel();
}

// Parsing and building the positions both run on the separate model handed in by ReplaceModel, and
// in this order, because the positions are derived from what Parse stored.
void CAdaBoostModel::LoadFile(const Vtrl::CUnicodeString& fileName)
{
    ReplaceModel(*this, [&](CAdaBoostModel& loaded) {
        CTextFileParametersReader reader = CTextFileParametersReader::FromFile(fileName);
        CTextModelParser parser(reader, fileName);
        loaded.Parse(parser);
        loaded.BuildPositions();
    });
}

// Takes the same path as LoadFile for a reader the caller already holds; here the file name only
// goes to the parser.
void CAdaBoostModel::LoadText(CTextFileParametersReader& reader, const Vtrl::CUnicodeString& fileName)
{
    ReplaceModel(*this, [&](CAdaBoostModel& loaded) {
        CTextModelParser parser(reader, fileName);
        loaded.Parse(parser);
        loaded.BuildPositions();
    });
}

// Reads strictly in file order. The feature lines must come before the classifiers, since each
// classifier's ids are checked against m_normalizations as it is read.
void CAdaBoostModel::Parse(CTextModelParser& parser)
{
    ReadModelFileHeader(parser, u"DataType=AdaBoostModel");
    ReadFeatureLines(parser, m_normalizations, nullptr);
    const Vtrl::CUnicodeString type = parser.ReadString(u"ModelType");
    if (type == u"OneFeature") {
        m_modelType = MT_OneFeature;
    } else if (type == u"TwoFeatures") {
        m_modelType = MT_TwoFeatures;
    } else {
        parser.Fail();
    }
    const int32_t count = parser.ReadInt(u"WeakClassifiersCount");
    // The count comes from the file, so it is checked before it sizes a buffer.
    parser.CheckBlockCount(count);
    Vtrl::CArray<Vtrl::CUnicodeString> pieces;
    if (m_modelType == MT_OneFeature) {
        m_oneFeature.SetBufferSize(count);
        for (int32_t ordinal = 1; ordinal <= count; ++ordinal) {
            // Ordinals run from 1, and the values used here start at piece 1: weight, feature id,
            // threshold, polarity.
            parser.ReadDataLine(pieces, 5, ordinal);
            COneFeatureWeakClassifier weak;
            weak.Weight = parser.ParseDouble(pieces[1]);
            weak.FeatureId = parser.ParseInt(pieces[2]);
            weak.Threshold = parser.ParseDouble(pieces[3]);
            weak.Polarity = parser.ParseInt(pieces[4]);
            // The id check guarantees that BuildPositions finds a position for the classifier.
            // Writing the weight test as >= 0.0 also refuses a NaN weight.
            parser.Check(weak.Weight >= 0.0 && m_normalizations.Has(weak.FeatureId) &&
                         (weak.Polarity == -1 || weak.Polarity == 1));
            m_oneFeature.Add(weak);
        }
    } else {
        m_twoFeatures.SetBufferSize(count);
        for (int32_t ordinal = 1; ordinal <= count; ++ordinal) {
            // The weight comes first in the text line but last in the archive record, so the two
            // field orders must not be copied from each other.
            parser.ReadDataLine(pieces, 7, ordinal);
            CTwoFeaturesWeakClassifier weak;
            weak.Weight = parser.ParseDouble(pieces[1]);
            weak.FeatureId1 = parser.ParseInt(pieces[2]);
            weak.FeatureId2 = parser.ParseInt(pieces[3]);
            weak.Bias = parser.ParseDouble(pieces[4]);
            weak.Coefficient1 = parser.ParseDouble(pieces[5]);
            weak.Coefficient2 = parser.ParseDouble(pieces[6]);
            parser.Check(weak.Weight >= 0.0 && m_normalizations.Has(weak.FeatureId1) &&
                         m_normalizations.Has(weak.FeatureId2));
            m_twoFeatures.Add(weak);
        }
    }
}

// Turns the id-keyed normalizations into dense arrays, so that GetScore looks ids up only for
// incoming features and reaches the classifiers' inputs by index. Ids visited in the order 7, 3,
// 12 get positions 0, 1, 2, and m_normalizationAt[1] then belongs to id 3. It must run again after
// any change to the normalizations, the classifiers or the model type.
void CAdaBoostModel::BuildPositions()
{
    Vtrl::CheckInternal(!m_normalizations.IsEmpty());
    m_positions.DeleteAll();
    m_normalizationAt.DeleteAll();
    m_positions.Rehash(m_normalizations.GetCount());
    m_normalizationAt.SetBufferSize(m_normalizations.GetCount());
    for (const auto& node : m_normalizations) {
        // The size is taken before the matching Add, so it is the index the normalization is about
        // to get; swapping these two lines would shift every position by one.
        m_positions.Add(node.Key, m_normalizationAt.GetSize());
        m_normalizationAt.Add(node.Value);
    }
    m_weakPositions.DeleteAll();
    switch (m_modelType) {
    case MT_OneFeature:
        m_weakPositions.SetBufferSize(m_oneFeature.GetSize());
        for (const COneFeatureWeakClassifier& weak : m_oneFeature) {
            m_weakPositions.Add(m_positions.Get(weak.FeatureId));
        }
        break;
    case MT_TwoFeatures:
        // Two entries per classifier: number i owns entries 2 * i and 2 * i + 1, first feature
        // then second, which is how GetScore reads them.
        m_weakPositions.SetBufferSize(2 * m_twoFeatures.GetSize());
        for (const CTwoFeaturesWeakClassifier& weak : m_twoFeatures) {
            m_weakPositions.Add(m_positions.Get(weak.FeatureId1));
            m_weakPositions.Add(m_positions.Get(weak.FeatureId2));
        }
        break;
    default:
        Vtrl::InternalError();
    }
}

// One entry point for both directions. Loading fills a local model and moves it in only after Read
// and BuildPositions have succeeded; on an exception this model is cleared and the error goes on
// to the caller.
void CAdaBoostModel::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        Write(archive);
        return;
    }
    try {
        CAdaBoostModel loaded;
        loaded.Read(archive);
        loaded.BuildPositions();
        *this = std::move(loaded);
    } catch (...) {
        Clear();
        throw;
    }
}

// Both classifier lists are written whatever the model type, the two-feature one first, and Read
// depends on exactly this order. The position tables are left out because loading rebuilds them.
void CAdaBoostModel::Write(Vtrl::CArchive& archive) const
{
    Vtrl::CheckInternal(HasModel());
    archive.SerializeVersion(1);
    archive.WriteSmallValue(m_modelType);
    WriteNormalizations(archive, m_normalizations);
    archive.WriteCount(m_twoFeatures.GetSize());
    for (const CTwoFeaturesWeakClassifier& weak : m_twoFeatures) {
        archive << weak.FeatureId1 << weak.FeatureId2 << weak.Bias << weak.Coefficient1 << weak.Coefficient2
                << weak.Weight;
    }
    archive.WriteCount(m_oneFeature.GetSize());
    for (const COneFeatureWeakClassifier& weak : m_oneFeature) {
        archive << weak.FeatureId << weak.Threshold << weak.Polarity << weak.Weight;
    }
}

void CAdaBoostModel::Read(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(1);
    m_modelType = archive.ReadSmallValue();
    // Type 0 is an object that was never given a model: it cannot classify, so an archive of
    // one is as unusable as any other damage.
    if (m_modelType != MT_OneFeature && m_modelType != MT_TwoFeatures) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    ReadNormalizations(archive, m_normalizations);

    // Two 4-byte ids and four 8-byte doubles make 40 bytes per record; the sum must follow any
    // change to the fields read below.
    constexpr int64_t TwoFeaturesBytes = 4 + 4 + 4 * 8;
    const int32_t twoCount = archive.ReadCount(TwoFeaturesBytes);
    ReserveForReading(archive, m_twoFeatures, twoCount);
    for (int32_t i = 0; i < twoCount; ++i) {
        CTwoFeaturesWeakClassifier weak;
        archive >> weak.FeatureId1 >> weak.FeatureId2 >> weak.Bias >> weak.Coefficient1 >> weak.Coefficient2 >>
            weak.Weight;
        m_twoFeatures.Add(weak);
    }
    // Id 4, threshold 8, polarity 4 and weight 8 bytes: 24 per record.
    constexpr int64_t OneFeatureBytes = 4 + 8 + 4 + 8;
    const int32_t oneCount = archive.ReadCount(OneFeatureBytes);
    ReserveForReading(archive, m_oneFeature, oneCount);
    for (int32_t i = 0; i < oneCount; ++i) {
        COneFeatureWeakClassifier weak;
        archive >> weak.FeatureId >> weak.Threshold >> weak.Polarity >> weak.Weight;
        m_oneFeature.Add(weak);
    }

    // Only the records of the model's type take part in the vote; they must name model features,
    // or the first classification would fail on data that was accepted here.
    bool known = true;
    if (m_modelType == MT_OneFeature) {
        for (const COneFeatureWeakClassifier& weak : m_oneFeature) {
            known = known && m_normalizations.Has(weak.FeatureId);
        }
    } else {
        for (const CTwoFeaturesWeakClassifier& weak : m_twoFeatures) {
            known = known && m_normalizations.Has(weak.FeatureId1) && m_normalizations.Has(weak.FeatureId2);
        }
    }
    if (!known) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
}

// Replaces the contents of ids; they come in the map's iteration order, which need not be sorted.
void CAdaBoostModel::GetFeatureIds(Vtrl::CArray<int32_t>& ids) const
{
    ids.DeleteAll();
    for (const auto& node : m_normalizations) {
        ids.Add(node.Key);
    }
}

// Sums the weighted votes of the classifiers. The vector must hold each model feature exactly
// once, in any order; features unknown to the model are traced and skipped.
double CAdaBoostModel::GetScore(const CFeatureVector& features) const
{
    Vtrl::CheckInternal(HasModel());
    const int n = m_normalizationAt.GetSize();
    Vtrl::CheckInternal(n > 0);
    Vtrl::CFastArray<double, InlineFeatures> x;
    Vtrl::CFastArray<uint8_t, InlineFeatures> taken;
    x.SetSize(n);
    taken.SetSize(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.0;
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
        // A repeated id is a caller's fault even when both values agree.
        Vtrl::CheckInternal(taken[p] == 0);
        taken[p] = 1;
        const CFeatureNormalization& normalization = m_normalizationAt[p];
        // With mean 10 and scale 4, a value of 12 becomes 0.5. Thresholds and coefficients apply
        // to these normalized values.
        x[p] = (feature.Value - normalization.Mean) / normalization.Scale;
        ++found;
    }
    // Repeats were refused and extras not counted, so reaching n means every position was filled
    // and no placeholder zero enters the vote.
    Vtrl::CheckInternal(found == n);

    double score = 0.0;
    const int32_t* positions = m_weakPositions.GetPtr();
    if (m_modelType == MT_OneFeature) {
        const int count = m_oneFeature.GetSize();
        for (int i = 0; i < count; ++i) {
            const COneFeatureWeakClassifier& weak = m_oneFeature[i];
            // The comparison is strict, so a value equal to the threshold votes -1 before
            // polarity. For x = 0.5, threshold 0.2, polarity -1 and weight 0.8, the score changes
            // by -0.8.
            const int64_t sign = x[positions[i]] > weak.Threshold ? 1 : -1;
            // 64-bit: a polarity read from an archive is not limited to +-1.
            score += static_cast<double>(sign * weak.Polarity) * weak.Weight;
        }
    } else if (m_modelType == MT_TwoFeatures) {
        const int count = m_twoFeatures.GetSize();
        for (int i = 0; i < count; ++i) {
            const CTwoFeaturesWeakClassifier& weak = m_twoFeatures[i];
            // Inputs 0.5 and 1 with coefficients 2 and -1 and bias -0.5 give (1 - 0.5) - 1 = -0.5,
            // a vote of -1. Exactly 0 votes +1, unlike the one-feature case. The grouping fixes
            // the rounding order; regrouping could flip a vote close to zero.
            const double linear =
                (x[positions[2 * i]] * weak.Coefficient1 + weak.Bias) + x[positions[2 * i + 1]] * weak.Coefficient2;
            const double sign = linear >= 0.0 ? 1.0 : -1.0;
            score += sign * weak.Weight;
        }
    } else {
        Vtrl::InternalError();
    }
    return score;
}

// Computes e^s / (e^-s + e^s), which equals 1 / (1 + e^-2s): score 0 gives 0.5, score 1 about
// 0.88, and opposite scores add up to 1.
double CAdaBoostModel::ProbabilityOfScore(double score)
{
    // At 15 the result already differs from 1 by only about 1e-13. Without this cut a very large
    // score would overflow exp to infinity and end as infinity over infinity, a NaN.
    if (score > 15.0) {
        return 1.0;
    }
    // The negated comparison also catches a NaN score, which yields 0 here.
    if (!(score >= -15.0)) {
        return 0.0;
    }
    const double e = std::exp(score);
    return e / (1.0 / e + e);
}

} // namespace Image
