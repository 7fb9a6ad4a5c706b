// Texts and file names between UTF-16 and the system's bytes.
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace std::string_literals;

// Names a file system can hold: valid UTF-8, Latin-1 bytes, cut and overlong
// sequences, an encoded surrogate, the text U+FFFD itself.
const std::string Names[] = {
    "take.wav"s,
    "caf\xC3\xA9.jpg"s,        // café in UTF-8
    "caf\xE9.jpg"s,            // café in Latin-1
    "caf\xE8.jpg"s,            // cafè in Latin-1
    "caf\xEF\xBF\xBD.jpg"s,    // a name that really holds U+FFFD
    "\xF0\x9F\xA5\x81 drums"s, // a drum, outside the basic plane
    "cut \xE2\x82"s,           // a three-byte sequence cut short
    "over\xC0\xAFlong"s,       // "/" written in two bytes
    "sur\xED\xB2\x80rogate"s,  // U+DC80 written as UTF-8
    "\x80\xBF\xFE\xFF"s,       // bytes that never start a character
    ""s,
};

TEST(PathText, GivesBackTheBytesOfEveryName) {
    std::set<std::u16string> texts;
    for (const std::string& name : Names) {
        const std::u16string text = PathFromSystem(name);
        EXPECT_EQ(PathToSystem(text), name) << name;
        texts.insert(text);
    }
    // Different names never become one text.
    EXPECT_EQ(texts.size(), std::size(Names));
}

TEST(PathText, ValidNamesReadAsTheirCharacters) {
    EXPECT_EQ(PathFromSystem("caf\xC3\xA9.jpg"), u"café.jpg");
    EXPECT_EQ(PathFromSystem("\xF0\x9F\xA5\x81"), u"\U0001F941");
    EXPECT_EQ(PathToSystem(u"café.jpg"), "caf\xC3\xA9.jpg");
}

TEST(PathText, ShownWithReplacementCharacters) {
    const std::u16string kept = PathFromSystem("caf\xE9.jpg");
    EXPECT_EQ(PathForDisplay(kept), u"caf\uFFFD.jpg");
    EXPECT_EQ(ToUtf8(kept), "caf\xEF\xBF\xBD.jpg");
    EXPECT_EQ(PathForDisplay(u"café.jpg"), u"café.jpg");
    // Texts keep reading broken input as one U+FFFD per broken sequence.
    EXPECT_EQ(FromUtf8("caf\xE9.jpg cut \xE2\x82"), u"caf\uFFFD.jpg cut \uFFFD");
}

} // namespace
