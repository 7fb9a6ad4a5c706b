// The options panel: opening values, bars that act at once, Apply with and
// without a change of output device, and closing without taking anything.
#include "test_windows_env.h"

#include "player/midiengine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QSlider>
#include <QTest>

namespace {

using OptionsPanel = MainWindowEnv;

// Reads the whole options file, or returns an empty array if it cannot be opened.
QByteArray OptionsFileBytes() {
    QFile f(Q(OptionsFile));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies four bytes at offset in host byte order. Nothing checks that offset + 4 fits inside
// bytes, so callers first assert the size or pass known offsets.
std::int32_t FileInt(const QByteArray& bytes, int offset) {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.constData() + offset, 4);
    return v;
}

// A stored buffer of 1500 shows as bar 1000 and "1000 ms", and a gain of 500 shows as "200 %".
// Volume appears as a bare number, and reverb modes 0, 1 and 2 become "No", "Normal" and "Ultra
// EFX".
TEST_F(OptionsPanel, OpeningShowsStoredValuesInTheirFormats) {
    struct Case {
        std::int32_t buffer, reverb, volume, gain;
        int bufferBar;
        const char *bufferText, *efxText, *gainText;
    };
    const Case cases[] = {
        {50, 0, 100, 100, 50, "50 ms", "No EFX", "100 %"},
        {1500, 2, 37, 150, 1000, "1000 ms", "Ultra EFX", "150 %"},
        {250, 1, 1, 500, 250, "250 ms", "Normal EFX", "200 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferText);
        BufferLen = c.buffer;
        ReverbMode = c.reverb;
        Volume = c.volume;
        Gain = c.gain;
        // Step 4 and bars 2 must show as the combo texts "4" and "2".
        AccelStep = 4;
        AccelBars = 2;
        main->ButtonOptionsClick();
        EXPECT_TRUE(main->PanelOptions->isVisibleTo(main.get()));
        EXPECT_EQ(main->TrackBuffer->minimum(), 20);
        EXPECT_EQ(main->TrackBuffer->value(), c.bufferBar);
        EXPECT_EQ(main->LabelBuffMs->text(), c.bufferText);
        EXPECT_EQ(main->LabelEFXmode->text(), c.efxText);
        EXPECT_EQ(main->LabelVol->text(), QString::number(c.volume));
        EXPECT_EQ(main->LabelGain->text(), c.gainText);
        EXPECT_EQ(main->ComboAcc->currentText(), "4");
        EXPECT_EQ(main->ComboBars->currentText(), "2");
        EXPECT_TRUE(main->ComboVibration->isHidden());
        EXPECT_TRUE(main->LabelVib->isHidden());
        EXPECT_TRUE(main->CheckBoxSaveGallery->isHidden());
        main->ButtonCloseOptClick();
        EXPECT_FALSE(main->PanelOptions->isVisibleTo(main.get()));
    }
}

// The first combo entry carries BASS's name for device 0. It is selected because the fixture
// stored AudioDevice 0.
TEST_F(OptionsPanel, DeviceListStartsWithDeviceZero) {
    main->OpenOptions();
    ASSERT_GE(main->ComboAudio->count(), 1);
    BASS_DEVICEINFO first{};
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &first));
    EXPECT_EQ(main->ComboAudio->itemText(0), QString::fromUtf8(first.name));
    EXPECT_EQ(main->ComboAudio->currentIndex(), 0);
}

// Apply takes every bar and combo: index 3 of the step combo gives 4, and index 1 of the bars
// combo gives 2. With the device unchanged, no settle wait runs and playback continues.
TEST_F(OptionsPanel, ApplyTakesOverSavesAndKeepsDevice) {
    ASSERT_NE(MidiStream.load(), 0u) << "the first style's file is next to the tests";
    ASSERT_TRUE(BASS_ChannelPlay(MidiStream.load(), FALSE));
    BufferLen = 1500;
    main->OpenOptions();
    main->TrackEFX->setValue(2);
    main->ComboAcc->setCurrentIndex(3);
    main->ComboBars->setCurrentIndex(1);
    QTest::mouseClick(main->ButtonApply, Qt::LeftButton);
    EXPECT_FALSE(main->PanelOptions->isVisibleTo(main.get()));
    EXPECT_EQ(ReverbMode.load(), 2);
    EXPECT_EQ(BufferLen.load(), 1000) << "a stored value above the bar's range comes back as 1000";
    EXPECT_EQ(AccelStep.load(), 4);
    EXPECT_EQ(AccelBars.load(), 2);
    EXPECT_EQ(AudioDevice.load(), 0);
    EXPECT_TRUE(waits.empty()) << "the same device is not set up again";
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_PLAYING) << "playback goes on";
    const QByteArray bytes = OptionsFileBytes();
    // The file is 54 bytes. Offsets 0, 4, 8 and 12 hold reverb, buffer, step and bars.
    ASSERT_EQ(bytes.size(), 54);
    EXPECT_EQ(FileInt(bytes, 0), 2);
    EXPECT_EQ(FileInt(bytes, 4), 1000);
    EXPECT_EQ(FileInt(bytes, 8), 4);
    EXPECT_EQ(FileInt(bytes, 12), 2);
}

