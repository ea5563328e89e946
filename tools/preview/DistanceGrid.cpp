/*
 * Runs the current distance expression once for each pair of distance and pitch and gathers the
 * values, the stop flags and a few notes on what went wrong. Rows follow the distances and columns
 * the pitches, so values, stopped and columnErrors share their indexes. Around each evaluation the
 * names of the Lua globals are compared, which shows what the expression leaves behind. Sets that
 * outlive the cells keep a repeated message or name from being listed twice.
 */
#include "preview/DistanceGrid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "config/Settings.h"
#include "expr/DistanceEvaluator.h"
#include "expr/ExpressionState.h"

namespace qm {

namespace {

// Bounds each list of notes by itself, not their sum.
constexpr size_t kMaxNotes = 3;

std::string Cell(float d, float pitch) {
    char text[96];
    std::snprintf(text, sizeof text, "d = %g, pitch = %g", d, pitch);
    return text;
}

// The size test comes first, so a full list leaves the seen set untouched.
void Note(std::vector<std::string>& notes, std::set<std::string>& seen, const std::string& what,
          const std::string& where) {
    if (notes.size() < kMaxNotes && seen.insert(what).second) notes.push_back(what + " (first at " + where + ")");
}

std::set<std::string> GlobalNames(lua_State* L) {
    std::set<std::string> names;
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        lua_pop(L, 1);
        // The type test must precede lua_tostring, which would turn a numeric key into a string in
        // place and confuse the next lua_next.
        if (lua_type(L, -1) == LUA_TSTRING) names.insert(lua_tostring(L, -1));
    }
    return names;
}

// What the evaluator made of one cell, under the game's own bounds: its
// first error, or what "out" held when that is no finite number.
void Note(const DistanceOutcome& outcome, float d, size_t column, DistanceGrid& grid, std::set<std::string>& seen) {
    const float pitch = grid.pitches[column];
    if (outcome.failed) {
        const std::string message = outcome.message[0] != '\0' ? outcome.message : "an error without a message";
        if (grid.columnErrors[column].empty()) grid.columnErrors[column] = message;
        Note(grid.runErrors, seen, message, Cell(d, pitch));
        return;
    }
    // The log's own words for it.
    if (outcome.notANumber)
        Note(grid.notNumbers, seen, NotANumberLine(outcome), Cell(d, pitch));
    else if (outcome.notFinite)
        Note(grid.notFinite, seen, "out is not a finite number", Cell(d, pitch));
}

}  // namespace

DistanceGrid EvaluateGrid(const std::vector<float>& distances, const std::vector<float>& pitches) {
    DistanceGrid grid;
    grid.distances = distances;
    grid.pitches = pitches;
    grid.columnErrors.assign(pitches.size(), std::string());
    const std::string text = CopyDistance();
    std::set<std::string> seen, kept;

    for (float d : distances) {
        std::vector<float> row;
        std::vector<bool> stoppedRow;
        for (size_t column = 0; column < pitches.size(); ++column) {
            // The game's own evaluator, of a state the grid can look into
            // between evaluations.
            lua_State* L = nullptr;
            // The lambda hands the new state to the evaluator and leaves a copy of the pointer in
            // L, for reading the globals only.
            DistanceEvaluator evaluator(text, {[&L] { return L = NewExpressionState(); }});
            if (!evaluator.Compiled().Accepted()) grid.compileError = evaluator.Compiled().reason;
            if (!evaluator.HasState()) {
                // Placeholders keep later cells under their own pitch.
                row.push_back(0.0f);
                stoppedRow.push_back(false);
                continue;
            }
            // Must be taken before Evaluate, or the expression's own globals would count as old.
            const std::set<std::string> before = GlobalNames(L);
            row.push_back(evaluator.Evaluate(d, pitches[column]));
            stoppedRow.push_back(evaluator.LastOutcome().stopped);
            Note(evaluator.LastOutcome(), d, column, grid, seen);

            for (const std::string& name : GlobalNames(L))
                if (!before.count(name) && name != "d" && name != "pitch" && name != "out" && kept.insert(name).second)
                    grid.keptGlobals.push_back(name);
        }
        grid.values.push_back(std::move(row));
        grid.stopped.push_back(std::move(stoppedRow));
    }
    return grid;
}

}  // namespace qm
