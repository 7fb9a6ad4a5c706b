/*
 * Builds the message naming the program data that cannot be found: style files named in the
 * catalogue, the sound font and the quick reference. The result is empty when nothing is missing;
 * otherwise MsgProgramDataMissing comes first, followed by one CRLF-led line for each kind that is
 * missing.
 */
#include "player/ProgramData.h"

#include "catalogue/StyleDef.h"
#include "catalogue/UnitLang.h"
#include "catalogue/Utf.h"
#include "files/RegularFile.h"
#include "player/midiengine.h"

#include <set>
#include <unistd.h>

namespace {

bool Opens(const std::u16string& path) {
    // OpenRegularFile fails on a folder or pipe with the file's name, so that counts as missing
    // too.
    const int fd = OpenRegularFile(PathToSystem(path));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::u16string Number(std::size_t n) {
    return FromUtf8(std::to_string(n));
}

} // namespace

std::u16string MissingProgramData(std::u16string_view folder, bool fontLoaded) {
    std::u16string lines;
    const std::u16string base(folder);

    // Each file once: two catalogue rows may share a file.
    std::set<std::u16string> files;
    for (const auto& bank : StyleDefs)
        for (const StyleDef& def : bank) {
            const std::u16string_view name = CellView(def.filename);
            if (!name.empty()) files.insert(StyleDiskName(std::u16string(name)));
        }
    const std::u16string styles = base + std::u16string(StyleFolder);
    std::size_t missing = 0;
    for (const std::u16string& file : files)
        if (!Opens(styles + file)) ++missing;
    if (missing > 0) {
        std::u16string what = MsgStyleFilesMissing;
        const std::size_t one = what.find(u"%1");
        // Only the first %1 and %2 are filled: with 3 of 40 distinct files missing, they become
        // "3" and "40".
        if (one != std::u16string::npos) what.replace(one, 2, Number(missing));
        const std::size_t all = what.find(u"%2");
        if (all != std::u16string::npos) what.replace(all, 2, Number(files.size()));
        lines += u"\r\n" + what + u" " + PathForDisplay(styles);
    }

    // The font is judged by the caller's flag, not by opening its file.
    if (!fontLoaded)
        lines += u"\r\n" + MsgSoundFontMissing + u" " +
                 PathForDisplay(base + std::u16string(SoundFontName));

    const std::u16string reference = base + std::u16string(QuickReferenceName);
    // Reads at most one byte, so an empty regular file still counts as present.
    if (!ReadRegularFile(PathToSystem(reference), 1))
        lines += u"\r\n" + MsgQuickReferenceMissing + u" " + PathForDisplay(reference);

    return lines.empty() ? lines : MsgProgramDataMissing + lines;
}
