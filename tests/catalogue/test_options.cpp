#include "catalogue/DataFolder.h"
#include "catalogue/Messages.h"
#include "catalogue/Options.h"
#include "catalogue/SafeFile.h"
#include "catalogue/UnitLang.h"
#include "catalogue/Utf.h"
#include "files/file_fixtures.h"
#include "state/PlayState.h"
#include "test_options_temphome.h"

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The file written from the start values, as published: five 32-bit values,
// 20 reserved zero bytes, then FeedbackMode .. Gain.
std::vector<std::uint8_t> FreshFileBytes() {
    std::vector<std::uint8_t> bytes = {0x01, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00, 0x02, 0x00,
                                       0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
    bytes.resize(40, 0);
    for (std::uint8_t b :
         {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x64, 0x00, 0x00, 0x00})
        bytes.push_back(b);
    return bytes;
}
const std::vector<std::uint8_t> FreshFile = FreshFileBytes();

class OptionsFileTest : public testing::Test {
protected:
    void SetUp() override {
        ResetPlayState();
        ResetOptions();
        SetDefaultLanguage();
        InitDataFolder();
        file = PathOf(OptionsFile);
    }
    void TearDown() override {
        ResetPlayState();
        ResetOptions();
    }
    // A later start of the program: start values, then the file.
    void Restart() {
        ResetPlayState();
        ResetOptions();
        messages.shown.clear();
        LoadOptions();
    }

    TempHome home;
    RecordingMessages messages;
    ScopedMessageSink sink{&messages};
    fs::path file;
};

} // namespace

TEST_F(OptionsFileTest, FirstStartGreetsOnceAndWritesTheDefaults) {
    LoadOptions();
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{MsgWelcome});
    EXPECT_EQ(MsgWelcome.substr(0, 21), u"Welcome in Bellwick\r\n");
    EXPECT_TRUE(FirstRun);
    EXPECT_EQ(ReadAllBytes(file), FreshFile);

    Restart();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(FirstRun);
}

TEST_F(OptionsFileTest, EveryFieldRoundTripsAtItsOffset) {
    ReverbMode = 2;
    BufferLen = 1000;
    AccelStep = 32;
    AccelBars = 7;
    Volume = 1;
    for (std::size_t i = 0; i < ReservedOptionsSize; ++i)
        ReservedOptions[i] = static_cast<std::uint8_t>(0xA0 + i);
    FeedbackMode = 4;
    AudioDevice = -1;
    LastNotice = 0x01020304;
    SaveToGallery = false;
    Gain = 199;
    SaveOptions();
    const auto bytes = ReadAllBytes(file);
    ASSERT_EQ(bytes.size(), 54u);
    EXPECT_EQ(bytes[4], 0xE8); // 1000 = 0x03E8, low byte first
    EXPECT_EQ(bytes[5], 0x03);
    EXPECT_EQ(bytes[20], 0xA0); // reserved block kept in place
    EXPECT_EQ(bytes[39], 0xB3);
    EXPECT_EQ(bytes[40], 4);
    EXPECT_EQ(bytes[41], 0xFF); // -1
    EXPECT_EQ(bytes[45], 0x04);
    EXPECT_EQ(bytes[48], 0x01);
    EXPECT_EQ(bytes[49], 0);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[50], 199);
    EXPECT_EQ(bytes[51], 0);

    Restart();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(ReverbMode, 2);
    EXPECT_EQ(BufferLen, 1000);
    EXPECT_EQ(AccelStep, 32);
    EXPECT_EQ(AccelBars, 7);
    EXPECT_EQ(Volume, 1);
    EXPECT_EQ(ReservedOptions[19], 0xB3);
    EXPECT_EQ(FeedbackMode, 4);
    EXPECT_EQ(AudioDevice, -1); // taken as it is: the device list decides
    EXPECT_EQ(LastNotice, 0x01020304);
    EXPECT_FALSE(SaveToGallery);
    EXPECT_EQ(Gain, 199);
}

TEST_F(OptionsFileTest, ShortFileKeepsWhatItHoldsAndIsRewritten) {
    // 47 bytes: every field up to AudioDevice, then two bytes of LastNotice.
    std::vector<std::uint8_t> bytes = FreshFile;
    bytes[0] = 0;                       // ReverbMode 0
    bytes[4] = 0x90, bytes[5] = 0x01;   // BufferLen 400
    bytes[8] = 5;                       // AccelStep 5
    bytes[45] = 0x05, bytes[46] = 0x00; // the low half of LastNotice
    bytes.resize(47);
    WriteAllBytes(file, bytes);
    LastNotice = 0x00070002; // its upper half must survive the cut field
    LoadOptions();
    EXPECT_EQ(ReverbMode, 0);
    EXPECT_EQ(BufferLen, 400);
    EXPECT_EQ(AccelStep, 5);
    EXPECT_EQ(AccelBars, 1);
    EXPECT_EQ(LastNotice, 0x00070005);
    EXPECT_TRUE(SaveToGallery);
    EXPECT_EQ(Gain, 100);
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{MsgWelcome});
    EXPECT_TRUE(FirstRun);
    const auto written = ReadAllBytes(file);
    ASSERT_EQ(written.size(), 54u);
    EXPECT_EQ(written[0], 0);
    EXPECT_EQ(written[4], 0x90);
    EXPECT_EQ(written[8], 5);
    EXPECT_EQ(written[47], 0x07);
    EXPECT_EQ(written[50], 0x64);
}

