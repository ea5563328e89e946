#pragma once
// The grid as a terminal table and as an SVG plot with one curve per pitch.

#include <string>

#include "preview/DistanceGrid.h"

namespace qm {

// A value as the table shows it: three decimals, or %g when that is shorter
// for very large values; "nan" and "inf" as such.
std::string FormatValue(float value);

std::string RenderTable(const DistanceGrid& grid);

// title goes above the plot (the expression), escaped for XML.
std::string RenderSvg(const DistanceGrid& grid, const std::string& title);

}  // namespace qm
