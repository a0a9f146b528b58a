// DE/rand/1/bin over abstract parameters, and the double traits.
#include "Nvrx/differentialevolution.h"

#include <cfloat>
#include <cmath>

#include "Vtrl/format.h"

namespace Nvrx {

namespace {

// The optimiser's fixed seed: runs are repeatable.
constexpr uint64_t EvolutionSeed = 0x5EED0DE5EED0DEull;

// One double that cannot change after construction. Box creates it and Unbox reads it back, so a
// new parameter value means a new object, not an edit of an old one.
class CDoubleParam : public IParam {
public:
    explicit CDoubleParam(double value) : Value(value) {}
    const double Value;
};

} // namespace

const CFunctionParam& CFunctionParamVector::operator[](int index) const
{
    // The check runs on the signed index, before the cast would turn -1 into a huge size_t.
    Vtrl::CheckInternal(index >= 0 && index < Size());
    return m_params[static_cast<size_t>(index)];
}

CFunctionParam& CFunctionParamVector::operator[](int index)
{
    Vtrl::CheckInternal(index >= 0 && index < Size());
    return m_params[static_cast<size_t>(index)];
}

IParamTraits::~IParamTraits() = default;

CFunctionParam IParamTraits::GetDefaultMin() const
{
    // A default-constructed param stands for "no default bound". RunOptimization checks that both
    // bounds are set once the defaults are in, so traits that keep this form need the function to
    // supply its own constraints.
    return CFunctionParam();
}

CFunctionParam IParamTraits::GetDefaultMax() const
{
    return CFunctionParam();
}

IFunctionEvaluation::~IFunctionEvaluation() = default;

void IFunctionEvaluation::Evaluate(const std::vector<CFunctionParamVector>& params,
                                   std::vector<CFunctionParam>& results)
{
    // results[i] must belong to params[i], because RunOptimization pairs vectors and values by
    // position and checks that the counts match. Old results are dropped first for the same
    // reason.
    results.clear();
    results.reserve(params.size());
    for (const CFunctionParamVector& vector : params) {
        results.push_back(Evaluate(vector));
    }
}

// --- Double traits -------------------------------------------------------------------

const CDoubleTraits& CDoubleTraits::GetInstance()
{
    static const CDoubleTraits instance;
    return instance;
}

CFunctionParam CDoubleTraits::Box(double value)
{
    return CFunctionParam(new CDoubleParam(value));
}

double CDoubleTraits::Unbox(const CFunctionParam& param)
{
    // The pointer cast gives null both for an empty param and for a param of another type, so the
    // one check below covers both.
    const CDoubleParam* value = dynamic_cast<const CDoubleParam*>(param.Get());
    Vtrl::CheckInternal(value != nullptr);
    return value->Value;
}

CFunctionParam CDoubleTraits::GenerateRandom(CRandom& random, const CFunctionParam& min,
                                             const CFunctionParam& max) const
{
    const double low = Unbox(min);
    const double high = Unbox(max);
    // Equal bounds are accepted. A NaN in either bound fails here, since any comparison with NaN
    // is false.
    Vtrl::CheckInternal(low <= high);
    // Halves keep the width finite for the default bounds.
    return Box(random.Uniform(low / 2, high / 2) * 2);
}

CFunctionParam CDoubleTraits::Mutate(CRandom&, const CFunctionParam& base, const CFunctionParam& left,
                                     const CFunctionParam& right, double weight) const
{
    // With base 1, left 5, right 3 and weight 0.5 the result is 1 + 0.5 * 2 = 2. Nothing is
    // clamped here: RunOptimization tests the result against the bounds.
    return Box(Unbox(base) + weight * (Unbox(left) - Unbox(right)));
}

CFunctionParam CDoubleTraits::GetDefaultMin() const
{
    return Box(-DBL_MAX);
}

CFunctionParam CDoubleTraits::GetDefaultMax() const
{
    return Box(DBL_MAX);
}

bool CDoubleTraits::Less(const CFunctionParam& first, const CFunctionParam& second) const
{
    return Unbox(first) < Unbox(second);
}

void CDoubleTraits::Dump(Vtrl::CUnicodeString& text, const CFunctionParam& param) const
{
    text += Vtrl::Format(u"%g", Unbox(param));
}

// --- The optimiser ---------------------------------------------------------------------

CDifferentialEvolution::CDifferentialEvolution(IFunctionEvaluation& function, double differentialWeight,
                                               double crossProbability, int populationSize)
    : m_function(function), m_weight(differentialWeight), m_crossProbability(crossProbability),
      m_populationSize(std::max(populationSize, 4))
{
    // A NaN cross probability fails the range comparisons, so it needs no test of its own.
    Vtrl::CheckInternal(std::isfinite(differentialWeight) && crossProbability >= 0.0 && crossProbability <= 1.0);
}

void CDifferentialEvolution::SetMaxGenerationCount(int count)
{
    Vtrl::CheckInternal(count >= 1);
    m_maxGenerations = count;
}

void CDifferentialEvolution::SetMaxNonGrowingBestValue(int count)
{
    Vtrl::CheckInternal(count >= 1);
    m_maxNonGrowing = count;
}

// Minimises the function: Less on the result traits means better. A random population is
// evaluated, then each generation builds one trial per member, evaluates all trials in one batch
// and keeps those that are no worse than their member. Returns true when the best value has
// stopped improving for m_maxNonGrowing generations, false when the generation limit ends the run
// first.
bool CDifferentialEvolution::RunOptimization()
{
    const int paramCount = m_function.GetParamCount();
    Vtrl::CheckInternal(paramCount >= 0);
    std::vector<const IParamTraits*> traits;
    for (int j = 0; j < paramCount; ++j) {
        // Only the address is kept, so the traits objects must stay alive for the whole run.
        traits.push_back(&m_function.GetParamTraits(j));
    }
    const IParamTraits& resultTraits = m_function.GetResultTraits();
    CFunctionParamVector min = m_function.GetMinConstraint();
    CFunctionParamVector max = m_function.GetMaxConstraint();
    Vtrl::CheckInternal(min.Size() == paramCount && max.Size() == paramCount);
    for (int j = 0; j < paramCount; ++j) {
        // A bound the function leaves empty is taken from the parameter's traits.
        if (!min[j]) {
            min[j] = traits[static_cast<size_t>(j)]->GetDefaultMin();
        }
        if (!max[j]) {
            max[j] = traits[static_cast<size_t>(j)]->GetDefaultMax();
        }
        Vtrl::CheckInternal(min[j] && max[j]);
    }

    // The generator starts anew in each call. Adding, removing or reordering draws below shifts
    // every later one and so changes the results.
    CRandom random(EvolutionSeed);
    const int size = m_populationSize;
    std::vector<CFunctionParamVector> population(static_cast<size_t>(size), CFunctionParamVector(paramCount));
    for (CFunctionParamVector& member : population) {
        for (int j = 0; j < paramCount; ++j) {
            member[j] = traits[static_cast<size_t>(j)]->GenerateRandom(random, min[j], max[j]);
        }
    }
    std::vector<CFunctionParam> values;
    m_function.Evaluate(population, values);
    Vtrl::CheckInternal(values.size() == population.size());
    m_evaluations = size;

    // Less is strict, so among equal values the lowest index stays the best.
    int best = 0;
    for (int i = 1; i < size; ++i) {
        if (resultTraits.Less(values[static_cast<size_t>(i)], values[static_cast<size_t>(best)])) {
            best = i;
        }
    }
    m_bestVector = population[static_cast<size_t>(best)];
    m_bestValue = values[static_cast<size_t>(best)];

    // Trials have their own buffer, so every trial of a generation is built from the same
    // unchanged population. The buffer can be reused because each parameter of each trial is
    // overwritten.
    std::vector<CFunctionParamVector> trials(static_cast<size_t>(size), CFunctionParamVector(paramCount));
    std::vector<CFunctionParam> trialValues;
    int nonGrowing = 0;
    m_generations = 0;
    while (m_generations < m_maxGenerations) {
        ++m_generations;
        for (int i = 0; i < size; ++i) {
            int a = 0;
            int b = 0;
            int c = 0;
            // Draws three members that differ from each other and from i. With size 4 and i = 2
            // they are 0, 1 and 3 in some order. The constructor raises the population to at least
            // 4, as these loops could not end with fewer.
            do {
                a = random.UniformInt(0, size - 1);
            } while (a == i);
            do {
                b = random.UniformInt(0, size - 1);
            } while (b == i || b == a);
            do {
                c = random.UniformInt(0, size - 1);
            } while (c == i || c == a || c == b);
            // This parameter is taken from the mutation whatever the cross probability is, so even
            // at 0 a trial is not a plain copy of its member.
            const int always = paramCount > 0 ? random.UniformInt(0, paramCount - 1) : 0;
            const CFunctionParamVector& x = population[static_cast<size_t>(i)];
            CFunctionParamVector& trial = trials[static_cast<size_t>(i)];
            for (int j = 0; j < paramCount; ++j) {
                const IParamTraits& t = *traits[static_cast<size_t>(j)];
                if (j == always || random.Uniform(0.0, 1.0) < m_crossProbability) {
                    CFunctionParam mutated =
                        t.Mutate(random, population[static_cast<size_t>(a)][j], population[static_cast<size_t>(b)][j],
                                 population[static_cast<size_t>(c)][j], m_weight);
                    // A value outside the bounds is replaced by a fresh random one, not moved to
                    // the nearest bound, which would gather members at the edges.
                    if (t.Less(mutated, min[j]) || t.Less(max[j], mutated)) {
                        mutated = t.GenerateRandom(random, min[j], max[j]);
                    }
                    trial[j] = mutated;
                } else {
                    trial[j] = x[j];
                }
            }
        }
        m_function.Evaluate(trials, trialValues);
        Vtrl::CheckInternal(trialValues.size() == trials.size());
        // The total is size * (1 + generations): a population of 10 has used 40 evaluations after
        // 3 generations.
        m_evaluations += size;

        bool improved = false;
        for (int i = 0; i < size; ++i) {
            const CFunctionParam& value = trialValues[static_cast<size_t>(i)];
            // An equal trial also replaces its member, which lets the population move across flat
            // areas. The best value below needs a strict gain, so ties do not reset the stop
            // counter.
            if (!resultTraits.Less(values[static_cast<size_t>(i)], value)) {
                population[static_cast<size_t>(i)] = trials[static_cast<size_t>(i)];
                values[static_cast<size_t>(i)] = value;
            }
            if (resultTraits.Less(value, m_bestValue)) {
                m_bestValue = value;
                m_bestVector = trials[static_cast<size_t>(i)];
                improved = true;
            }
        }
        // With m_maxNonGrowing at 3 and the last gain in generation 5, the run returns true at the
        // end of generation 8.
        nonGrowing = improved ? 0 : nonGrowing + 1;
        if (nonGrowing >= m_maxNonGrowing) {
            return true;
        }
    }
    return false;
}

} // namespace Nvrx
