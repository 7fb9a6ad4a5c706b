// The options panel: volume and gain take effect while their bars move; the
// buffer, effect mode, trainer and output device are taken over, saved and
// applied only by Apply.
#include "ui/MainW.h"

#include "audio/bass.h"
#include "catalogue/Options.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

namespace {

constexpr int MaxDevices = 256;

// Keeps a floating panel over the whole client area of its window.
class FillParent : public QObject {
public:
    // The filter is parented to the panel, so it is deleted together with it. The first
    // setGeometry covers the parent's current size before any resize event arrives.
    explicit FillParent(QWidget* panel) : QObject(panel), panel_(panel) {
        panel->parentWidget()->installEventFilter(this);
        panel->setGeometry(panel->parentWidget()->rect());
    }
    // Only resizes of the panel's own parent move the panel. Returning false lets every event, the
    // resize included, still reach the parent.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == panel_->parentWidget() && e->type() == QEvent::Resize)
            panel_->setGeometry(panel_->parentWidget()->rect());
        return false;
    }

private:
    QWidget* panel_;
};

// The dynamic "caption" property is what the stylesheet selector QLabel[caption="true"] in
// SetupOptions matches for colour and font size.
QLabel* Caption(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("caption", true);
    return label;
}

// Matched by QLabel[value="true"]. The minimum width of 90 keeps room in the third column for the
// longest value texts, such as "1000 ms".
QLabel* ValueLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("value", true);
    label->setMinimumWidth(90);
    return label;
}

// Single and page steps are both set to step, so arrow keys and page clicks move by the same
// amount. The value is set after the range, so it lands inside it; for example, Bar(100, 1000, 10,
// 250, ...) starts at 250.
QSlider* Bar(int min, int max, int step, int value, const char* name, QWidget* parent) {
    auto* bar = new QSlider(Qt::Horizontal, parent);
    bar->setObjectName(name);
    bar->setRange(min, max);
    bar->setSingleStep(step);
    bar->setPageStep(step);
    bar->setValue(value);
    return bar;
}

// Holds the items "1" to "32", so index i stands for the number i + 1. OpenOptions subtracts 1 and
// ButtonApplyClick adds 1 to convert between them.
QComboBox* NumberCombo(const char* name, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    for (int n = 1; n <= 32; ++n)
        combo->addItem(QString::number(n));
    return combo;
}

// Labels for the 0..2 range of TrackEFX; any other value gives an empty label.
QString EfxText(int mode) {
    switch (mode) {
    case 0:
        return "No EFX";
    case 1:
        return "Normal EFX";
    case 2:
        return "Ultra EFX";
    default:
        return {};
    }
}

} // namespace

