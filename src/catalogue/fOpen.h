// Handing a web address to the desktop, which opens it in the user's
// default browser.
#pragma once

#include <string_view>
#include <sys/types.h>

struct TURL {
    // Interface thread. Runs the desktop opener (xdg-open) with `url` as its
    // one argument: no shell, so no character of the address can change the
    // command. Returns at once; the opener is reaped in the background,
    // because without a desktop session xdg-open may keep running until the
    // browser closes. Failures leave no trace.
    static void Open(std::u16string_view url);

    // The same start of the opener, returning its process id (or -1); the
    // caller waits for it.
    static pid_t Spawn(std::u16string_view url);
};

// An http or https address with nothing in it that a URL may not hold
// (control characters, blanks).
bool IsWebAddress(std::u16string_view url);

// Interface thread. Opens `url` when it is a web address and logs it; links
// that come from the network may hold anything, so every other kind of
// address (files, other schemes, option-like text) is refused. True when the
// address was handed over.
bool OpenUrl(std::u16string_view url);
