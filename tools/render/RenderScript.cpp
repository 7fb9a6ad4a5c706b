/*
 * Turns a render script into ScriptStep records sorted by when they act, and gives the usage text
 * for its actions. ParseScript first makes each ';' a line break and strips '#' comments. It then
 * splits each line into position, action and argument, checks the position's numbers and checks
 * the argument count against the two action sets. Steps are appended to `steps` without clearing
 * it. On failure it keeps the steps parsed before the bad one, unsorted.
 */
#include "RenderScript.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace {

// Actions that must stand alone; matching is case-sensitive, so "Fill" is an unknown action.
const std::set<std::string> noArgument = {"start",    "intro", "var",  "variation", "fill",
                                          "fill-var", "end",   "perc", "acc",       "rit"};
// Actions that need exactly one argument word.
const std::set<std::string> withArgument = {"click",      "mute",         "unmute",
                                            "keep-mutes", "tempo",        "lock",
                                            "style",      "trainer-step", "trainer-bars"};

// Strips spaces, tabs and carriage returns, so scripts with CRLF line ends parse; an all-blank
// line becomes empty.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool ParseNumber(const std::string& s, int& out) {
    // Digits only, at most six, so stoi cannot overflow; "-1", "+2" and "" are rejected.
    if (s.empty() || s.size() > 6 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
    out = std::stoi(s);
    return true;
}

} // namespace

const char* ActionHelp() {
    return "  start             START / STOP (a stopped stream ends the rendering)\n"
           "  intro, end        INTRO, END\n"
           "  var               STANDARD / VARIATION (toggle)\n"
           "  variation         VARIATION\n"
           "  fill, fill-var    FILL TO STD, FILL TO VAR\n"
           "  perc              PERCS\n"
           "  click on|off      metronome click and bell\n"
           "  mute G, unmute G  instrument group BD SN TOM HAT CRH PCS OTH (or 0..7)\n"
           "  keep-mutes on|off group mutes survive a style change\n"
           "  tempo BPM         set the tempo\n"
           "  lock on|off       tempo lock\n"
           "  acc, rit          tempo trainer faster / slower (again: off)\n"
           "  trainer-step N    beats per minute per trainer step\n"
           "  trainer-bars N    passes between trainer steps\n"
           "  style BANK:SLOT   choose a catalogue style\n";
}

bool ParseScript(const std::string& script, std::vector<ScriptStep>& steps, std::string& error) {
    std::string normalised = script;
    std::replace(normalised.begin(), normalised.end(), ';', '\n');
    std::istringstream lines(normalised);
    std::string line;
    while (std::getline(lines, line)) {
        const auto hash = line.find('#');
        // Because ';' was already turned into a line break, "1 fill # x; 2 end" loses only " x"
        // and still yields the step "2 end".
        if (hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string when, action, argument, extra;
        // `extra` only detects a third word, so "4 tempo 120 x" fails the one-argument check.
        words >> when >> action >> argument >> extra;
        ScriptStep step;
        step.text = line;
        const auto dot = when.find('.');
        const std::string pass = when.substr(0, dot);
        // "3.2" gives pass 3 and beat 2, and "3" gives beat 1. "3." leaves an empty beat that
        // ParseNumber rejects. Pass 0 is accepted but beat 0 is not.
        const std::string beat = dot == std::string::npos ? "1" : when.substr(dot + 1);
        if (!ParseNumber(pass, step.pass) || !ParseNumber(beat, step.beat) || step.beat < 1) {
            error = "bad position in \"" + line + "\" (PASS or PASS.BEAT, beats from 1)";
            return false;
        }
        if (noArgument.count(action)) {
            if (!argument.empty()) {
                error = "\"" + action + "\" takes no argument: \"" + line + "\"";
                return false;
            }
        } else if (withArgument.count(action)) {
            if (argument.empty() || !extra.empty()) {
                error = "\"" + action + "\" takes one argument: \"" + line + "\"";
                return false;
            }
        } else {
            error = "unknown action in \"" + line + "\"";
            return false;
        }
        step.action = action;
        step.argument = argument;
        steps.push_back(step);
    }
    // A stable sort keeps steps at the same pass and beat in their written order.
    std::stable_sort(steps.begin(), steps.end(), [](const ScriptStep& a, const ScriptStep& b) {
        return a.pass != b.pass ? a.pass < b.pass : a.beat < b.beat;
    });
    return true;
}
