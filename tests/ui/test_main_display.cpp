// The status labels, the beat lights and the twelve beat circles.
#include "test_main_env.h"

#include "catalogue/Lookup.h"
#include "catalogue/Options.h"
#include "catalogue/UnitLang.h"

#include <QImage>

#include <vector>

namespace {
std::vector<double> Opacities(const TFormMain& form) {
    std::vector<double> out;
    for (int i = 1; i <= 12; ++i)
        out.push_back(form.Circle(i)->Opacity());
    return out;
}
std::vector<double> Expect(int lit, int enabled) {
    std::vector<double> out;
    for (int i = 1; i <= 12; ++i)
        out.push_back(i == lit && i <= enabled ? 1.0 : i <= enabled ? 0.3 : 0.1);
    return out;
}
} // namespace

TEST_F(MainWindowTest, StatusReadsStateAndPart) {
    Select(mainrig::OneBar);
    Tick();
    EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Ready STD"));
    form->ButtonStartMouseDown();
    form->FormKeyDown(0, u'3');
    Tick();
    EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Playing VAR"));
    EXPECT_EQ(form->LabelInfo->text(),
              QStringLiteral("4/4  Tempo:") + QString::number(Tempo.load()));
    EXPECT_EQ(form->labeltempoinfo->text(), Q(std::u16string(TempoName(Tempo))));
    AudioDevice = 0;
    Tick();
    EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Invalid Device"));
}

TEST_F(MainWindowTest, DeviceThatFellBackToSilenceReadsInvalidDevice) {
    BASS_Free();
    AudioDevice = 99; // no such output device
    InitBass();
    EXPECT_EQ(responder->messages, QStringList{Q(MsgNoAudioDevice)});
    Select(mainrig::OneBar);
    Tick();
    EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Invalid Device"));
    form->ButtonStartMouseDown();
    Tick();
    EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Invalid Device"));

    // A device that opens shows the state again.
    BASS_Free();
    ASSERT_TRUE(BassOfflineInit(mainrig::Rate));
    AudioDevice = 1;
    InitBass();
    Select(mainrig::OneBar);
    Tick();
    EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Ready STD"));
}

