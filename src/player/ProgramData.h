// The files the program reads from its own folder, next to its executable:
// the style files, the drum sound font and the quick reference. When an
// install is broken (a file or the styles folder missing or unreadable), the
// start-up names what is missing and where it was looked for, instead of a
// silent START and an empty information window. A style file that opens but
// is damaged stays the player's quiet business, as before.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::u16string_view QuickReferenceName = u"quickreference.txt";

// Interface thread, once the catalogue is loaded and the audio layer set up.
// `folder` is the program's folder, ending in '/'; `fontLoaded` says whether
// the audio layer took the sound font found there. Every catalogue style file
// is opened (not read) and the quick reference read. Empty when nothing is
// missing; else MsgProgramDataMissing and one line for each missing part:
// what it is, then the path it was looked for at.
std::u16string MissingProgramData(std::u16string_view folder, bool fontLoaded);
