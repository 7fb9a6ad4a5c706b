/*
 * Checks the catalogue's file helpers: SplitText cutting text into items with quoting, and
 * AppFilePath resolving names beside the running test binary. It also covers MatchesMask with its
 * wildcard and bracket syntax, GetFilesFiltered listing one folder through a ';'-separated mask
 * list, and CompareLower ordering names by their lower-case forms. The listing tests share a
 * fixture that builds a fresh folder under /tmp in SetUp and removes it in TearDown, so each
 * starts from the same four files and one folder. Malformed masks and unusable folders must raise
 * FileListError.
 */
#include "catalogue/FileHelpers.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Items = std::vector<std::u16string>;

TEST(SplitText, CutsAtEveryDelimiterWithoutTrimming) {
    const struct {
        const char16_t* text;
        Items items;
    } cases[] = {
        {u"a|b|c", {u"a", u"b", u"c"}},
        {u"a||b", {u"a", u"", u"b"}},
        {u"a|", {u"a", u""}},
        {u"|", {u"", u""}},
        {u"", {}},
        {u" a |\tb", {u" a ", u"\tb"}},
        {u"abc", {u"abc"}},
    };
    for (const auto& c : cases) {
        // The vector starts with an item so the test shows that SplitText replaces what was there
        // rather than appending to it.
        Items items{u"left over"};
        SplitText(u'|', c.text, items);
        EXPECT_EQ(items, c.items) << ToUtf8(c.text);
    }
}

TEST(SplitText, QuotedItemsKeepDelimitersAndUndoubleQuotes) {
    const struct {
        const char16_t* text;
        Items items;
    } cases[] = {
        {u"\"a\"\"b\"c|d", {u"a\"b", u"c", u"d"}}, // text after the closing quote starts an item
        {u"\"a|b\"|c", {u"a|b", u"c"}},
        {u"\"a|b", {u"a|b"}}, // no closing quote: runs to the end
        {u"x|\"\"|y", {u"x", u"", u"y"}},
        {u"\"a\"|", {u"a", u""}},
        {u"a\"b|c", {u"a\"b", u"c"}}, // a quote inside an item is ordinary
    };
    for (const auto& c : cases) {
        Items items;
        SplitText(u'|', c.text, items);
        EXPECT_EQ(items, c.items) << ToUtf8(c.text);
    }
}

// The empty name gives the folder itself, absolute and ending in a slash. The test binary named
// catalogue_tests must be found there, and a made-up name must not.
TEST(AppFilePath, JoinsTheExecutableFolderAndTheName) {
    const std::u16string folder = AppFilePath(u"");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    EXPECT_EQ(folder.front(), u'/');
    EXPECT_EQ(AppFilePath(u"quickreference.txt"), folder + u"quickreference.txt");
    EXPECT_TRUE(fs::exists(ToUtf8(AppFilePath(u"catalogue_tests"))));
    EXPECT_FALSE(fs::exists(ToUtf8(AppFilePath(u"no such file"))));
}

// ASCII letters match without case, inside brackets too, and "?" takes one character even when it
// is stored as a surrogate pair. Within a class, "!" negates it and a "-" at either end is
// literal. A "]" outside a class is an ordinary character.
TEST(MatchesMask, FollowsTheMaskSyntax) {
    const struct {
        const char16_t* name;
        const char16_t* mask;
        bool match;
    } cases[] = {
        {u"photo.JPG", u"*.jpg", true},
        {u"photo.jpg", u"*.JPG", true},
        {u"photo.jpeg", u"*.jpg", false},
        {u"photo.jpg.txt", u"*.jpg", false}, // the whole name must match
        {u"", u"*", true},
        {u"anything", u"*", true},
        {u"abcbc", u"*bc", true},
        {u"abcbd", u"*bc", false},
        {u"a.b.c", u"*.*.*", true},
        {u"abc", u"a?c", true},
        {u"ac", u"a?c", false},
        {u"b", u"[a-c]", true},
        {u"B", u"[a-c]", true},
        {u"d", u"[a-c]", false},
        {u"x", u"[xyz]", true},
        {u"d", u"[!a-c]", true},
        {u"A", u"[!a-c]", false},
        {u"-", u"[a-]", true},
        {u"-", u"[-a]", true},
        {u"file7.qrs", u"file[0-9].qrs", true},
        {u"\u00c4", u"\u00e4", false}, // only ASCII letters ignore case
        {u"\u00e9t\u00e9", u"?t?", true},
        {u"\U0001F600.png", u"?.png", true}, // one character outside the basic plane
        {u"a]", u"a]", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match)
            << ToUtf8(c.name) << " against " << ToUtf8(c.mask);
}

// An unclosed class, an empty class (plain or negated) and a reversed range each raise.
TEST(MatchesMask, MalformedMasksRaise) {
    for (const char16_t* mask : {u"[abc", u"[", u"*.[jpg", u"[]", u"[!]", u"[z-a]"})
        EXPECT_THROW(MatchesMask(u"a", mask), FileListError) << ToUtf8(mask);
}

class FilteredListing : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into the buffer, so the pattern must be a writable array.
        char pattern[] = "/tmp/bw-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char* name : {"photo.JPG", "diagram.png", "notes.txt", "Forr\xc3\xb2.jpeg"})
            std::ofstream(dir_ / name) << "x";
        // A folder whose own name matches *.jpg, holding a jpg of its own, lets the listing test
        // show that matching folders are listed and their contents are not.
        fs::create_directory(dir_ / "holiday.jpg");
        std::ofstream(dir_ / "holiday.jpg" / "inner.jpg") << "x";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::u16string Dir() const { return FromUtf8(dir_.string()); }
    Items Sorted(Items items) const {
        std::sort(items.begin(), items.end());
        return items;
    }

    fs::path dir_;
};