namespace {
// Pixel columns holding ink of a label's text, drawn without its background.
std::pair<int, int> InkColumns(QWidget* label) {
    QImage img(label->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    label->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (qAlpha(img.pixel(x, y)) > 64) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}
} // namespace

TEST_F(MainWindowTest, EveryDisplayTextFitsItsBoxAndKeepsItsBeginning) {
    Select(mainrig::TwelveEight);
    SetTempo(102); // "12/8  Tempo:102" is wider than its place
    ClickOn = true;
    KeepMutes = true;
    for (auto& mute : GroupMute)
        mute = true;
    KitName.set(u"Kit Multi Pro Dry");
    Tick();
    form->SetStyleNameLabel(std::u16string(256, u'W')); // a user name filling its cell
    for (int w : {615, 480}) {
        form->resize(w, 360);
        QCoreApplication::processEvents();
        for (TLabel* label :
             {form->LabelStatus, form->LabelPos, form->LabelInstrument, form->LabelStyleName,
              form->LabelInfo, form->labeltempoinfo, form->labelClick, form->LabelTitDPoff,
              form->LabelDpHold, form->LabelDpOff}) {
            SCOPED_TRACE(std::to_string(w) + " " + label->objectName().toStdString());
            const auto [first, last] = InkColumns(label);
            ASSERT_GE(first, 0) << "nothing drawn";
            EXPECT_GT(first, 0) << "cut on the left";
            EXPECT_LT(last, label->width() - 1) << "cut on the right";
            const QString shown = label->Fitted().text;
            EXPECT_TRUE(shown == label->text() || (shown.endsWith(QChar(0x2026)) &&
                                                   label->text().startsWith(shown.chopped(1))))
                << shown.toStdString();
        }
    }
    EXPECT_EQ(form->LabelInfo->Fitted().text, QStringLiteral("12/8  Tempo:102"));
}

TEST_F(MainWindowTest, NoStreamReadsReady) {
    MidiStream = 0;
    Tick();
    EXPECT_EQ(form->LabelStatus->text(), QStringLiteral("Ready STD"));
}

// The player raises the beat flag while the offline device renders; the
// window's timers turn it into a flash and a lit circle, then clear it.
TEST_F(MainWindowTest, PlayedBeatsFlashTheStartLightRedOnTheFirstBeat) {
    Select(mainrig::OneBar);
    form->ButtonStartMouseDown();
    std::vector<std::pair<std::uint32_t, QRgb>> flashes;
    for (int step = 0; step < 800 && flashes.size() < 6; ++step) {
        Render(0.01);
        form->Timer1Timer();
        if (BeatFlag) {
            flashes.emplace_back(BeatInPattern.load(), form->Rectangle1->Fill().rgba());
            EXPECT_TRUE(form->Rectangle1->isVisible());
            EXPECT_EQ(form->Circle(static_cast<int>(BeatInBar.load()))->Opacity(), 1.0);
            form->TimerLedTimer();
            EXPECT_FALSE(BeatFlag.load());
            EXPECT_FALSE(form->Rectangle1->isVisible());
        }
    }
    ASSERT_GE(flashes.size(), 5u);
    for (const auto& [beat, colour] : flashes)
        EXPECT_EQ(colour, beat == 1 ? 0xFFFF0000u : 0xFF008000u) << "beat " << beat;
    Tick();
    EXPECT_EQ(form->LabelPos->text(), QString::number(BeatInPattern.load()) + QStringLiteral("/4"));
}

// Beat by beat, as the player counts them: the position label runs over the
// whole pattern while the circles follow the bar.
TEST_F(MainWindowTest, CirclesFollowTheBarAndTheLabelThePattern) {
    struct Beat {
        std::uint32_t inPattern, inBar;
    };
    struct Case {
        const char* sig;
        std::int32_t patternBeats;
        std::vector<Beat> beats;
    };
    const Case cases[] = {
        {"4/4", 4, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 1}}},
        {"4/4", 8, {{1, 1}, {4, 4}, {5, 1}, {6, 2}, {8, 4}}},
        {"3/4", 6, {{1, 1}, {3, 3}, {4, 1}}},
        {"4/4", 6, {{5, 5}, {6, 6}}}, // a bar longer than the signature: nothing lit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sig) + " over " + std::to_string(c.patternBeats));
        TimeSignature.set(FromUtf8(c.sig));
        PatternBeats = c.patternBeats;
        const int n = BeatsOf(TimeSignature.get());
        Tick();
        for (const Beat& b : c.beats) {
            BeatInPattern = b.inPattern;
            BeatInBar = b.inBar;
            BeatFlag = true;
            form->Timer1Timer();
            Tick();
            EXPECT_EQ(form->LabelPos->text(),
                      QStringLiteral("%1/%2").arg(b.inPattern).arg(c.patternBeats));
            EXPECT_EQ(Opacities(*form), Expect(static_cast<int>(b.inBar), n));
            form->TimerLedTimer();
        }
    }
}

TEST_F(MainWindowTest, SignatureChangesEnableTheRightCirclesWithinOneTick) {
    struct Step {
        const char* sig;
        int enabled;
    };
    const Step steps[] = {{"4/4", 4},    {"3/4", 3}, {"12/8", 12}, {"2/4", 2},
                          {"16/16", 12}, {"/4", 0},  {"x", 0},     {"6/8", 6}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sig);
        TimeSignature.set(FromUtf8(s.sig));
        BeatInBar = 13;
        BeatFlag = true;
        form->Timer1Timer(); // never addresses a circle past the twelfth
        form->TimerLedTimer();
        Tick();
        EXPECT_EQ(Opacities(*form), Expect(0, s.enabled));
    }
}

TEST_F(MainWindowTest, PartLightsFlashWithTheBeatWhileAWaitingChangeBlinks) {
    Select(mainrig::OneBar);
    form->ButtonStartMouseDown();
    PartOn[PartIntro] = true;
    PartOn[PartPercussion] = true;
    CurPart = 1;
    VarRequest = true;
    BeatFlag = true;
    BeatInPattern = 2;
    form->Timer1Timer();
    EXPECT_TRUE(form->Rectangle2->isVisible());
    EXPECT_TRUE(form->RectanglePerc->isVisible());
    EXPECT_TRUE(form->RectangleV2->isVisible());
    EXPECT_FALSE(form->RectangleV1->isVisible());
    EXPECT_TRUE(form->TimerLed->isActive());
    form->TimerLedTimer();
    EXPECT_FALSE(form->Rectangle2->isVisible());
    EXPECT_FALSE(form->RectanglePerc->isVisible());
    EXPECT_FALSE(form->RectangleV2->isVisible()); // blinks until the change is taken
    EXPECT_FALSE(form->TimerLed->isActive());
    VarRequest = false;
    BeatFlag = true;
    form->Timer1Timer();
    form->TimerLedTimer();
    EXPECT_TRUE(form->RectangleV2->isVisible()); // taken: steady
}

