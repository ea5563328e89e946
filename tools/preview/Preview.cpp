/*
 * Turns a command line into a report on one INI file: the options are parsed, the file is checked
 * and loaded, its settings are printed, and the distance expression is evaluated over a grid of
 * distances and pitches. The order matters, because the printing helpers read the shared settings
 * instead of being handed the values. A rejected file ends the run before it is loaded. Later
 * problems go to err and set the exit code, but the rest of the report still follows. The optional
 * plot comes last and is drawn from the same grid as the table.
 */
#include "preview/Preview.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <INIReader.h>

#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "expr/DistanceAdvice.h"
#include "config/KeyName.h"
#include "config/Number.h"
#include "config/SettingKeys.h"
#include "core/TuningKeys.h"
#include "expr/DistanceEvaluator.h"
#include "version/Version.h"
#include "log/Logger.h"
#include "preview/DistanceGrid.h"
#include "preview/IniReport.h"
#include "preview/Render.h"

namespace qm {

namespace {

// The exit codes listed at the end repeat the values of PreviewExit, so a change to either belongs
// in both.
const char* const kUsage =
    "usage: quillmoor-preview [options] [Quillmoor.ini]\n"
    "\n"
    "Reads the INI file (Quillmoor.ini in the current folder when none is given)\n"
    "exactly as Quillmoor does in the game, reports any problem in it, and shows\n"
    "the camera distance its expression gives for a range of the game's own\n"
    "distances (d, one row each) and camera pitches (one column each).\n"
    "\n"
    "options:\n"
    "  --svg FILE       also draw the distances as an SVG plot, one curve per pitch\n"
    "  --d LIST         the game's distances to try, e.g. --d 1,2,4,8\n"
    "  --pitch LIST     the pitches to try, e.g. --pitch -0.5,0,0.5\n"
    "  --version        the version of Quillmoor this tool was built with\n"
    "  --help           this text\n"
    "\n"
    "exit codes: 0 fine, 1 the file would be rejected, 2 the distance expression\n"
    "does not compile, fails while it runs or gives no number, 3 bad command line\n";

const std::vector<float> kDefaultDistances = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15};
const std::vector<float> kDefaultPitches = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};

// Splits at commas and accepts an item only if strtof consumes it to its end: "1,2.5" gives two
// values, "1,2x" fails. On failure values holds the items read so far, not its former content.
bool ParseList(const std::string& text, std::vector<float>& values) {
    values.clear();
    size_t start = 0;
    // The <= lets an empty last item be seen: for "1," start becomes 2, equal to the size, and the
    // empty item is refused. After a real last item start is size + 1, which ends the loop. Empty
    // text fails in the same way.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        char* end = nullptr;
        const float value = std::strtof(item.c_str(), &end);
        if (item.empty() || *end != '\0') return false;
        values.push_back(value);
        start = comma + 1;
    }
    return !values.empty();
}

// "  [section]" padded so that the keys of every section line up.
std::string SectionLabel(const char* section) {
    std::string label = std::string("  [") + section + "]";
    // A three-letter section makes 7 characters and is padded to 14. From ten letters on, the
    // label passes the 14 columns and gets just one space, so its keys no longer line up.
    label.resize(std::max<size_t>(label.size() + 1, 14), ' ');
    return label;
}

// What pressing the key of a key setting does, with the steps of this file.
std::string KeyPurpose(const SettingKey& key) {
    // One record is held for both steps, so the texts below describe a single state of the
    // settings.
    const auto record = settings.Read();
    const std::string fovStep = FormatValue(StepInUse(record->fovStep));
    const std::string distanceStep = FormatValue(StepInUse(record->distanceStep));
    // Keys are told apart by the member they point to, not by name; one that matches none of these
    // falls back to the meaning in its table entry.
    if (key.keyCode == &Settings::toggleKey) return "switches every adjustment off, and on again";
    if (key.keyCode == &Settings::fovUpKey) return "widens the field of view: its multiplier times " + fovStep;
    if (key.keyCode == &Settings::fovDownKey) return "narrows the field of view: its multiplier divided by " + fovStep;
    if (key.keyCode == &Settings::distanceOutKey) return "moves the camera out: the distance times " + distanceStep;
    if (key.keyCode == &Settings::distanceInKey) return "brings the camera in: the distance divided by " + distanceStep;
    if (key.keyCode == &Settings::resetKey)
        return "takes back the presses above: the field of view and distance of the file";
    if (key.keyCode == &Settings::saveKey)
        return "writes the field of view and distance in force into the file (fov-multiplier, distance-multiplier)";
    return key.meaning;
}

// The numbers one line per section, in table order, then the expression.
void PrintSettings(const std::string& path, std::ostream& out) {
    // The file is opened again only for the raw text of speedMultiplierZ; the numbers printed come
    // from the loaded settings.
    const IniFileReader reader(path);
    out << "Settings the game gets from it:\n";
    const char* section = nullptr;
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind != KeyKind::kNumber) continue;
        // Compares the text, since equal section names need not share one pointer. Neighbouring
        // table entries of one section share a line, so entries of a section that stood apart
        // would print its label twice.
        const bool sameSection = section != nullptr && std::string(section) == key.section;
        if (sameSection)
            out << "    ";
        else
            out << (section != nullptr ? "\n" : "") << SectionLabel(key.section);
        section = key.section;
        out << key.name << " = " << FormatValue(NumberInForce(*settings.Read(), key.number));
        // The value in force cannot show that the file held something not above 0, so the note is
        // decided from the file's own number.
        float inFile = 0.0f;
        if (key.number == &Settings::speedMultiplierZ)
            ReadNumber(reader.Get(key.section, key.name, ""), inFile);
        if (key.number == &Settings::speedMultiplierZ && FollowsSpeed(inFile))
            out << " (not above 0 in the file: the same as speed-multiplier)";
    }
    if (section != nullptr) out << "\n";
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kExpression)
            out << SectionLabel(key.section) << key.name << " = " << OneLine(CopyDistance()) << "\n";
    out << "\nKeys, while the game's window is in front:\n";
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kKeyName) {
            const std::string name = KeyNameOf((*settings.Read()).*key.keyCode);
            std::string label = SectionLabel(key.section) + key.name + " = " + (name.empty() ? "(none)" : name);
            // Pads to column 42 so the purposes line up; a longer label still keeps two spaces
            // before its text.
            label.resize(std::max<size_t>(label.size() + 2, 42), ' ');
            out << label << (name.empty() ? "no key: " : "") << KeyPurpose(key) << "\n";
        }
}

}  // namespace

