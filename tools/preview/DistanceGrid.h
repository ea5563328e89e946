#pragma once
// The distance the module's own evaluator gives for the expression now in
// settings, over a grid of host distances and pitches.

#include <string>
#include <vector>

namespace qm {

struct DistanceGrid {
    std::vector<float> distances;            // host distance d, one row each
    std::vector<float> pitches;              // one column (and one curve) each
    std::vector<std::vector<float>> values;  // [row][column]
    // Cells whose evaluation the game's bounds stopped (time, instructions,
    // memory): the camera kept the distance it had there.
    std::vector<std::vector<bool>> stopped;
    // Errors the expression raised while it ran, each with the first cell
    // where it came up; the camera then gets the number "out" holds, or the
    // game's own distance when it holds none.
    std::vector<std::string> runErrors;
    // Results that are no number, in the log's words: the camera gets the
    // game's own distance.
    std::vector<std::string> notNumbers;
    // Numbers that are not finite: the camera gets the game's own distance.
    std::vector<std::string> notFinite;
    // Globals the expression leaves behind: it keeps state between frames.
    std::vector<std::string> keptGlobals;
    // Per pitch (column): the first error one of its cells raised, empty when
    // none did. Such a column's values are not the expression's.
    std::vector<std::string> columnErrors;
    // Lua's message when the expression does not compile: then no value is.
    std::string compileError;
};

// Every cell is evaluated by the game's own evaluator in a fresh Lua state,
// as the first evaluation in the game would be, under the same bounds, so
// cells do not leak state into each other.
DistanceGrid EvaluateGrid(const std::vector<float>& distances, const std::vector<float>& pitches);

}  // namespace qm
