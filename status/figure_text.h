// A line quality figure's value as people read it, for the panel's details and
// the history's CSV. No Qt.
#pragma once

#include <cstdint>
#include <string>

#include "status/figures.h"

// `value` of `figure` in its unit: tenths of a dB as dB with one decimal
// ("7.9", "-0.5"), every other unit as the integer ("11999", "40").
std::string FigureValueText(Figure figure, int64_t value);
// The unit written after a value: "dB", "kb/s", "s"; "" for a count.
const char* FigureUnitText(FigureUnit unit);
