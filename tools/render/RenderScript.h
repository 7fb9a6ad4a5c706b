// The render tool's script: what to press or set, and when.
//
// One step per line or per ';': "PASS[.BEAT] ACTION [ARGUMENT]". PASS 0 acts
// before the start; otherwise the step runs as soon as beat BEAT (1 = first,
// the default) of pass PASS has been heard, as a player would react to it.
#pragma once

#include <string>
#include <vector>

struct ScriptStep {
    int pass = 0;
    int beat = 1;
    std::string action;   // see ActionHelp
    std::string argument; // empty when the action takes none
    std::string text;     // the step as written, for messages
};

// Parses a whole script; on the first bad step returns false with `error` set.
bool ParseScript(const std::string& script, std::vector<ScriptStep>& steps, std::string& error);

// The actions the script knows, one per line, for the usage text.
const char* ActionHelp();