// A stored device of 300 or -1 is not in the list, so no entry is selected and Apply counts it as
// a change. That means one 200 ms wait, device 1 if the list has more than one entry or 0
// otherwise, that value written at byte 41, and the stream stopped.
TEST_F(OptionsPanel, StoredDeviceOutsideListCountsAsChange) {
    for (const std::int32_t stored : {300, -1}) {
        SCOPED_TRACE(stored);
        waits.clear();
        AudioDevice = stored;
        main->OpenOptions();
        EXPECT_EQ(main->ComboAudio->currentIndex(), -1);
        main->ButtonApplyClick();
        EXPECT_EQ(waits, std::vector<int>{200});
        const int expected = main->ComboAudio->count() > 1 ? 1 : 0;
        EXPECT_EQ(AudioDevice.load(), expected);
        EXPECT_EQ(FileInt(OptionsFileBytes(), 41), expected);
        EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_STOPPED);
    }
}

// Moving from the stored device 1 to device 0 waits 200 ms, stops playback and reloads the current
// style, bank 1 location 0, on the new device.
TEST_F(OptionsPanel, ApplyWithOtherDeviceSetsAudioUpAgain) {
    ASSERT_TRUE(BASS_ChannelPlay(MidiStream.load(), FALSE));
    AudioDevice = 1; // stored; the list below shows device 0 chosen
    main->OpenOptions();
    main->ComboAudio->setCurrentIndex(0);
    main->ButtonApplyClick();
    EXPECT_EQ(waits, std::vector<int>{200});
    EXPECT_EQ(AudioDevice.load(), 0);
    EXPECT_EQ(StreamIsActive(), BASS_ACTIVE_STOPPED) << "a device change stops playback";
    EXPECT_NE(MidiStream.load(), 0u) << "the current style is loaded on the new device";
    EXPECT_EQ(CurBank.load(), 1);
    EXPECT_EQ(CurLoc.load(), 0);
}

// Volume and gain take effect as their bars move. Buffer and EFX wait for Apply, so closing keeps
// 250 and mode 1, and the file bytes stay the same.
TEST_F(OptionsPanel, VolumeActsAtOnceAndCloseKeepsItUnsaved) {
    main->OpenOptions();
    const QByteArray before = OptionsFileBytes();
    main->TrackVol->setValue(40);
    main->TrackGain->setValue(180);
    EXPECT_EQ(Volume.load(), 40);
    EXPECT_EQ(main->LabelVol->text(), "40");
    EXPECT_EQ(Gain.load(), 180);
    EXPECT_EQ(main->LabelGain->text(), "180 %");
    main->TrackBuffer->setValue(500);
    main->TrackEFX->setValue(2);
    QTest::mouseClick(main->ButtonCloseOpt, Qt::LeftButton);
    EXPECT_FALSE(main->PanelOptions->isVisibleTo(main.get()));
    EXPECT_EQ(Volume.load(), 40);
    EXPECT_EQ(BufferLen.load(), 250) << "the bars below volume and gain are not taken over";
    EXPECT_EQ(ReverbMode.load(), 1);
    EXPECT_EQ(OptionsFileBytes(), before);
    main->OpenOptions();
    EXPECT_EQ(main->TrackBuffer->value(), 250);
    EXPECT_EQ(main->LabelEFXmode->text(), "Normal EFX");
}

// Values with no matching combo entry leave the index at -1. Apply then keeps 0 and 40 instead of
// taking an empty choice.
TEST_F(OptionsPanel, TrainerCombosOutsideTheirListKeepTheValue) {
    AccelStep = 0; // a damaged options file
    AccelBars = 40;
    main->OpenOptions();
    EXPECT_EQ(main->ComboAcc->currentIndex(), -1);
    main->ButtonApplyClick();
    EXPECT_EQ(AccelStep.load(), 0);
    EXPECT_EQ(AccelBars.load(), 40);
}

} // namespace