TEST_F(FilteredListing, ListsMatchingFilesAndFoldersAtTopLevelOnly) {
    const std::u16string d = Dir();
    EXPECT_EQ(Sorted(GetFilesFiltered(d, u"*.jpg;*.gif;*.bmp;*.png;*.jpeg")),
              Sorted({d + u"/photo.JPG", d + u"/diagram.png", d + u"/holiday.jpg",
                      d + u"/Forr\u00f2.jpeg"}));
    // A name matched by two masks is listed once; a trailing "/" is not doubled.
    EXPECT_EQ(GetFilesFiltered(d + u"/", u"*.txt;notes.*"), Items{d + u"/notes.txt"});
}

// Names whose bytes are not valid UTF-8 go through PathFromSystem, the listing and PathToSystem,
// and must come back as the same bytes.
TEST_F(FilteredListing, NamesThatAreNotUtf8KeepTheirBytes) {
    fs::create_directory(dir_ / "set\xE9");
    for (const char* name : {"set\xE9/caf\xE9.jpg", "set\xE9/caf\xE8.jpg"})
        std::ofstream(dir_ / name) << "x";
    const std::u16string folder = PathFromSystem((dir_ / "set\xE9").string());
    std::vector<std::string> listed;
    for (const auto& path : GetFilesFiltered(folder, u"*.jpg"))
        listed.push_back(PathToSystem(path));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{(dir_ / "set\xE9/caf\xE8.jpg").string(),
                                                (dir_ / "set\xE9/caf\xE9.jpg").string()}));
}

TEST_F(FilteredListing, EmptyMasksListNothing) {
    EXPECT_TRUE(GetFilesFiltered(Dir(), u"").empty());
    EXPECT_EQ(GetFilesFiltered(Dir(), u"*.txt;"), Items{Dir() + u"/notes.txt"});
}

// Each folder is unusable in its own way: empty, a NUL inside, an unpaired surrogate, 1101 units
// long, missing, or a file. One bad mask among good ones also raises.
TEST_F(FilteredListing, BadFoldersAndMasksRaise) {
    const std::u16string d = Dir();
    const std::u16string cases[] = {
        u"",
        d + std::u16string(1, u'\0') + u"x",
        d + u"/\xD800x", // an unpaired surrogate
        u"/" + std::u16string(1100, u'a'),
        d + u"/missing",
        d + u"/notes.txt", // a file, not a folder
    };
    for (const auto& folder : cases)
        EXPECT_THROW(GetFilesFiltered(folder, u"*"), FileListError) << ToUtf8(folder);
    EXPECT_THROW(GetFilesFiltered(d, u"*.txt;*.[jpg"), FileListError);
}

TEST(CompareLower, ComparesLowerCaseFormsUnitByUnit) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        int sign;
    } cases[] = {
        {u"Zeta", u"alpha", 1},
        {u"alpha", u"Zeta", -1},
        {u"MiXeD", u"mixed", 0},
        {u"\u00c4rger", u"\u00e4rger", 0}, // Unicode case mapping, not only ASCII
        {u"\u0141\u00f3d\u017a", u"\u0142\u00f3d\u017a", 0},
        {u"abc", u"abcd", -1},
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"\u00c9clair", u"eclair", 1},
        {u"B", u"a", 1},
    };
    for (const auto& c : cases) {
        const std::int32_t r = CompareLower(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
    }
    // Beyond the sign, the value itself is the difference: "b" minus "a" is 1.
    EXPECT_EQ(CompareLower(u"b", u"a"), 1) << "the difference of the first unequal units";
}