int RunPreview(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string path = "Quillmoor.ini", svgPath;
    std::vector<float> distances = kDefaultDistances, pitches = kDefaultPitches;
    bool pathGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but comes last matches no branch below and ends as an
        // unexpected argument.
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h" || a == "/?") {
            out << kUsage;
            return kPreviewOk;
        } else if (a == "--version") {
            out << "quillmoor-preview " << ModuleVersion() << "\n";
            return kPreviewOk;
        } else if (a == "--svg" && hasValue) {
            svgPath = args[++i];
        } else if ((a == "--d" || a == "--pitch") && hasValue) {
            // The next argument is taken whatever it starts with, so a list such as -0.5,0 works.
            // ParseList clears its target first, so the list replaces the defaults, and a repeated
            // option replaces the earlier list.
            if (!ParseList(args[++i], a == "--d" ? distances : pitches)) {
                err << "quillmoor-preview: " << a << " wants numbers separated by commas, e.g. 1,2.5,4\n";
                return kPreviewUsage;
            }
        } else if (!a.empty() && a[0] != '-' && !pathGiven) {
            // Only one path is accepted; a second one, or an empty argument, is reported as
            // unexpected.
            path = a;
            pathGiven = true;
        } else {
            err << "quillmoor-preview: unexpected argument \"" << a << "\"\n\n" << kUsage;
            return kPreviewUsage;
        }
    }

    // The game starts from the built-in record and then reads the file.
    RestoreBuiltIns();
    out << "Quillmoor preview of " << path << "\n\n";
    const IniReport report = CheckIni(path);
    if (report.Rejected()) {
        err << "problem: " << RejectionText(path, report) << "\n";
        return kPreviewRejected;
    }
    // Must come before PrintSettings and CopyDistance, which would otherwise show the built-in
    // values.
    LoadSettings(path);
    PrintSettings(path, out);
    for (const std::string& warning : report.warnings) err << "warning: " << warning << "\n";

    // Later steps only ever raise this from 0 to 2, so a success further down cannot hide an
    // earlier problem.
    int exit = kPreviewOk;
    const std::string expression = CopyDistance();
    if (const Verdict compiled = DistanceEvaluator(expression).Compiled(); !compiled.Accepted()) {
        err << "problem: " << OneLine(DistanceCompileFailure(expression, compiled.reason))
            << "\n  While it does not, the camera gets the game's own distance.\n";
        exit = kPreviewBadExpression;
    }

    const DistanceGrid grid = EvaluateGrid(distances, pitches);
    for (const std::string& e : grid.runErrors) {
        err << "problem: the distance expression fails while it runs: " << OneLine(e)
            << "\n  The camera then gets the number out was set to before the error, or the game's own distance "
               "when it holds none.\n";
        exit = kPreviewBadExpression;
    }
    for (const std::string& n : grid.notNumbers) {
        err << "problem: " << n << "\n";
        exit = kPreviewBadExpression;
    }
    // Unlike the two loops above, this one only warns and leaves the exit code alone.
    for (const std::string& n : grid.notFinite)
        err << "warning: the distance expression gives no finite number: " << n
            << "; the camera gets the game's own distance there.\n";

    out << "\nDistance the camera gets (rows: the distance the game computed, d;\ncolumns: the camera's pitch):\n"
        << RenderTable(grid);
    // The footnote is printed only when at least one cell was stopped; a stop by itself does not
    // change the exit code.
    bool anyStopped = false;
    for (const auto& row : grid.stopped)
        for (bool stopped : row) anyStopped = anyStopped || stopped;
    if (anyStopped)
        out << "  * stopped: the evaluation ran past the time, instruction or memory bound of one frame;\n"
               "    the camera gets the number out was set to before, or the game's own distance.\n";
    if (!grid.keptGlobals.empty()) {
        out << "\nThe expression keeps values between frames in globals (";
        for (size_t i = 0; i < grid.keptGlobals.size(); ++i) out << (i ? ", " : "") << grid.keptGlobals[i];
        out << "): each value above is its first evaluation; in the game it goes on from frame to frame.\n";
    }

    if (!svgPath.empty()) {
        const std::string svg = RenderSvg(grid, OneLine(expression));
        FILE* file = OpenPath(svgPath, "wb");
        // A file that did not open skips the write, and a short write counts as failure.
        bool written = file != nullptr && std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
        // Buffered bytes may reach the disk only on closing, so a failed fclose also means the
        // plot was not written.
        if (file != nullptr && std::fclose(file) != 0) written = false;
        if (!written) {
            err << "problem: cannot write " << svgPath << "\n";
            // An expression problem found earlier keeps its code 2; the failed write gives 3 only
            // when all else was fine.
            return exit == kPreviewOk ? kPreviewUsage : exit;
        }
        out << "\nPlot written to " << svgPath << "\n";
    }
    return exit;
}

}  // namespace qm
