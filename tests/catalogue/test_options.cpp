#include "catalogue/DataFolder.h"
#include "catalogue/Messages.h"
#include "catalogue/Options.h"
#include "catalogue/SafeFile.h"
#include "catalogue/UnitLang.h"
#include "state/PlayState.h"
#include "test_options_temphome.h"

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
    Volume = 0;
    for (std::size_t i = 0; i < ReservedOptionsSize; ++i)
        ReservedOptions[i] = static_cast<std::uint8_t>(0xA0 + i);
    FeedbackMode = 4;
    AudioDevice = -1;
    LastNotice = 0x01020304;
    SaveToGallery = false;
    Gain = 500;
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
    EXPECT_EQ(bytes[50], 0xF4); // 500 = 0x01F4
    EXPECT_EQ(bytes[51], 0x01);

    Restart();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(ReverbMode, 2);
    EXPECT_EQ(BufferLen, 1000);
    EXPECT_EQ(AccelStep, 32);
    EXPECT_EQ(AccelBars, 7);
    EXPECT_EQ(Volume, 0); // nothing checks ranges
    EXPECT_EQ(ReservedOptions[19], 0xB3);
    EXPECT_EQ(FeedbackMode, 4);
    EXPECT_EQ(AudioDevice, -1);
    EXPECT_EQ(LastNotice, 0x01020304);
    EXPECT_FALSE(SaveToGallery);
    EXPECT_EQ(Gain, 500);
}

TEST_F(OptionsFileTest, ShortFileKeepsWhatItHoldsAndIsRewritten) {
    // ReverbMode 0, BufferLen 0x00000190 (400), then two bytes of AccelStep.
    WriteAllBytes(file, {0, 0, 0, 0, 0x90, 0x01, 0, 0, 0x05, 0x00});
    AccelStep = 0x00070002; // upper half must survive the cut field
    LoadOptions();
    EXPECT_EQ(ReverbMode, 0);
    EXPECT_EQ(BufferLen, 400);
    EXPECT_EQ(AccelStep, 0x00070005);
    EXPECT_EQ(AccelBars, 1);
    EXPECT_EQ(Gain, 100);
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{MsgWelcome});
    EXPECT_TRUE(FirstRun);
    const auto bytes = ReadAllBytes(file);
    ASSERT_EQ(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4], 0x90);
    EXPECT_EQ(bytes[10], 0x07);
    EXPECT_EQ(bytes[50], 0x64);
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
    EXPECT_EQ(Volume, 0);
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

TEST_F(OptionsFileTest, FailedSaveReportsAndKeepsThePreviousFile) {
    SaveOptions();
    ASSERT_TRUE(messages.shown.empty());
    fs::create_directory(TempPathFor(file));
    Volume = 55;
    SaveOptions();
    EXPECT_EQ(messages.shown, std::vector<std::u16string>{u"ERROR :Cannot save Options"});
    EXPECT_EQ(ReadAllBytes(file), FreshFile);
    EXPECT_EQ(Volume, 55); // memory keeps the new value
}

TEST(Version, TextAndNumber) {
    EXPECT_EQ(GetVersion(), u"1.1.2");
    EXPECT_EQ(BuildNumber, 1102);
}
