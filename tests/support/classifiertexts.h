// Small text model files of the classifier tests, with hand-computed answers, and helpers that
// read them from memory or check the error a load raises.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Image/binaryclassifier.h"
#include "Vtrl/errors.h"
#include "Vtrl/textfile.h"
#include "algorithms/textfileparametersreader.h"

namespace ClassifierTexts {

// Features 7 (mean 10, scale 2) and 3 (mean 0, scale 4); three one-feature weak classifiers.
// For {7: 12, 3: 2}: x7 = 1, x3 = 0.5; votes +0.5 (1 > 0), -1.0 (0.5 > 0.25, polarity -1),
// -0.25 (1 is not above the threshold 1); score -0.75.
inline constexpr std::string_view OneFeatureModel = "DataType=AdaBoostModel\n"
                                                    "Version = 1\n"
                                                    "FeaturesCount=2\n"
                                                    "1, 7, 10.0, 2.0\n"
                                                    "2, 3, 0.0, 4.0\n"
                                                    "ModelType=OneFeature\n"
                                                    "WeakClassifiersCount=3\n"
                                                    "1, 0.5, 7, 0.0, 1\n"
                                                    "2, 1.0, 3, 0.25, -1\n"
                                                    "3, 0.25, 7, 1.0, 1\n";

// Features 5 (mean 1, scale 1) and 9 (mean 0, scale 2); two two-feature weak classifiers.
// For {5: 2, 9: 2}: x5 = 1, x9 = 1; (1 - 1) + 1 = 1 votes +2, (1 + 0) - 2 = -1 votes -0.5;
// score 1.5. For {5: 1, 9: 0}: x = 0, 0; -1 votes -2, exactly 0 votes +0.5; score -1.5.
inline constexpr std::string_view TwoFeaturesModel = "DataType=AdaBoostModel\n"
                                                     "Version=1\n"
                                                     "FeaturesCount=2\n"
                                                     "1 5 1.0 1.0\n"
                                                     "2 9 0.0 2.0\n"
                                                     "ModelType=TwoFeatures\n"
                                                     "WeakClassifiersCount=2\n"
                                                     "1, 2.0, 5, 9, -1.0, 1.0, 1.0\n"
                                                     "2, 0.5, 9, 5, 0.0, 1.0, -2.0\n";

// Features in file order 20 (mean 1, scale 2), then 10 (mean 0, scale 1); two support vectors.
// For {10: 1, 20: 1}: x = (0, 1) equals support vector 1 (kernel 1); support vector 2 is at
// squared distance 5; decision value 1.5 - 0.5 exp(-2.5) - 0.25.
inline constexpr std::string_view SvmModel = "DataType=BinarySvmModel\n"
                                             "Version=1\n"
                                             "FeaturesCount=2\n"
                                             "1, 20, 1.0, 2.0\n"
                                             "2, 10, 0.0, 1.0\n"
                                             "KernelType=RBF\n"
                                             "KernelGamma=0.5\n"
                                             "Bias=0.25\n"
                                             "NOfSV=2\n"
                                             "1, 0.0, 1.0\n"
                                             "2, 1.0, -1.0\n"
                                             "1, 1.5\n"
                                             "2, -0.5\n";

inline Image::CFeatureVector Vector(std::initializer_list<Image::CFeature> features)
{
    Image::CFeatureVector vector;
    for (const Image::CFeature& feature : features) {
        vector.Add(feature);
    }
    return vector;
}

inline Image::CTextFileParametersReader Reader(std::string_view text)
{
    return Image::CTextFileParametersReader(Vtrl::SplitTextLines(text));
}

// `text` with every occurrence of `from` replaced by `to` (`from` must occur).
inline std::string Replaced(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out(text);
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        out.replace(at, from.size(), to);
    }
    return out;
}

// The name of the check error `load` raised, "" when it raised none, or "other".
template <class Load> std::string ErrorOf(Load&& load, const Vtrl::CUnicodeString& expectedParam = {})
{
    try {
        load();
    } catch (const Vtrl::CCheckException& error) {
        if (!expectedParam.IsEmpty()) {
            EXPECT_EQ(error.GetParam(0), expectedParam);
        }
        return error.GetErrorName().ToUtf8();
    } catch (...) {
        return "other";
    }
    return "";
}

} // namespace ClassifierTexts
