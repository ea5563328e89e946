/*
 * Turns an evaluated grid into text, either as an aligned table or as a standalone SVG document.
 * The table is built in two passes, first formatting the cells and then measuring and padding
 * them. The plot first fixes its axis ranges from the finite data, then groups identical curves,
 * and only then writes elements, because scales and stroke widths depend on all columns. SVG
 * paints in document order, so grid lines come first, then the pitch curves, the d = d reference
 * line and finally the error messages. Both renderers expect one row of values per distance and
 * one value per pitch in each row.
 */
#include "preview/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace qm {

namespace {

// Right-aligns by adding spaces in front; text that is already wide enough is returned whole,
// never cut.
std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Looks at each input character once, so the ampersands it writes are not escaped again. The
// result fits both element text and double-quoted attributes.
std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters are not allowed in XML 1.0 text.
                out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
        }
    }
    return out;
}

// The plot is 720 wide; a longer message would run out of the picture.
std::string Short(const std::string& text, size_t most = 84) {
    if (text.size() <= most) return text;
    size_t cut = most - 3;
    // Never inside a UTF-8 sequence, which would make the document invalid.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

struct Range {
    double low, high;
};

// Ends a little past the data so curves do not run along the frame.
Range Padded(double low, double high) {
    if (!(high > low)) return {low - 1.0, high + 1.0};
    const double pad = (high - low) * 0.05;
    return {low - pad, high + pad};
}

// Tick spacing of 1, 2 or 5 times a power of ten, about five ticks.
std::vector<double> Ticks(Range range) {
    const double raw = (range.high - range.low) / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {2.0, 5.0, 10.0})
        if (raw > step) step = m * magnitude;
    std::vector<double> ticks;
    // The small tolerance keeps a last tick that repeated adding has pushed just past the end.
    for (double t = std::ceil(range.low / step) * step; t <= range.high + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf"};

}  // namespace

// NaN and infinity are handled first because printf spells them differently between platforms.
// Below ten million the fixed form is used; 12345678 becomes 1.235e+07, which keeps one huge value
// from widening the whole table.
std::string FormatValue(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[48];
    if (std::abs(value) < 1e7f) std::snprintf(text, sizeof text, "%.3f", value);
    else std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

std::string RenderTable(const DistanceGrid& grid) {
    const std::string corner = "d \\ pitch";
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> header{corner};
    for (float p : grid.pitches) header.push_back(FormatValue(p));
    cells.push_back(header);
    for (size_t r = 0; r < grid.distances.size(); ++r) {
        std::vector<std::string> row{FormatValue(grid.distances[r])};
        for (size_t c = 0; c < grid.values[r].size(); ++c) {
            // The bounds are tested first, so a stopped table that is smaller than the values
            // counts as not stopped instead of being read past its end.
            const bool stopped = r < grid.stopped.size() && c < grid.stopped[r].size() && grid.stopped[r][c];
            row.push_back(FormatValue(grid.values[r][c]) + (stopped ? "*" : ""));
        }
        cells.push_back(row);
    }
    // One width for every value column keeps the table square.
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& row : cells)
        for (size_t c = 0; c < row.size(); ++c) {
            // Column 0 holds the distances and has its own width; all later columns share entry 1,
            // which is copied to the rest afterwards. The asterisk is already part of the cell, so
            // it counts towards the width.
            const size_t column = std::min<size_t>(c, 1);
            widths[column] = std::max(widths[column], row[c].size());
        }
    for (size_t c = 2; c < widths.size(); ++c) widths[c] = widths[1];

    size_t valuesWidth = 0;
    // The 2 is the gap written before each value, so the rule ends where the rows end.
    for (size_t c = 1; c < widths.size(); ++c) valuesWidth += widths[c] + 2;

    std::ostringstream out;
    for (size_t r = 0; r < cells.size(); ++r) {
        out << "  " << Padded(cells[r][0], widths[0]) << " |";
        for (size_t c = 1; c < cells[r].size(); ++c) out << "  " << Padded(cells[r][c], widths[c]);
        out << "\n";
        // One dash more than the first column covers the space before the bar and puts the plus
        // sign right under it.
        if (r == 0) out << "  " << std::string(widths[0] + 1, '-') << "+" << std::string(valuesWidth, '-') << "\n";
    }
    return out.str();
}

std::string RenderSvg(const DistanceGrid& grid, const std::string& title) {
    const double width = 720, height = 440;
    const double left = 70, right = 170, top = 44, bottom = 56;
    // Leaves a plot area of 480 by 340; the wide right margin holds the legend.
    const double plotW = width - left - right, plotH = height - top - bottom;
    const size_t columns = grid.pitches.size();
    const bool compiles = grid.compileError.empty();
    // A compile error fails every column, a run error only its own. When this is true and the
    // expression compiles, columnErrors has an entry for c, which the error text below relies on.
    auto Fails = [&](size_t c) { return !compiles || (c < grid.columnErrors.size() && !grid.columnErrors[c].empty()); };

    double xLow = 0, xHigh = 1, yLow = 0, yHigh = 0;
    bool any = false;
    // The first value sets both ends, so the starting 0 does not stretch a range that lies well
    // away from it.
    auto Include = [&](double v) {
        yLow = any ? std::min(yLow, v) : v;
        yHigh = any ? std::max(yHigh, v) : v;
        any = true;
    };
    if (!grid.distances.empty()) {
        xLow = *std::min_element(grid.distances.begin(), grid.distances.end());
        xHigh = *std::max_element(grid.distances.begin(), grid.distances.end());
    }
    // The game's own distance is drawn too, so it is in range.
    for (float d : grid.distances)
        if (std::isfinite(d)) Include(d);
    for (size_t c = 0; c < columns; ++c)
        if (!Fails(c))
            for (const auto& row : grid.values)
                if (std::isfinite(row[c])) Include(row[c]);
    // With no finite value at all, the axis falls back to 0 to 1 so that there is still a scale to
    // draw.
    if (!any) yLow = 0, yHigh = 1;
    const Range xr = Padded(xLow, xHigh), yr = Padded(yLow, yHigh);
    auto X = [&](double x) { return left + (x - xr.low) / (xr.high - xr.low) * plotW; };
    // SVG's y grows downwards, so the scale is flipped: the low end of the range lands at 384 and
    // the high end at 44.
    auto Y = [&](double y) { return top + plotH - (y - yr.low) / (yr.high - yr.low) * plotH; };
    auto P = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.1f", v);
        return std::string(t);
    };

    // Curves with the very same values would hide each other: the first of
    // such a group is drawn widest, each later one narrower and dashed on top
    // of it, so every one of them shows.
    std::vector<size_t> firstOfGroup(columns), rankInGroup(columns, 0), groupSize(columns, 1);
    for (size_t c = 0; c < columns; ++c) {
        firstOfGroup[c] = c;
        if (Fails(c)) continue;
        for (size_t e = 0; e < c; ++e) {
            // Comparing with the first member of each group is enough, since the others equal it.
            if (Fails(e) || firstOfGroup[e] != e) continue;
            bool same = true;
            for (const auto& row : grid.values)
                same = same && (row[c] == row[e] || (std::isnan(row[c]) && std::isnan(row[e])));
            if (!same) continue;
            firstOfGroup[c] = e;
            // The old size becomes the rank: the second equal column gets 1, the third gets 2.
            rankInGroup[c] = groupSize[e]++;
            break;
        }
    }
    // Three equal curves are drawn 6, 4 and 2 wide, a lone one 2. This is valid only once the
    // grouping loop is done, because groupSize grows until then.
    auto StrokeWidth = [&](size_t c) { return 2.0 * double(groupSize[firstOfGroup[c]] - rankInGroup[c]); };
    auto Dash = [&](size_t c) {
        return rankInGroup[c] == 0 ? std::string() : std::string(" stroke-dasharray=\"8 5\"");
    };

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\"white\"/>\n";
    svg << "<text x=\"" << left << "\" y=\"24\" font-size=\"14\">distance = " << Xml(title) << "</text>\n";

    svg << "<g stroke=\"#ddd\">\n";
    for (double t : Ticks(xr))
        svg << "<line x1=\"" << P(X(t)) << "\" y1=\"" << top << "\" x2=\"" << P(X(t)) << "\" y2=\"" << top + plotH
            << "\"/>\n";
    for (double t : Ticks(yr))
        svg << "<line x1=\"" << left << "\" y1=\"" << P(Y(t)) << "\" x2=\"" << left + plotW << "\" y2=\"" << P(Y(t))
            << "\"/>\n";
    svg << "</g>\n";
    svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotW << "\" height=\"" << plotH
        << "\" fill=\"none\" stroke=\"black\"/>\n";
    for (double t : Ticks(xr))
        svg << "<text x=\"" << P(X(t)) << "\" y=\"" << top + plotH + 16 << "\" text-anchor=\"middle\">" << Number(t)
            << "</text>\n";
    // The shift of 4 moves the baseline down so that the 12-unit text sits centred on its grid
    // line.
    for (double t : Ticks(yr))
        svg << "<text x=\"" << left - 6 << "\" y=\"" << P(Y(t) + 4) << "\" text-anchor=\"end\">" << Number(t)
            << "</text>\n";
    svg << "<text x=\"" << left + plotW / 2 << "\" y=\"" << height - 14
        << "\" text-anchor=\"middle\">distance the game computed (d)</text>\n";
    svg << "<text transform=\"translate(18 " << top + plotH / 2
        << ") rotate(-90)\" text-anchor=\"middle\">distance the camera gets</text>\n";

    const char* const ownColour = "#777";
    const double legendX = left + plotW + 14;
    std::vector<std::string> errorTexts;
    for (size_t c = 0; c < columns; ++c) {
        // Colours repeat from the ninth pitch on.
        const char* colour = kColours[c % (sizeof kColours / sizeof *kColours)];
        // Legend rows are 20 apart and belong to the column number, so a failing pitch keeps its
        // row and the others do not move.
        const double ly = top + 10 + 20.0 * c;
        std::string label = "pitch " + Number(grid.pitches[c]);
        if (Fails(c)) {
            // No curve: the values of a failing cell are the camera's last
            // distance, not the expression's, and would draw a false line.
            if (compiles) errorTexts.push_back("<text x=\"" + P(left + 8) + "\" y=\"%Y\" fill=\"" + colour + "\">" +
                                               Xml(Short(label + " fails: " + grid.columnErrors[c])) + "</text>\n");
            svg << "<text x=\"" << legendX << "\" y=\"" << ly + 4 << "\" fill=\"" << colour << "\">" << Xml(label)
                << ": no curve</text>\n";
            continue;
        }
        // Points that are no finite number are left out: the curve then
        // bridges them rather than leaving the plot.
        svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << StrokeWidth(c) << "\""
            << Dash(c) << " points=\"";
        bool first = true;
        for (size_t r = 0; r < grid.distances.size(); ++r) {
            const float v = grid.values[r][c];
            if (!std::isfinite(v)) continue;
            svg << (first ? "" : " ") << P(X(grid.distances[r])) << "," << P(Y(v));
            first = false;
        }
        svg << "\"/>\n";
        if (firstOfGroup[c] != c) label += " (same as pitch " + Number(grid.pitches[firstOfGroup[c]]) + ")";
        // The sample is capped at 6 because a large group's first curve would be wide enough to
        // run into the neighbouring legend rows.
        svg << "<line x1=\"" << legendX << "\" y1=\"" << ly << "\" x2=\"" << legendX + 24 << "\" y2=\"" << ly
            << "\" stroke=\"" << colour << "\" stroke-width=\"" << std::min(StrokeWidth(c), 6.0) << "\"" << Dash(c)
            << "/>\n";
        svg << "<text x=\"" << legendX + 30 << "\" y=\"" << ly + 4 << "\">" << Xml(label) << "</text>\n";
    }
    // What the camera would do without the expression: distance = d. Thin
    // and on top, so that a curve equal to it does not hide it.
    svg << "<polyline fill=\"none\" stroke=\"" << ownColour << "\" stroke-width=\"1.5\" stroke-dasharray=\"2 4\" "
        << "points=\"";
    bool firstPoint = true;
    for (float d : grid.distances) {
        if (!std::isfinite(d)) continue;
        svg << (firstPoint ? "" : " ") << P(X(d)) << "," << P(Y(d));
        firstPoint = false;
    }
    svg << "\"/>\n";

    // The row after the last pitch: 154 with five pitches.
    const double ownY = top + 10 + 20.0 * columns;
    svg << "<line x1=\"" << legendX << "\" y1=\"" << ownY << "\" x2=\"" << legendX + 24 << "\" y2=\"" << ownY
        << "\" stroke=\"" << ownColour << "\" stroke-width=\"1.5\" stroke-dasharray=\"2 4\"/>\n";
    svg << "<text x=\"" << legendX + 30 << "\" y=\"" << ownY + 4 << "\">the game's own (d)</text>\n";

    if (!compiles)
        errorTexts.push_back("<text x=\"" + P(left + 8) + "\" y=\"%Y\" fill=\"#d62728\">" +
                             Xml(Short("no curves: the expression does not compile: " + grid.compileError)) + "</text>\n");
    for (size_t i = 0; i < errorTexts.size(); ++i) {
        std::string text = errorTexts[i];
        // find meets the placeholder in the y attribute before the message text, so a %Y inside an
        // error message is left alone. The first message sits at 62, the next at 78. Written last,
        // they lie on top of the curves.
        text.replace(text.find("%Y"), 2, P(top + 18 + 16.0 * i));
        svg << text;
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace qm