TEST_F(MainWindowTest, StoppedTickShowsThePercussionLayerSteadily) {
    PercOn = true;
    Tick();
    EXPECT_TRUE(form->RectanglePerc->isVisible());
    PercOn = false;
    Tick();
    EXPECT_FALSE(form->RectanglePerc->isVisible());
}

TEST_F(MainWindowTest, TrainerAndFadeLightsAndDrumPartSummary) {
    AccelDir = 1.0f;
    FadeDir = -1.0f;
    KeepMutes = true;
    ClickOn = false;
    GroupMute[0] = true;
    GroupMute[3] = true;
    Tick();
    EXPECT_TRUE(form->RectangleAcc->isVisible());
    EXPECT_FALSE(form->RectangleRit->isVisible());
    EXPECT_TRUE(form->RectangleFade->isVisible());
    EXPECT_TRUE(form->LabelDpHold->isVisible());
    EXPECT_FALSE(form->labelClick->isVisible());
    EXPECT_EQ(form->LabelDpOff->text(), QStringLiteral("BD HAT "));

    // At the limit the trainer stops after the lights were drawn; the next
    // tick puts both out together.
    Tempo = 300;
    Tick();
    EXPECT_EQ(AccelDir.load(), 0.0f);
    Tick();
    EXPECT_FALSE(form->RectangleAcc->isVisible());
    EXPECT_FALSE(form->RectangleRit->isVisible());
    EXPECT_EQ(AccelDir.load(), 0.0f);
}

// A new attached file is handed over once per change: a missing one is
// reported once, not on every tick; an emptied name closes the panel.
TEST_F(MainWindowTest, AttachedFileChangeIsHandedOverOnce) {
    const QString missing = HomePath() + QStringLiteral("/gone.png");
    ExtraFile.set(missing.toStdU16String());
    form->Timer1Timer();
    form->Timer1Timer();
    ASSERT_EQ(responder->messages.size(), 1);
    EXPECT_TRUE(responder->messages[0].contains(missing));
    EXPECT_EQ(ShownExtraFile.get(), missing.toStdU16String());
    EXPECT_FALSE(form->PanelExtraFile->isVisible());

    const QString picture = HomePath() + QStringLiteral("/here.png");
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    ExtraFile.set(picture.toStdU16String());
    form->Timer1Timer();
    EXPECT_TRUE(form->PanelExtraFile->isVisible());
    ExtraFile.set(std::u16string());
    form->Timer1Timer();
    EXPECT_FALSE(form->PanelExtraFile->isVisible());
    EXPECT_EQ(responder->messages.size(), 1);
}

// A style change that enables more circles leaves the lit one lit; one that
// enables fewer dims those past the new count.
TEST_F(MainWindowTest, EnablingCirclesKeepsTheLitOne) {
    TimeSignature.set(u"3/4");
    Tick();
    BeatInBar = 2;
    BeatFlag = true;
    form->Timer1Timer();
    form->TimerLedTimer();
    TimeSignature.set(u"4/4");
    Tick();
    EXPECT_EQ(Opacities(*form), Expect(2, 4));
    TimeSignature.set(u"2/4");
    Tick();
    EXPECT_EQ(Opacities(*form), Expect(2, 2));
}

// Stopped, the tick lights the current part's light and leaves the other as
// it is; a beat flash lights the fill light of the part that follows.
TEST_F(MainWindowTest, StoppedTickAndFillFlashFollowTheCurrentPart) {
    form->RectangleV2->show();
    CurPart = 0;
    Tick();
    EXPECT_TRUE(form->RectangleV1->isVisible());
    EXPECT_TRUE(form->RectangleV2->isVisible());

    for (std::int32_t part : {0, 1}) {
        SCOPED_TRACE(part);
        CurPart = part;
        PartOn[PartFill] = true;
        BeatFlag = true;
        form->Timer1Timer();
        EXPECT_EQ(form->Rectangle3->isVisible(), part == 0);
        EXPECT_EQ(form->Rectangle4->isVisible(), part == 1);
        form->TimerLedTimer();
    }
}
