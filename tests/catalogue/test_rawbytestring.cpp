/*
 * Tests the byte string type: how it joins, copies, searches, resizes, converts through encodings,
 * changes case, compares characters, enumerates, and reads and writes files and streams. Copies
 * share one buffer until one of them changes, so many tests use Storage to check whether two
 * values still point at the same bytes. The default encoding is global state. The test that swaps
 * it sets it back to nullptr before it ends, because the later tests that build strings from
 * UTF-16 text expect the raw single-byte mapping. The file tests use a fixture that gives each
 * test its own temporary folder.
 */
#include "catalogue/ORawByteString.h"
#include "catalogue/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using Bytes = TORawBytes;

// Takes each char of text as one byte with no encoding, so "ab" gives the bytes 0x61 0x62.
TORawByteString Raw(std::string_view text) {
    return TORawByteString(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Returns the start of the value's buffer. Tests compare these pointers to tell a shared buffer
// from a copied one, and index one past the last byte to check the zero kept there. An empty value
// gives nullptr.
PORawByteChar Storage(const TORawByteString& s) {
    return static_cast<PORawByteChar>(s);
}

// A second encoding, to show the paths that decode and encode again.
class Utf8Encoding : public TOTextEncoding {
public:
    bool IsSingleByte() const override { return false; }
    std::int32_t GetByteCount(std::u16string_view chars) const override {
        return static_cast<std::int32_t>(ToUtf8(chars).size());
    }
    std::int32_t GetCharCount(std::span<const std::uint8_t> bytes) const override {
        return static_cast<std::int32_t>(FromUtf8(AsText(bytes)).size());
    }
    // A UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four bytes for two
    // units.
    std::int32_t GetMaxByteCount(std::int32_t n) const override { return n * 3; }
    // Each UTF-8 byte yields at most one UTF-16 unit.
    std::int32_t GetMaxCharCount(std::int32_t n) const override { return n; }
    // The UTF-8 byte order mark.
    TORawBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
    // Encodes the whole text first, then copies only as many bytes as the span holds, and returns
    // that count.
    std::int32_t GetBytes(std::u16string_view chars, std::span<std::uint8_t> bytes) const override {
        const std::string utf8 = ToUtf8(chars);
        const std::size_t n = std::min(utf8.size(), bytes.size());
        std::copy_n(utf8.begin(), n, bytes.begin());
        return static_cast<std::int32_t>(n);
    }
    // Decodes every byte first, then copies as many units as fit and returns how many were copied.
    std::int32_t GetChars(std::span<const std::uint8_t> bytes,
                          std::span<char16_t> chars) const override {
        const std::u16string text = FromUtf8(AsText(bytes));
        const std::size_t n = std::min(text.size(), chars.size());
        std::copy_n(text.begin(), n, chars.begin());
        return static_cast<std::int32_t>(n);
    }

private:
    // Views the same bytes as chars, with no copy, so the Utf helpers can read them.
    static std::string_view AsText(std::span<const std::uint8_t> b) {
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
};

} // namespace

// Covers each operand kind (string, single byte, TORawBytes) on either side of +. Each result is a
// new value.
TEST(RawByteString, ConcatenationPutsEachPartInPlace) {
    const TORawByteString three(Bytes{1, 2, 3});
    const TORawByteChar nine(std::uint8_t{9});
    EXPECT_EQ((three + nine).GetBytes(), (Bytes{1, 2, 3, 9}));
    EXPECT_EQ((nine + three).GetBytes(), (Bytes{9, 1, 2, 3}));
    EXPECT_EQ((three + three).GetBytes(), (Bytes{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ((three + Bytes{7, 8}).GetBytes(), (Bytes{1, 2, 3, 7, 8}));
    EXPECT_EQ((Bytes{7, 8} + three).GetBytes(), (Bytes{7, 8, 1, 2, 3}));
    EXPECT_EQ((TORawByteString() + Bytes{}).Length(), 0);
    EXPECT_EQ(three.GetBytes(), (Bytes{1, 2, 3})) << "the operands stay as they were";
}

// Each change runs on a copy that starts out sharing the original's buffer, so every one of them
// has to copy before writing. That includes a SetLength that would keep the buffer of an unshared
// value.
TEST(RawByteString, ChangingOneCopyLeavesTheOther) {
    const std::pair<const char*, std::function<void(TORawByteString&)>> changes[] = {
        {"SetChars", [](TORawByteString& s) { s.SetChars(0, TORawByteChar(u'X')); }},
        {"Append", [](TORawByteString& s) { s.Append(Bytes{1}); }},
        {"Prepend", [](TORawByteString& s) { s.Prepend(Bytes{1}); }},
        {"Insert", [](TORawByteString& s) { s.Insert(Bytes{1}, 2); }},
        {"Delete", [](TORawByteString& s) { s.Delete(1, 2); }},
        {"ToUpper", [](TORawByteString& s) { s.ToUpper(); }},
        {"SetLength same size class", [](TORawByteString& s) { s.SetLength(5); }},
        {"SetLength shorter", [](TORawByteString& s) { s.SetLength(1); }},
        {"Clear", [](TORawByteString& s) { s.Clear(); }},
        {"SetString", [](TORawByteString& s) { s.SetString(u"other"); }},
    };
    for (const auto& [name, change] : changes) {
        const TORawByteString original = Raw("abcd");
        TORawByteString copy = original;
        // ASSERT rather than EXPECT: if the buffer is not shared, the rest of the loop would not
        // test copy-on-write at all.
        ASSERT_EQ(Storage(copy), Storage(original)) << "copies share their bytes";
        change(copy);
        EXPECT_EQ(original.GetString(), u"abcd") << name;
        // Every change gives something other than "abcd". For example, SetChars gives "Xbcd",
        // Delete(1, 2) gives "ad", and SetLength(5) appends a zero byte.
        EXPECT_NE(copy, original) << name;
    }
}

// Positions are zero-based and -1 means not found. In "abxyzab" the run "ab" sits at 0 and 5, so
// offsets 1 to 5 find 5, and offsets 6 and up, even far past the end, find nothing. An empty
// pattern or a negative offset throws, but searching an empty value only returns -1.
TEST(RawByteString, PosExFindsTheFirstRunAtOrAfterTheOffset) {
    const TORawByteString s = Raw("abxyzab");
    const TORawByteString ab = Raw("ab");
    EXPECT_EQ(s.Pos(ab), 0);
    EXPECT_EQ(s.PosEx(ab, 0), 0);
    for (int offset = 1; offset <= 5; ++offset)
        EXPECT_EQ(s.PosEx(ab, offset), 5) << offset;
    for (int offset : {6, 7, 100})
        EXPECT_EQ(s.PosEx(ab, offset), -1) << offset;
    EXPECT_EQ(s.Pos(Raw("abc")), -1);
    EXPECT_EQ(s.Pos(s), 0);
    EXPECT_EQ(TORawByteString().Pos(ab), -1);
    EXPECT_THROW(s.Pos(TORawByteString()), RawByteStringError);
    EXPECT_THROW(s.PosEx(ab, -1), RawByteStringError);
}

// Copy needs index >= 0, count >= 0 and index + count <= Length. For example, {2, 4} gives 6 > 5
// and throws, while {5, 0} is a valid empty copy at the end.
TEST(RawByteString, CopyAndDeleteCheckTheirRanges) {
    const TORawByteString s = Raw("01234");
    const struct {
        int index, count;
        const char* copied; // nullptr: violates the precondition
    } copies[] = {
        {0, 5, "01234"}, {2, 3, "234"},    {5, 0, ""},       {0, 0, ""},
        {2, 4, nullptr}, {-1, 1, nullptr}, {0, -1, nullptr}, {6, 0, nullptr},
    };
    for (const auto& c : copies) {
        if (c.copied)
            EXPECT_EQ(s.Copy(c.index, c.count), Raw(c.copied)) << c.index << "," << c.count;
        else
            EXPECT_THROW(s.Copy(c.index, c.count), RawByteStringError) << c.index << "," << c.count;
    }

    TORawByteString d = Raw("01234");
    d.Delete(1, 2);
    EXPECT_EQ(d, Raw("034"));
    // The byte just past the new last one is zero after the shift.
    EXPECT_EQ(Storage(d)[3].FChar, 0) << "a zero byte behind the last one";
    d.Delete(2, 1);
    EXPECT_EQ(d, Raw("03"));
    EXPECT_THROW(d.Delete(1, 2), RawByteStringError);
    EXPECT_THROW(d.Delete(-1, 1), RawByteStringError);
    // A negative count makes Delete do nothing, where Copy throws for the same count.
    d.Delete(0, -3);
    EXPECT_EQ(d, Raw("03"));
    d.Delete(0, 2);
    EXPECT_EQ(d.Length(), 0);
}

// A delete of zero bytes, even at index Length, must not copy the buffer.
TEST(RawByteString, DeletingNothingKeepsASharedValueShared) {
    const TORawByteString original = Raw("abc");
    TORawByteString copy = original;
    copy.Delete(1, 0);
    copy.Delete(3, 0);
    EXPECT_EQ(Storage(copy), Storage(original));
}

// An index may run from 0 to Length, and Length appends. With nothing to insert, the index is not
// checked, and counts of zero or less do nothing.
TEST(RawByteString, InsertPlacesBytesBeforeTheIndex) {
    TORawByteString s = Raw("ad");
    s.Insert(Raw("bc"), 1);
    EXPECT_EQ(s, Raw("abcd"));
    s.Insert(Bytes{'<'}, 0);
    // This overload takes a pointer, a count and an index.
    s.Insert(">", 1, s.Length());
    EXPECT_EQ(s, Raw("<abcd>"));
    EXPECT_THROW(s.Insert(Bytes{1}, 7), RawByteStringError);
    EXPECT_THROW(s.Insert(Bytes{1}, -1), RawByteStringError);
    s.Insert(Bytes{}, 99); // nothing to insert: no index to check
    s.Append(nullptr, 0);
    s.Prepend("x", -4);
    EXPECT_EQ(s, Raw("<abcd>"));

    // The bytes may come from the value itself.
    s.Insert(s, 1);
    EXPECT_EQ(s, Raw("<<abcd>abcd>"));
    TORawByteString t = Raw("xy");
    t.Append(Storage(t), 2);
    t.Prepend(t);
    EXPECT_EQ(t, Raw("xyxyxyxy"));
}

// Growing fills with zero bytes and keeps the old bytes. Every length keeps a zero at index
// Length. Length 0 drops the buffer, giving nullptr, and a negative length throws.
TEST(RawByteString, LengthChangesFollowTheResizeRules) {
    TORawByteString s = Raw("abcd");
    const PORawByteChar before = Storage(s);
    s.SetLength(5); // same number of 16-bit units: the buffer stays
    EXPECT_EQ(Storage(s), before);
    EXPECT_EQ(s.GetBytes(), (Bytes{'a', 'b', 'c', 'd', 0}));
    s.SetLength(40);
    EXPECT_EQ(s.Copy(0, 4), Raw("abcd"));
    EXPECT_EQ(Storage(s)[40].FChar, 0);
    s.SetLength(2);
    EXPECT_EQ(s, Raw("ab"));
    EXPECT_EQ(Storage(s)[2].FChar, 0);
    s.SetLength(0);
    EXPECT_EQ(Storage(s), nullptr);
    EXPECT_THROW(s.SetLength(-1), RawByteStringError);

    // Indexing and SetChars accept 0 to Length - 1 only. Here 2 is out of range for "ab", so both
    // throw.
    const TORawByteString v = Raw("ab");
    EXPECT_THROW(v[2], RawByteStringError);
    EXPECT_THROW(v[-1], RawByteStringError);
    TORawByteString w = v;
    EXPECT_THROW(w.SetChars(2, TORawByteChar(u'c')), RawByteStringError);
    EXPECT_EQ(v[1], u'b');
}

// Use returns one shared instance, and RawByteEncoding returns that same pointer. Each UTF-16 unit
// becomes its low byte, so U+0141 becomes 0x41, and each byte 0 to 0xFF reads back as the unit
// with the same value.
TEST(RawSingleByteEncoding, MapsEachUnitToItsLowByteAndBack) {
    const TORawSingleByteEncoding* enc = TORawSingleByteEncoding::Use();
    EXPECT_EQ(enc, TORawSingleByteEncoding::Use());
    EXPECT_EQ(RawByteEncoding(), enc);
    EXPECT_TRUE(enc->IsSingleByte());
    EXPECT_TRUE(enc->GetPreamble().empty());
    EXPECT_EQ(enc->GetMaxByteCount(7), 7);
    EXPECT_EQ(enc->GetMaxCharCount(7), 7);

    const TORawByteString e(u"\u00e9", enc);
    EXPECT_EQ(e.GetBytes(), Bytes{0xE9});
    EXPECT_EQ(e.GetString(enc), u"\u00e9");
    EXPECT_EQ(TORawByteString(u"\u0141", enc).GetBytes(), Bytes{0x41});
    EXPECT_EQ(TORawByteString(Bytes{0, 0x7F, 0x80, 0xFF}).GetString(),
              (std::u16string{0, 0x7F, 0x80, 0xFF}));

    std::uint8_t room[2] = {};
    // Only two of the three units fit in the room, and the count returned says so.
    EXPECT_EQ(enc->GetBytes(u"abc", room), 2) << "as many as fit";
    char16_t chars[5] = {};
    EXPECT_EQ(enc->GetChars(Bytes{1, 2}, chars), 2);
}

// The global keeps the pointer it is given, so it must be reset before utf8 goes out of scope.
// nullptr brings back the raw encoding. Under UTF-8, é is stored as C3 A9, and reading those bytes
// raw gives the two units U+00C3 U+00A9.
TEST(RawByteString, DefaultEncodingIsExchangeable) {
    const Utf8Encoding utf8;
    TORawByteString::SetDefaultEncoding(&utf8);
    EXPECT_EQ(TORawByteString::GetDefaultEncoding(), &utf8);
    const TORawByteString s(u"\u00e9");
    EXPECT_EQ(s.GetBytes(), (Bytes{0xC3, 0xA9}));
    EXPECT_EQ(static_cast<std::u16string>(s), u"\u00e9");
    EXPECT_EQ(s.GetString(RawByteEncoding()), u"\u00c3\u00a9");

    TORawByteString::SetDefaultEncoding(nullptr);
    EXPECT_EQ(TORawByteString::GetDefaultEncoding(), RawByteEncoding());
    EXPECT_EQ(TORawByteString(u"\u00e9").GetBytes(), Bytes{0xE9});
}

// Only a to z and A to Z change. '{' sits just after 'z' and '@' just before 'A', so they test the
// range edges. Under UTF-8 the text is decoded and encoded again, and ß, é and É stay as they are.
TEST(RawByteString, CaseChangesTouchOnlyAsciiLetters) {
    TORawByteString s(Bytes{'a', 'z', 'A', 'Z', '{', '@', 0xE9, 0xC9});
    s.ToUpper();
    EXPECT_EQ(s.GetBytes(), (Bytes{'A', 'Z', 'A', 'Z', '{', '@', 0xE9, 0xC9}));
    s.ToLower(RawByteEncoding());
    EXPECT_EQ(s.GetBytes(), (Bytes{'a', 'z', 'a', 'z', '{', '@', 0xE9, 0xC9}));

    const Utf8Encoding utf8;
    TORawByteString t(u"stra\u00dfe \u00e9t\u00c9", &utf8);
    t.ToUpper(&utf8);
    EXPECT_EQ(t.GetString(&utf8), u"STRA\u00dfE \u00e9T\u00c9");
    t.ToLower(&utf8);
    EXPECT_EQ(t.GetString(&utf8), u"stra\u00dfe \u00e9t\u00c9");
}

// A char16_t is compared by its low 8 bits. U+0141 has low byte 0x41, so it equals 'A'. U+017F has
// 0x7F, which is below 0xFF. U+0100 has 0, which is below 0x41. Bytes compare unsigned, so 0xFF
// sorts above 0x41.
TEST(RawByteChar, ComparesUnsignedBytesAndLowBitsOfCharacters) {
    const TORawByteChar a(std::uint8_t{0x41});
    const TORawByteChar high(std::uint8_t{0xFF});
    EXPECT_TRUE(a == u'A');
    EXPECT_TRUE(u'A' == a);
    EXPECT_TRUE(a == u'\u0141') << "a character counts as its low 8 bits";
    EXPECT_TRUE(a != u'B');
    EXPECT_TRUE(high > a) << "unsigned";
    EXPECT_TRUE(high > u'\u017F');
    EXPECT_TRUE(u'\u0100' < a);
    EXPECT_TRUE(a <= u'A' && a >= u'A' && a < u'B' && u'B' > a);
    EXPECT_TRUE(a < high && a <= high && high >= a && a != high);

    EXPECT_EQ(static_cast<char16_t>(high), u'\u00ff');
    EXPECT_EQ(static_cast<std::uint8_t>(TORawByteChar(u'\u01e9')), 0xE9);
    EXPECT_EQ(TORawByteChar(u'q').ToUpper(), u'Q');
    EXPECT_EQ(TORawByteChar(u'Q').ToLower(), u'q');
    EXPECT_EQ(TORawByteChar(u'\u00e9').ToUpper(), u'\u00e9');
    EXPECT_EQ(TORawByteChar(u'[').ToLower(), u'[');
}

// A zero byte in the middle is still visited, since the walk follows Length. GetCurrent throws
// before the first MoveNext, and after the end Current still gives the last byte.
TEST(RawByteString, EnumeratorWalksEveryByteOnce) {
    const TORawByteString s(Bytes{5, 0, 7});
    auto e = s.GetEnumerator();
    EXPECT_THROW(e.GetCurrent(), RawByteStringError) << "before the first step";
    Bytes seen;
    while (e.MoveNext())
        seen.push_back(e.Current().FChar);
    EXPECT_EQ(seen, (Bytes{5, 0, 7}));
    EXPECT_FALSE(e.MoveNext());
    EXPECT_EQ(e.Current().FChar, 7) << "stays on the last byte";

    const TORawByteString empty;
    EXPECT_FALSE(empty.GetEnumerator().MoveNext());
}

// Building from a PORawByteChar reads up to the first zero byte, so "hi\0x" gives "hi" and a null
// pointer gives an empty value. The TORawBytes cast keeps all bytes, zeros included.
TEST(RawByteString, ConversionsAndEquality) {
    EXPECT_EQ(Storage(TORawByteString()), nullptr);
    EXPECT_EQ(TORawByteString(), TORawByteString());
    EXPECT_EQ(Raw("abc"), Raw("abc")) << "same bytes in two buffers";
    EXPECT_NE(Raw("abc"), Raw("ab"));
    EXPECT_NE(Raw("abc"), Raw("abd"));

    const TORawByteString s(Bytes{'h', 'i', 0, 'x'});
    const TORawByteString upToZero(Storage(s));
    EXPECT_EQ(upToZero, Raw("hi"));
    EXPECT_EQ(TORawByteString(PORawByteChar(nullptr)).Length(), 0);
    EXPECT_EQ(static_cast<TORawBytes>(s), (Bytes{'h', 'i', 0, 'x'}));
    EXPECT_EQ(static_cast<std::u16string>(Raw("hi")), u"hi");
    EXPECT_EQ(TORawByteString().GetString(), u"");
}

// Each test gets a fresh, unique folder under /tmp, and TearDown removes it with everything
// inside.
class RawByteFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bw-raw-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The file methods take UTF-16 paths, so the native path is converted from UTF-8.
    std::u16string Path(const char* name) const { return FromUtf8((dir_ / name).string()); }
    std::filesystem::path dir_;
};

// A size of 5 for five bytes shows that nothing is written before the data. Saving an empty value
// truncates the existing file to 0 bytes. A missing file or folder raises std::system_error.
TEST_F(RawByteFiles, SavedBytesLoadBackWithoutAByteOrderMark) {
    const TORawByteString s(Bytes{0, 0xFF, 'a', 0, 0xEF});
    s.SaveToFile(Path("data.bin"), true);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "data.bin"), 5u);
    TORawByteString loaded;
    loaded.LoadFromFile(Path("data.bin"));
    EXPECT_EQ(loaded, s);

    TORawByteString().SaveToFile(Path("data.bin"), true); // an existing file is emptied
    EXPECT_EQ(std::filesystem::file_size(dir_ / "data.bin"), 0u);
    loaded.LoadFromFile(Path("data.bin"));
    EXPECT_EQ(loaded.Length(), 0);

    EXPECT_THROW(loaded.LoadFromFile(Path("missing.bin")), std::system_error);
    EXPECT_THROW(s.SaveToFile(Path("no/such/folder.bin")), std::system_error);
}

// Loading starts at the stream's current position: after seekg(4) the NUL and "rest" are read.
// Saving writes where the stream stands, and an empty value adds nothing. The 10000-byte stream
// must be read to its end.
TEST_F(RawByteFiles, StreamsReadFromTheirPositionAndWriteAtIt) {
    std::istringstream in(std::string("skip\0rest", 9));
    in.seekg(4);
    TORawByteString s;
    s.LoadFromStream(in);
    EXPECT_EQ(s.GetBytes(), (Bytes{0, 'r', 'e', 's', 't'}));

    std::ostringstream out;
    out << "head:";
    Raw("body").SaveToStream(out, true);
    TORawByteString().SaveToStream(out, true);
    EXPECT_EQ(out.str(), "head:body");

    const std::string big(10000, 'z');
    std::istringstream bigIn(big);
    s.LoadFromStream(bigIn);
    EXPECT_EQ(s.Length(), 10000);
}

// Four threads each copy the shared value 40000 times, so the shared buffer's count is raised and
// lowered from many threads at once. A wrong length aborts the whole process. If any count change
// were lost, the buffer could look unshared, and the SetChars below would write into shared's
// bytes.
TEST(RawByteString, SharedValueCopiedOnManyThreads) {
    const TORawByteString shared = Raw("shared bytes");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                TORawByteString copy = shared;
                TORawByteString another = copy;
                if (another.Length() != 12) std::abort();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(shared, Raw("shared bytes"));
    TORawByteString last = shared;
    last.SetChars(0, TORawByteChar(u'S'));
    EXPECT_EQ(shared.GetString(), u"shared bytes")
        << "a change after the threads still copies first";
}