TEST_F(OptionsFileTest, LongerFileLoadsItsFirst54BytesAndIsLeftAlone) {
    std::vector<std::uint8_t> bytes = FreshFile;
    bytes[16] = 0;   // Volume 0
    bytes[50] = 200; // Gain 200
    bytes.resize(60, 0xEE);
    WriteAllBytes(file, bytes);
    LoadOptions();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(FirstRun);
    EXPECT_EQ(Volume, 1); // used within the panel's range; the file keeps its 0
    EXPECT_EQ(Gain, 200);
    EXPECT_EQ(ReadAllBytes(file), bytes);
    SaveOptions();
    EXPECT_EQ(ReadAllBytes(file).size(), 54u);
}

TEST_F(OptionsFileTest, UnreadableFileCountsAsMissing) {
    fs::create_directory(file); // a folder where the file should be
    LoadOptions();
    EXPECT_TRUE(FirstRun);
    EXPECT_EQ(messages.shown,
              (std::vector<std::u16string>{MsgWelcome, u"ERROR :Cannot save Options"}));
}

// A damaged or hand-edited file: every value is used within the range the
// options panel offers, and the file is not rewritten for having been read.
TEST_F(OptionsFileTest, StoredValuesOutOfRangeAreUsedWithinThePanelsRanges) {
    auto put32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::int64_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    };
    struct Case {
        const char* field;
        std::size_t offset;
        std::int64_t stored;
        std::function<std::int64_t()> used;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"AccelStep", 8, 2147483647, [] { return AccelStep.load(); }, 32},
        {"AccelStep", 8, 0, [] { return AccelStep.load(); }, 1},
        {"AccelStep", 8, -5, [] { return AccelStep.load(); }, 1},
        {"AccelBars", 12, 0, [] { return AccelBars.load(); }, 1},
        {"AccelBars", 12, 0xFFFFFFFF, [] { return AccelBars.load(); }, 1},
        {"AccelBars", 12, 1000, [] { return AccelBars.load(); }, 32},
        {"BufferLen", 4, 0, [] { return BufferLen.load(); }, 20},
        {"BufferLen", 4, 100000, [] { return BufferLen.load(); }, 1000},
        {"ReverbMode", 0, 7, [] { return ReverbMode.load(); }, 2},
        {"ReverbMode", 0, -1, [] { return ReverbMode.load(); }, 0},
        {"Volume", 16, 0, [] { return Volume.load(); }, 1},
        {"Volume", 16, 500, [] { return Volume.load(); }, 100},
        {"Gain", 50, 500, [] { return Gain.load(); }, 200},
        {"Gain", 50, 0, [] { return Gain.load(); }, 50},
        {"AccelStep", 8, 17, [] { return AccelStep.load(); }, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.stored));
        std::vector<std::uint8_t> bytes = FreshFile;
        put32(bytes, c.offset, c.stored);
        WriteAllBytes(file, bytes);
        Restart();
        EXPECT_EQ(c.used(), c.expected);
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_EQ(ReadAllBytes(file), bytes);
    }
    std::vector<std::uint8_t> bytes = FreshFile;
    bytes[40] = 9; // FeedbackMode
    WriteAllBytes(file, bytes);
    Restart();
    EXPECT_EQ(FeedbackMode, 4);
}

// A named pipe in place of the file: start-up must not wait on it. It counts
// as no file: the welcome, and a fresh file in its place.
TEST_F(OptionsFileTest, APipeInPlaceOfTheFileCountsAsMissingAndNeverBlocks) {
    WatchedFifo fifo(file);
    LoadOptions();
    EXPECT_FALSE(fifo.readerWaited());
    EXPECT_TRUE(FirstRun);
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{MsgWelcome});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(ReadAllBytes(file), FreshFile);
}

// An options file linked to a place where nothing exists yet (a settings
// disk before the first start): the link is kept and its file created.
TEST_F(OptionsFileTest, ADanglingLinkIsKeptAndItsFileWritten) {
    fs::create_directory(home.path() / "settings");
    const fs::path target = home.path() / "settings/bwopt.ini";
    fs::create_symlink(target, file);
    LoadOptions();
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{MsgWelcome});
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(ReadAllBytes(target), FreshFile);

    Restart();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(FirstRun);
}

TEST_F(OptionsFileTest, FailedSaveReportsAndKeepsThePreviousFile) {
    SaveOptions();
    ASSERT_TRUE(messages.shown.empty());
    Volume = 55;
    {
        IgnoreFileSizeSignal();
        ScopedFileSizeLimit full(10);
        SaveOptions();
    }
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{u"ERROR :Cannot save Options"});
    EXPECT_EQ(ReadAllBytes(file), FreshFile);
    EXPECT_EQ(Volume, 55); // memory keeps the new value
}

// The version is written once, in CMakeLists.txt; the build number the
// version check compares follows from it (1.1.2 is 1102).
TEST(Version, TextAndNumberFollowTheProjectVersion) {
    EXPECT_EQ(ToUtf8(GetVersion()), BELLWICK_PROJECT_VERSION);
    int major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(BELLWICK_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    EXPECT_EQ(BuildNumber, major * 1000 + minor * 100 + patch);
}
