// Differential evolution (DE/rand/1/bin) over vectors of abstract parameters.
//
// The caller describes its problem by an IFunctionEvaluation: how many parameters a vector has,
// the traits of each (how to draw, mutate and order values of that kind), the bounds, and the
// function to minimise, whose result is itself a parameter compared through the result traits.
// Each generation makes, for every member x of the population, a trial vector: three other
// distinct members a, b, c are drawn; every parameter j comes from Mutate(a_j, b_j, c_j, F) when a
// draw is below the crossover probability or j is the one index drawn to always cross, else from
// x_j; a mutated value outside the bounds is drawn anew between them. All trials of a generation
// are evaluated in one batch; a trial replaces its member when its result is not greater. The
// search stops after the maximum number of generations, or when the best result has not
// improved for the given number of generations. The seed is fixed: a run is repeatable.
#pragma once

#include <cstdint>
#include <vector>

#include "Nvrx/defs.h"
#include "Nvrx/random.h"
#include "Vtrl/object.h"
#include "Vtrl/ptrowner.h"
#include "Vtrl/unicodestring.h"

namespace Nvrx {

// A parameter value: a single-thread counted object of the traits' own class.
class NVRX_API IParam : public Vtrl::CFastObject {};

using CFunctionParam = Vtrl::CFastObjectPtr<IParam>;

// A vector of parameter values.
class NVRX_API CFunctionParamVector {
public:
    CFunctionParamVector() = default;
    explicit CFunctionParamVector(int size) : m_params(static_cast<size_t>(size)) {}

    int Size() const { return static_cast<int>(m_params.size()); }
    const CFunctionParam& operator[](int index) const;
    CFunctionParam& operator[](int index);
    void Add(const CFunctionParam& param) { m_params.push_back(param); }

private:
    std::vector<CFunctionParam> m_params;
};

// How values of one kind are drawn, combined, ordered and printed. Operations in slot order.
class NVRX_API IParamTraits {
public:
    virtual ~IParamTraits();
    // Slot 0: a value between `min` and `max`.
    virtual CFunctionParam GenerateRandom(CRandom& random, const CFunctionParam& min,
                                          const CFunctionParam& max) const = 0;
    // Slot 1: the mutation of `base` by the difference of `left` and `right` with weight
    // `weight` (for numbers: base + weight * (left - right)).
    virtual CFunctionParam Mutate(CRandom& random, const CFunctionParam& base, const CFunctionParam& left,
                                  const CFunctionParam& right, double weight) const = 0;
    // Slots 2 and 3: the bounds used when the problem gives none (null: no bound).
    virtual CFunctionParam GetDefaultMin() const;
    virtual CFunctionParam GetDefaultMax() const;
    // Slot 4: the strict order of values.
    virtual bool Less(const CFunctionParam& first, const CFunctionParam& second) const = 0;
    // Slot 5: appends a text form of the value.
    virtual void Dump(Vtrl::CUnicodeString& text, const CFunctionParam& param) const = 0;
};

// The traits of double values; Box and Unbox convert between doubles and parameters.
class NVRX_API CDoubleTraits : public IParamTraits {
public:
    static const CDoubleTraits& GetInstance();
    static CFunctionParam Box(double value);
    // The double of a parameter made by Box (the internal error for any other).
    static double Unbox(const CFunctionParam& param);

    CFunctionParam GenerateRandom(CRandom& random, const CFunctionParam& min, const CFunctionParam& max) const override;
    CFunctionParam Mutate(CRandom& random, const CFunctionParam& base, const CFunctionParam& left,
                          const CFunctionParam& right, double weight) const override;
    // -DBL_MAX and DBL_MAX.
    CFunctionParam GetDefaultMin() const override;
    CFunctionParam GetDefaultMax() const override;
    bool Less(const CFunctionParam& first, const CFunctionParam& second) const override;
    void Dump(Vtrl::CUnicodeString& text, const CFunctionParam& param) const override;
};

// The function to minimise. Operations in slot order.
class NVRX_API IFunctionEvaluation {
public:
    virtual ~IFunctionEvaluation();
    // Slot 0: the number of parameters of a vector.
    virtual int GetParamCount() const = 0;
    // Slot 1: the traits of parameter `index`.
    virtual const IParamTraits& GetParamTraits(int index) const = 0;
    // Slot 2: the traits of the result.
    virtual const IParamTraits& GetResultTraits() const = 0;
    // Slots 3 and 4: the bounds, one value per parameter (a null value takes the traits' default).
    virtual CFunctionParamVector GetMinConstraint() const = 0;
    virtual CFunctionParamVector GetMaxConstraint() const = 0;
    // Slot 5: the value of the function at `params`.
    virtual CFunctionParam Evaluate(const CFunctionParamVector& params) = 0;
    // Slot 6: the values at several vectors; by default one Evaluate after the other.
    virtual void Evaluate(const std::vector<CFunctionParamVector>& params, std::vector<CFunctionParam>& results);
};

class NVRX_API CDifferentialEvolution {
public:
    // The defaults of the two limits.
    static constexpr int DefaultMaxGenerationCount = 500;
    static constexpr int DefaultMaxNonGrowingBestValue = 100;

    // `differentialWeight` (F) and `crossProbability` (CR) in 0..1 (the crossover probability) and
    // any finite F; a population below 4 is raised to 4, the least DE/rand/1 can draw from.
    // The function must outlive the optimiser.
    CDifferentialEvolution(IFunctionEvaluation& function, double differentialWeight, double crossProbability,
                           int populationSize);

    // The most generations (at least 1).
    void SetMaxGenerationCount(int count);
    // Generations without improvement of the best result after which the search stops (at least 1).
    void SetMaxNonGrowingBestValue(int count);

    // Runs the search from a new population; true when it stopped because the best result no
    // longer improved, false when it ran out of generations.
    bool RunOptimization();
    // The best vector found and its result (empty before RunOptimization).
    const CFunctionParamVector& GetOptimalVector() const { return m_bestVector; }
    const CFunctionParam& GetOptimalValue() const { return m_bestValue; }
    // Generations run and evaluations made by the last RunOptimization.
    int GetGenerationCount() const { return m_generations; }
    int64_t GetEvaluationCount() const { return m_evaluations; }

private:
    IFunctionEvaluation& m_function;
    double m_weight;
    double m_crossProbability;
    int m_populationSize;
    int m_maxGenerations = DefaultMaxGenerationCount;
    int m_maxNonGrowing = DefaultMaxNonGrowingBestValue;
    CFunctionParamVector m_bestVector;
    CFunctionParam m_bestValue;
    int m_generations = 0;
    int64_t m_evaluations = 0;
};

} // namespace Nvrx
