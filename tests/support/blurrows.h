// Test support: a blur training row read back from the library's row text
// (Image::AppendBlurTrainingRowText), values that are not numbers included.
#pragma once

#include <cstdlib>
#include <string>

#include "quality/blurtrainingfeatures.h"

namespace TestSupport {

// Reads `text` (column, row, p, minimal count, leaf, class, slot, the 137 values) into `row`;
// false when a field is missing or is no number, or something follows the last.
inline bool ParseBlurTrainingRowText(const std::string& text, Image::CBlurTrainingRow& row)
{
    const char* at = text.c_str();
    bool good = true;
    const auto number = [&]() {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        good = good && end != at;
        at = end;
        return value;
    };
    const auto integer = [&]() {
        char* end = nullptr;
        const long value = std::strtol(at, &end, 10);
        good = good && end != at;
        at = end;
        return static_cast<int32_t>(value);
    };
    row.Column = integer();
    row.Row = integer();
    row.EdgeContrast = number();
    row.MinimalMeasurementCount = integer();
    row.Outcome.Leaf = integer();
    row.Outcome.Class = integer();
    row.Outcome.Slot = integer();
    for (auto& distribution : row.Features.Distributions) {
        for (double& value : distribution) {
            value = number();
        }
    }
    for (int32_t& count : row.Features.Counts) {
        count = integer();
    }
    while (*at == ' ' || *at == '\r' || *at == '\n') {
        ++at;
    }
    return good && *at == '\0';
}

} // namespace TestSupport