// Builds the options panel once and leaves it hidden. Each bar is given its start value before the
// valueChanged connections below, so no change handler runs while the panel is being built.
void TFormMain::SetupOptions() {
    auto* panel = new QWidget(this);
    panel->setObjectName("PanelOptions");
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(R"(
        QWidget#PanelOptions { background-color: #14191b; }
        QScrollArea, QWidget#OptionsRows { background: transparent; border: none; }
        QLabel { background: transparent; }
        QLabel[caption="true"] { color: #add8e6; font-size: 15px; }
        QLabel[value="true"] { color: #f0e68c; font-size: 15px; }
        QLabel#LabelBPMevery, QLabel#LabelBars { color: #add8e6; font-size: 14px; }
        QSlider::groove:horizontal { height: 6px; background: #2a4651; border-radius: 3px; }
        QSlider::sub-page:horizontal { background: #5f9ea0; border-radius: 3px; }
        QSlider::handle:horizontal { background: #e8eef0; width: 18px; margin: -7px 0;
                                     border-radius: 9px; border: 1px solid #4a5a61; }
        QComboBox { color: #e8eef0; background-color: #263236; border: 1px solid #4a5a61;
                    border-radius: 4px; padding: 4px 8px; font-size: 14px; min-width: 60px; }
        QComboBox QAbstractItemView { color: #e8eef0; background-color: #1d2326;
                                      selection-background-color: #2a4651; }
        QCheckBox { color: #add8e6; }
    )");
    PanelOptions = panel;
    // Keeps the panel over the window's whole client area on every resize; OpenOptions also sets
    // the geometry again when the panel opens.
    new FillParent(panel);

    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(panel);
    // The rows widget follows the viewport's width. With the horizontal bar off, a short window
    // only scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    // Created without a parent; setWidget hands it to the scroll area, which then owns it.
    auto* rows = new QWidget;
    rows->setObjectName("OptionsRows");
    scroll->setWidget(rows);
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(18);
    // Column 1, holding the bars and combos, takes all extra width; the caption and value columns
    // keep their natural widths.
    grid->setColumnStretch(1, 1);

    // The value labels start as their bars' start values, so each label
    // always reads its bar's value, also before the first change.
    int row = 0;
    grid->addWidget(Caption("Volume :", "Label6", rows), row, 0);
    TrackVol = Bar(1, 100, 1, 100, "TrackVol", rows);
    grid->addWidget(TrackVol, row, 1);
    LabelVol = ValueLabel("100", "LabelVol", rows);
    grid->addWidget(LabelVol, row++, 2);

    grid->addWidget(Caption("Gain :", "Label4", rows), row, 0);
    TrackGain = Bar(50, 200, 1, 100, "TrackGain", rows);
    grid->addWidget(TrackGain, row, 1);
    LabelGain = ValueLabel("100 %", "LabelGain", rows);
    grid->addWidget(LabelGain, row++, 2);

    grid->addWidget(Caption("Audio Buffer :", "Label1", rows), row, 0);
    TrackBuffer = Bar(100, 1000, 10, 250, "TrackBuffer", rows);
    grid->addWidget(TrackBuffer, row, 1);
    LabelBuffMs = ValueLabel("250 ms", "LabelBuffMs", rows);
    grid->addWidget(LabelBuffMs, row++, 2);

    grid->addWidget(Caption("EFX mode :", "Label2", rows), row, 0);
    TrackEFX = Bar(0, 2, 1, 0, "TrackEFX", rows);
    grid->addWidget(TrackEFX, row, 1);
    LabelEFXmode = ValueLabel("No EFX", "LabelEFXmode", rows);
    grid->addWidget(LabelEFXmode, row++, 2);

    LabelVib = Caption("Vibration :", "LabelVib", rows);
    grid->addWidget(LabelVib, row, 0);
    ComboVibration = new QComboBox(rows);
    ComboVibration->setObjectName("ComboVibration");
    ComboVibration->addItems({"No vibration", "Small vibration", "Medium vibration",
                              "Long vibration", "Very long Vib."});
    // The vibration combo spans columns 1 and 2, since it has no value label.
    grid->addWidget(ComboVibration, row++, 1, 1, 2);

    // The trainer caption fills a row of its own across all three columns, and the trainer
    // controls take the row below it.
    grid->addWidget(Caption("Accelerando / Decelerando rate :", "Label3", rows), row++, 0, 1, 3);
    auto* trainer = new QHBoxLayout;
    trainer->setSpacing(10);
    ComboAcc = NumberCombo("ComboAcc", rows);
    LabelBPMevery = new QLabel("BPM every", rows);
    LabelBPMevery->setObjectName("LabelBPMevery");
    ComboBars = NumberCombo("ComboBars", rows);
    LabelBars = new QLabel("bar/s", rows);
    LabelBars->setObjectName("LabelBars");
    trainer->addWidget(ComboAcc);
    trainer->addWidget(LabelBPMevery);
    trainer->addWidget(ComboBars);
    trainer->addWidget(LabelBars);
    trainer->addStretch(1);
    grid->addLayout(trainer, row++, 0, 1, 3);

    LabelAudioDevice = Caption("AUDIO DEVICE:", "LabelAudioDevice", rows);
    grid->addWidget(LabelAudioDevice, row, 0);
    auto* device = new QHBoxLayout;
    ComboAudio = new QComboBox(rows);
    ComboAudio->setObjectName("ComboAudio");
    // The placeholder shows while the current index is -1, which Read_Audio_Device_Info sets when
    // the stored device is not in the list.
    ComboAudio->setPlaceholderText("(device not available)");
    ComboAudio->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The combo's width follows 24 characters rather than the longest device name.
    ComboAudio->setMinimumContentsLength(24);
    CheckBoxSaveGallery = new QCheckBox("Save pic in the gallery", rows);
    CheckBoxSaveGallery->setObjectName("CheckBoxSaveGallery");
    device->addWidget(ComboAudio, 1);
    device->addWidget(CheckBoxSaveGallery);
    grid->addLayout(device, row++, 1, 1, 2);

    auto* buttons = new QHBoxLayout;
    ButtonApply = new TButton("Apply Options", rows, "ButtonApply");
    ButtonApply->setMinimumHeight(44);
    ButtonCloseOpt = new TButton("X", rows, "ButtonCloseOpt");
    ButtonCloseOpt->setMinimumSize(64, 44);
    buttons->addWidget(ButtonApply, 1);
    buttons->addWidget(ButtonCloseOpt);
    grid->addLayout(buttons, row++, 0, 1, 3);
    // The stretch on the empty row after the buttons pushes all rows to the top of a tall window.
    grid->setRowStretch(row, 1);

    // Volume and gain reach BASS at once through their handlers; the buffer and EFX handlers only
    // update their labels.
    connect(TrackVol, &QSlider::valueChanged, this, [this] { TrackVolChange(); });
    connect(TrackGain, &QSlider::valueChanged, this, [this] { TrackGainChange(); });
    connect(TrackBuffer, &QSlider::valueChanged, this, [this] { TrackBufferChange(); });
    connect(TrackEFX, &QSlider::valueChanged, this, [this] { TrackEFXChange(); });
    // The buffer bar moves in steps of 10 also when dragged.
    connect(TrackBuffer, &QSlider::sliderMoved, this,
            [this](int v) { TrackBuffer->setValue((v + 5) / 10 * 10); });
    connect(ButtonApply, &TButton::clicked, this, [this] { ButtonApplyClick(); });
    connect(ButtonCloseOpt, &TButton::clicked, this, [this] { ButtonCloseOptClick(); });
    // Connected only when a ButtonOptions exists.
    if (ButtonOptions)
        connect(ButtonOptions, &TButton::clicked, this, [this] { ButtonOptionsClick(); });

    // Blocks the calling thread for the given milliseconds; ButtonApplyClick calls it with 200
    // between InitBass and BASS_Start.
    DeviceSettleWait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    panel->hide();
}

void TFormMain::ButtonOptionsClick() {
    OpenOptions();
}

void TFormMain::OpenOptions() {
    // Lowering the minimum from 100 to 20 lets a stored BufferLen from 20 to 99 show as it is
    // instead of being clamped up to 100.
    TrackBuffer->setMinimum(20);
    PanelOptions->setGeometry(rect());
    PanelOptions->raise();
    PanelOptions->show();
    // Loading the stored values fires the valueChanged handlers, so the labels follow, and Volume
    // and Gain are sent to BASS again.
    TrackEFX->setValue(ReverbMode.load());
    TrackBuffer->setValue(BufferLen.load());
    TrackVol->setValue(Volume.load());
    TrackGain->setValue(Gain.load());
    // A stored step of 1..32 becomes index 0..31; a value outside that range leaves no entry
    // chosen, which ButtonApplyClick then keeps unchanged.
    ComboAcc->setCurrentIndex(AccelStep.load() - 1);
    ComboBars->setCurrentIndex(AccelBars.load() - 1);
    ComboVibration->setCurrentIndex(FeedbackMode.load());
    CheckBoxSaveGallery->setChecked(SaveToGallery.load());
    // The device list is enumerated again on each opening.
    Read_Audio_Device_Info();
    // These controls are loaded but hidden; ButtonApplyClick still stores their values.
    ComboVibration->hide();
    LabelVib->hide();
    CheckBoxSaveGallery->hide();
}

// Runs on every bar move: the value is stored and applied at once, but it is saved to the options
// only by Apply.
void TFormMain::TrackVolChange() {
    const int v = TrackVol->value();
    LabelVol->setText(QString::number(v));
    Volume.store(v);
    Set_MidiVol(static_cast<std::uint32_t>(v));
}

void TFormMain::TrackGainChange() {
    const int v = TrackGain->value();
    LabelGain->setText(QString::number(v) + " %");
    Gain.store(v);
    Set_Gain(static_cast<std::uint32_t>(v));
}

void TFormMain::TrackBufferChange() {
    LabelBuffMs->setText(QString::number(TrackBuffer->value()) + " ms");
}

void TFormMain::TrackEFXChange() {
    LabelEFXmode->setText(EfxText(TrackEFX->value()));
}

// Maps 1..100 to a BASS output volume of 0.01..1.0; for example, 50 becomes 0.5.
void TFormMain::Set_MidiVol(std::uint32_t mvol) {
    BASS_SetVolume(static_cast<float>(mvol) / 100.0f);
}

// Maps the gain range 50..200 to a volume of 0.5..2.0 on the SoundFont handle; for example, 150
// becomes 1.5.
void TFormMain::Set_Gain(std::uint32_t mgain) {
    BASS_MIDI_FontSetVolume(SoundFont.load(), static_cast<float>(mgain) / 100.0f);
}

// Sets the same font volume as gain 200, without moving TrackGain or changing the stored Gain.
void TFormMain::Button1Click() {
    BASS_MIDI_FontSetVolume(SoundFont.load(), 2.0f);
}

void TFormMain::Read_Audio_Device_Info() {
    ComboAudio->clear();
    QStringList names;
    for (DWORD n = 0; n < MaxDevices; ++n) {
        BASS_DEVICEINFO info{};
        // A null name is added as an empty entry, so later names keep their positions.
        if (BASS_GetDeviceInfo(n, &info)) names << QString::fromUtf8(info.name ? info.name : "");
    }
    // Adding items to the emptied combo selects entry 0; the next line replaces that choice.
    ComboAudio->addItems(names);
    // A stored device beyond the list leaves no entry chosen.
    ComboAudio->setCurrentIndex(AudioDevice.load() < ComboAudio->count() ? AudioDevice.load() : -1);
}

// Stores the panel's values, saves them, and restarts the output only if the device changed.
void TFormMain::ButtonApplyClick() {
    ReverbMode.store(TrackEFX->value());
    BufferLen.store(TrackBuffer->value());
    BASS_SetConfig(BASS_CONFIG_BUFFER, static_cast<DWORD>(BufferLen.load()));
    // A combo without a chosen entry (a stored value outside its list) keeps
    // the value as it was rather than storing a meaningless -1 or 0.
    if (ComboAcc->currentIndex() >= 0) AccelStep.store(ComboAcc->currentIndex() + 1);
    if (ComboBars->currentIndex() >= 0) AccelBars.store(ComboBars->currentIndex() + 1);
    if (ComboVibration->currentIndex() >= 0)
        FeedbackMode.store(static_cast<std::uint8_t>(ComboVibration->currentIndex()));
    SaveToGallery.store(CheckBoxSaveGallery->isChecked());

    const int chosen = ComboAudio->currentIndex();
    // A missing choice counts as a change. For example, with stored device 3 and only two listed
    // entries, the index is -1, deviceChanged is true, and device 1 is stored.
    const bool deviceChanged = chosen != AudioDevice.load() || chosen == -1;
    // With no entry chosen (the stored device is gone) the first real device
    // takes over, or the no-sound device when there is none.
    AudioDevice.store(chosen >= 0 ? chosen : (ComboAudio->count() > 1 ? 1 : 0));
    SaveOptions();

    // Tears down the BASS output and brings it up on the stored device; the style at CurBank and
    // CurLoc is selected again after BASS_Start.
    if (deviceChanged) {
        BASS_Stop();
        BASS_Free();
        SelectStyle(CurBank.load(), CurLoc.load());
        InitBass();
        if (DeviceSettleWait) DeviceSettleWait(200);
        BASS_Start();
        SelectStyle(CurBank.load(), CurLoc.load());
    }
    // Apply closes the panel whether or not the device was restarted.
    PanelOptions->hide();
}

// Closing drops the buffer, EFX, trainer and device choices that were not applied. Volume and gain
// keep their stored values, but this path does not save them.
void TFormMain::ButtonCloseOptClick() {
    PanelOptions->hide();
}
