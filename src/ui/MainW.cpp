// The main window's construction and its life cycle: creation with the
// ordered initialisation and the version check, the first showing, the
// second start-up stage, and the way out through the exit confirmation.
#include "ui/MainW.h"

#include "audio/bass.h"
#include "catalogue/BackgroundGet.h"
#include "catalogue/DataFolder.h"
#include "catalogue/FileHelpers.h"
#include "catalogue/Http.h"
#include "catalogue/Logging.h"
#include "catalogue/Lookup.h"
#include "catalogue/Messages.h"
#include "catalogue/Options.h"
#include "catalogue/StyleDef.h"
#include "catalogue/UnitLang.h"
#include "catalogue/UserBanks.h"
#include "catalogue/Utf.h"
#include "catalogue/fOpen.h"
#include "player/ProgramData.h"
#include "player/SelectStyle.h"
#include "player/midiengine.h"
#include "state/PlayState.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QThread>

#include <charconv>
#include <chrono>

// When true, closing the main window shows the exit question instead of ending. INIZIALIZE_ALL
// sets it, and ButtonExitAppClick sets it again. The exit button and the accepted upgrade clear it
// just before calling close(), so that close goes through.
bool ConfirmExit = false;
// Makes TimerInitTimer start the notices timer only on its first run. A later showing of the
// window, which runs TimerInit again, leaves the notices timer alone.
bool NoticesStarted = false;
// Set by the constructor and cleared by the destructor only while it still points at that window.
TFormMain* FormMain = nullptr;
// Filled by the loading window's timer when it has a browser factory; otherwise it stays null.
QWidget* FormBrowser = nullptr;

namespace {

// The version page's fetch, started with the loading window.
BackgroundGet& VersionFetch() {
    // A function-local static, so the loading window and check_Upgrade share the same fetch
    // object. It is built on its first use, which is the loading window's StartVersionFetch.
    static BackgroundGet fetch;
    return fetch;
}

// Opaque ARGB (alpha FF), the same colour as the theme sheet's TFormMain background #1d2326.
constexpr QRgb WindowColour = 0xFF1D2326;

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// Buttons, panels and labels in the window's dark theme. Font sizes are set
// per control by the layout, so the sheet names none.
const char* const ThemeSheet = R"(
TFormMain { background-color: #1d2326; }
TButton {
    color: #e8eef0;
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a464b, stop:1 #262e31);
    border: 1px solid #4a5a61;
    border-radius: 4px;
    padding: 1px;
}
TButton:hover { border-color: #7fa6b5; }
TButton:pressed { background-color: #1a2023; }
TButton:disabled { color: #6b777c; background-color: #22292c; border-color: #323b3f; }
QToolTip { color: #e8eef0; background-color: #121617; border: 1px solid #2a4651; }
)";

// Sends the modal messages of the settings code through the dialog service.
class DialogMessages : public MessageSink {
public:
    // QString::fromStdU16String takes a std::u16string, so the view is copied into one first.
    void ShowMessage(std::u16string_view text) override {
        Dialogs::ShowMessage(QString::fromStdU16String(std::u16string(text)));
    }
};
// Lives for the whole program. The constructor registers its address, and the destructor
// unregisters it only if it is still the current sink.
DialogMessages dialogMessages;

// A display text too long for its place gets smaller, down to the
// display's small size, and is then cut at its end.
constexpr int DisplayMinFont = 10;

// Builds one display label: pixel font size, text fitting down to DisplayMinFont, the given text
// colour on a transparent background. The parent widget owns the label through Qt's parent
// ownership.
TLabel* DisplayLabel(QWidget* parent, const char* name, const QString& text, int size,
                     const char* colour) {
    auto* label = new TLabel(text, parent, name);
    QFont font = label->font();
    font.setPixelSize(size);
    label->setFont(font);
    label->SetFitText(DisplayMinFont);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
    return label;
}

} // namespace

// The window publishes itself in FormMain before anything else, because BuildControls and
// FormCreate reach its controls through that pointer. OpenLink and TickCount are set before
// creation, which may already call them. TickCount gives steady-clock milliseconds cut to 32 bits,
// so it wraps about every 49.7 days (2^32 ms); callers should compare ticks by difference.
TFormMain::TFormMain(QWidget* parent) : QWidget(parent) {
    // The first style selection, made inside FormCreate, already writes to
    // this window's controls through FormMain.
    FormMain = this;
    setObjectName(QStringLiteral("FormMain"));
    OpenLink = [](const std::u16string& url) { OpenUrl(url); };
    TickCount = [] {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    // The controls exist before FormCreate, whose first style selection writes into labels such as
    // LabelStyleName.
    BuildControls();
    // Both hooks are installed before FormCreate, whose loading and first style selection can
    // raise messages and update the view during creation.
    SetMessageSink(&dialogMessages);
    SetStyleSelectionView(this);
    FormCreate();
}

TFormMain::~TFormMain() {
    // A window destroyed without being closed still stops the audio first,
    // so that no callback reaches it while it goes.
    FormClose();
    // A check still waiting for its reply hands the fetch to Forget, so nothing is left expecting
    // this window to take it.
    if (VersionCheckPending) VersionFetch().Forget();
    // Only the sink this window installed is removed; a sink set later by other code stays.
    if (GetMessageSink() == &dialogMessages) SetMessageSink(nullptr);
    SetStyleSelectionView(nullptr);
    if (FormMain == this) FormMain = nullptr;
}

// ----- Construction of the controls -------------------------------------------------

void TFormMain::BuildControls() {
    setWindowTitle(QStringLiteral("Bellwick"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(WindowColour));
    setPalette(pal);
    // The sheet's selectors match the TButton class and the TFormMain class. Children inherit it,
    // so the per-button sheets below only override single properties.
    setStyleSheet(QLatin1String(ThemeSheet));
    // StrongFocus lets the window itself take keyboard focus, which FormShow and the close paths
    // give back to it.
    setFocusPolicy(Qt::StrongFocus);
    BuildCaptionRow();
    BuildMeterRow();
    // Created before BuildDisplay, BuildBankGrid and BuildButtonRows, which all parent their
    // controls into it.
    LayoutMiddle = new QWidget(this);
    LayoutMiddle->setObjectName(QStringLiteral("LayoutMiddle"));
    BuildDisplay();
    BuildBankGrid();
    BuildButtonRows();
    BuildExitPanels();
    BuildTimers();
    // The panels and the bank, info, options, drum-parts and file handlers.
    SetupBanks();
    SetupOptions();
    SetupNotify();
    SetupExtraFile();
    // Siblings stack in creation order, so the exit panel is raised above any control the Setup
    // calls created after it.
    PanelExit->raise();
    resize(615, 552);
}

void TFormMain::BuildCaptionRow() {
    layoutcaptions = new QWidget(this);
    layoutcaptions->setObjectName(QStringLiteral("layoutcaptions"));
    auto* row = new QHBoxLayout(layoutcaptions);
    row->setContentsMargins(8, 6, 6, 6);
    row->setSpacing(6);
    labelwindowscaption1 = DisplayLabel(layoutcaptions, "labelwindowscaption1",
                                        QStringLiteral("BELLWICK"), 16, "#e0e6e8");
    labelwindowscaption1->setCursor(Qt::PointingHandCursor);
    QFont captionFont = labelwindowscaption1->font();
    captionFont.setBold(true);
    labelwindowscaption1->setFont(captionFont);
    ButtonInfo = new TButton(QStringLiteral("Info"), layoutcaptions, "ButtonInfo");
    ButtonOptions = new TButton(QStringLiteral("Settings"), layoutcaptions, "ButtonOptions");
    ButtonExitApp = new TButton(QStringLiteral("EXIT"), layoutcaptions, "ButtonExitApp");
    for (TButton* b : {ButtonInfo, ButtonOptions, ButtonExitApp}) {
        b->setMinimumWidth(80);
        b->setFixedHeight(32);
    }
    // Stretch 1 gives the caption all spare width, pushing the three buttons to the right edge.
    row->addWidget(labelwindowscaption1, 1);
    row->addWidget(ButtonInfo);
    row->addWidget(ButtonOptions);
    row->addWidget(ButtonExitApp);
    connect(ButtonExitApp, &QPushButton::clicked, this, [this] { ButtonExitAppClick(); });
}

void TFormMain::BuildMeterRow() {
    layoutPanelMeters = new QWidget(this);
    layoutPanelMeters->setObjectName(QStringLiteral("layoutPanelMeters"));
    layoutPanelMeters->setAutoFillBackground(true);
    QPalette pal = layoutPanelMeters->palette();
    pal.setColor(QPalette::Window, Qt::black);
    layoutPanelMeters->setPalette(pal);
    // Left edges of the twelve beat lights. The steps are 28 to 30 pixels, so each 27-pixel light
    // leaves a 1 to 3 pixel gap, and the last one ends at 324+27 = 351.
    static constexpr std::array<int, 12> xs{4, 33, 62, 91, 120, 149, 179, 207, 237, 265, 295, 324};
    for (int i = 0; i < 12; ++i) {
        const QByteArray name = "Circle" + QByteArray::number(i + 1);
        auto* circle = new TRectangle(layoutPanelMeters, name.constData());
        circle->SetRadius(3);
        if (i == 0) {
            circle->SetGradient(
                {QColor(0xFF, 0xAB, 0x43), QColor(0xEF, 0xCA, 0x57), QColor(0xFF, 0x72, 0x00)});
            circle->SetBorder(QColor(0x52, 0x36, 0x08), 2);
        } else {
            circle->SetGradient(
                {QColor(0xAD, 0xF6, 0xC4), QColor(0x3E, 0xC9, 0x69), QColor(0x30, 0xF2, 0x73)});
            circle->SetBorder(QColor(0x2F, 0x4F, 0x4F), 2);
        }
        // Starting levels: light 0 full, lights 1 to 3 at 0.3, lights 4 to 11 at 0.1. For example
        // i = 2 gives 0.3 and i = 7 gives 0.1.
        circle->SetOpacity(i == 0 ? 1.0 : i < 4 ? 0.3 : 0.1);
        circle->setGeometry(xs[static_cast<std::size_t>(i)], 0, 27, 23);
        circle->SetHitTest(false);
        // Circles[0] is Circle1 (the orange one), up to Circles[11] for Circle12.
        Circles[static_cast<std::size_t>(i)] = circle;
    }
}

void TFormMain::BuildDisplay() {
    GridLayoutDisplay = new TGridLayout(LayoutMiddle, "GridLayoutDisplay");
    GridLayoutDisplay->SetItemSize(300, 50);
    GridLayoutDisplay->SetPaddingLeft(3);
    GridLayoutDisplay->SetItemMargin(1);
    // The loop runs over pointers to the two members; comparing the pointer's address picks the
    // object name.
    for (TRectangle** rect : {&RectangleDisplay1, &RectangleDisplay2}) {
        *rect = new TRectangle(GridLayoutDisplay, rect == &RectangleDisplay1 ? "RectangleDisplay1"
                                                                             : "RectangleDisplay2");
        (*rect)->SetFill(QColor::fromRgba(0xFF121617));
        (*rect)->SetBorder(QColor::fromRgba(0xFF2A4651), 2);
        (*rect)->SetRadius(5);
    }
    // Display 1: state, position and kit above; style name and metre below.
    auto* grid1 = new QGridLayout(RectangleDisplay1);
    grid1->setContentsMargins(8, 3, 8, 3);
    grid1->setHorizontalSpacing(6);
    grid1->setVerticalSpacing(0);
    LabelStatus =
        DisplayLabel(RectangleDisplay1, "LabelStatus", QStringLiteral("Loading"), 14, "#add8e6");
    LabelPos = DisplayLabel(RectangleDisplay1, "LabelPos", QStringLiteral("-"), 14, "#f0e68c");
    LabelInstrument =
        DisplayLabel(RectangleDisplay1, "LabelInstrument", QStringLiteral("-"), 14, "#ffa07a");
    LabelStyleName =
        DisplayLabel(RectangleDisplay1, "LabelStyleName", QStringLiteral("-"), 14, "#f0f8ff");
    LabelInfo = DisplayLabel(RectangleDisplay1, "LabelInfo", QStringLiteral("-"), 14, "#ffa07a");
    LabelStyleName->setCursor(Qt::PointingHandCursor);
    LabelInstrument->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelPos->setAlignment(Qt::AlignCenter);
    // The Ignored horizontal policy stops a long text from widening its column. Width comes from
    // the column stretches alone, and the fitting labels shrink or cut their text to fit.
    for (QLabel* l : {LabelStatus, LabelPos, LabelInstrument, LabelStyleName, LabelInfo})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid1->addWidget(LabelStatus, 0, 0);
    grid1->addWidget(LabelPos, 0, 1);
    grid1->addWidget(LabelInstrument, 0, 2);
    grid1->addWidget(LabelStyleName, 1, 0, 1, 2);
    grid1->addWidget(LabelInfo, 1, 2);
    // Stretches 4:2:4 split the width 40/20/40 percent. The style name spans columns 0 and 1 and
    // so gets 60 percent.
    grid1->setColumnStretch(0, 4);
    grid1->setColumnStretch(1, 2);
    grid1->setColumnStretch(2, 4);

    // Display 2: tempo term and click above; the muted drum groups below.
    auto* grid2 = new QGridLayout(RectangleDisplay2);
    grid2->setContentsMargins(8, 3, 8, 3);
    grid2->setHorizontalSpacing(6);
    grid2->setVerticalSpacing(0);
    labeltempoinfo =
        DisplayLabel(RectangleDisplay2, "labeltempoinfo", QStringLiteral("-"), 14, "#add8e6");
    labelClick =
        DisplayLabel(RectangleDisplay2, "labelClick", QStringLiteral(">Click<"), 14, "#add8e6");
    LabelTitDPoff = DisplayLabel(RectangleDisplay2, "LabelTitDPoff",
                                 QStringLiteral("DRUM PARTS OFF"), 10, "#f0e68c");
    LabelDpHold =
        DisplayLabel(RectangleDisplay2, "LabelDpHold", QStringLiteral("HOLD"), 10, "#ffa07a");
    LabelDpOff = DisplayLabel(RectangleDisplay2, "LabelDpOff", QStringLiteral("BD"), 10, "#f0e68c");
    labelClick->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* l : {LabelTitDPoff, LabelDpHold, LabelDpOff})
        l->setAlignment(Qt::AlignCenter);
    for (QLabel* l : {labeltempoinfo, labelClick, LabelTitDPoff, LabelDpHold, LabelDpOff}) {
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setCursor(Qt::PointingHandCursor);
    }
    // The loop above gave every label of this display a pointing cursor; the tempo term is the
    // only one set back to the arrow.
    labeltempoinfo->setCursor(Qt::ArrowCursor);
    // A hidden label keeps its place, so the row does not jump.
    for (QLabel* l : {labelClick, LabelDpHold}) {
        QSizePolicy policy = l->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        l->setSizePolicy(policy);
    }
    grid2->addWidget(labeltempoinfo, 0, 0, 1, 2);
    grid2->addWidget(labelClick, 0, 2);
    grid2->addWidget(LabelTitDPoff, 1, 0);
    grid2->addWidget(LabelDpHold, 1, 1);
    grid2->addWidget(LabelDpOff, 1, 2);
    // 5:2:5 leaves the middle HOLD column the narrowest, about a sixth of the width.
    grid2->setColumnStretch(0, 5);
    grid2->setColumnStretch(1, 2);
    grid2->setColumnStretch(2, 5);
}

void TFormMain::BuildBankGrid() {
    GridLayoutFamily = new TGridLayout(LayoutMiddle, "GridLayoutFamily");
    GridLayoutFamily->SetItemSize(72, 38);
    GridLayoutFamily->SetPaddingLeft(3);
    GridLayoutFamily->SetItemMargin(2);
    struct Bank {
        TButton** button;
        const char* name;
        const char* text;
        int tag;
    };
    // Buttons are created in this table's order, not in tag order: tags 1, 3, …, 11, then 2, 4, …,
    // 10, then 0, then 255 to 258 and the four tools. The tools carry tag -1.
    const Bank banks[] = {
        {&ButtonBank1, "ButtonBank1", "Pop", 1},
        {&ButtonBank3, "ButtonBank3", "Jazz", 3},
        {&ButtonBank5, "ButtonBank5", "Ballad", 5},
        {&ButtonBank7, "ButtonBank7", "Ballroom", 7},
        {&ButtonBank9, "ButtonBank9", "Traditional", 9},
        {&ButtonBank11, "ButtonBank11", "World", 11},
        {&ButtonBank2, "ButtonBank2", "Rock", 2},
        {&ButtonBank4, "ButtonBank4", "Latin", 4},
        {&ButtonBank6, "ButtonBank6", "Rhytm and blues", 6},
        {&ButtonBank8, "ButtonBank8", "Country", 8},
        {&ButtonBank10, "ButtonBank10", "Dance", 10},
        {&ButtonBank0, "ButtonBank0", "Metronome", 0},
        {&ButtonBank255, "ButtonBank255", "USER 1", 255},
        {&ButtonBank256, "ButtonBank256", "USER 2", 256},
        {&ButtonBank257, "ButtonBank257", "USER 3", 257},
        {&ButtonBank258, "ButtonBank258", "USER 4", 258},
        {&ButtonTap, "ButtonTap", "Tap / Reset", -1},
        {&ButtonTlock, "ButtonTlock", "Tempo LOCK", -1},
        {&ButtonEditDrum, "ButtonEditDrum", "Drum Parts", -1},
        {&ButtonFile, "ButtonFile", "File [...]", -1},
    };
    for (const Bank& bank : banks) {
        auto* b = new TButton(QString::fromLatin1(bank.text), GridLayoutFamily, bank.name);
        // Only bank buttons get the dynamic "tag" property; the tools with -1 have none.
        if (bank.tag >= 0) b->setProperty("tag", bank.tag);
        // Only the four user banks (tags 255 to 258) react to a long tap.
        if (bank.tag >= 255) b->EnableLongTap();
        *bank.button = b;
    }
    // Bank colours: user banks and the tools keep the neutral face.
    ButtonTap->setToolTip(QStringLiteral("KEY: [T] "));
    ButtonTap->EnableLongTap();
    // The Tempo LOCK light, made like every other button light by MakeLight.
    RectangleTlook = MakeLight(ButtonTlock, "RectangleTlook", QColor(0xDC, 0x14, 0x3C));

    // A translucent crimson overlay at a quarter opacity. It is hidden from the start and ignores
    // hits.
    RectangleFamily = new TRectangle(LayoutMiddle, "RectangleFamily");
    RectangleFamily->SetFill(QColor(0xDC, 0x14, 0x3C));
    RectangleFamily->SetOpacity(0.25);
    RectangleFamily->SetRadius(3);
    RectangleFamily->SetHitTest(false);
    RectangleFamily->hide();

    connect(ButtonTap, &TButton::mouseDown, this,
            [this](Qt::MouseButton b) { ButtonTapMouseDown(b); });
    connect(ButtonTap, &TButton::longTap, this, [this] { ButtonTapGesture(igiLongTap); });
    connect(ButtonTlock, &QPushButton::clicked, this, [this] { ButtonTlockClick(); });
}

// Puts a translucent coloured layer inside a button, filling its client area. It starts hidden and
// takes no hits, so it can be shown over the button as a lit state without blocking presses.
TRectangle* TFormMain::MakeLight(TButton* button, const char* name, const QColor& color) {
    auto* light = new TRectangle(button, name);
    light->SetFill(color);
    light->SetOpacity(0.35);
    light->SetRadius(4);
    light->SetHitTest(false);
    light->SetAlignClient(true);
    light->hide();
    return light;
}

void TFormMain::BuildButtonRows() {
    const QColor crimson(0xDC, 0x14, 0x3C);
    const QColor firebrick(0xB2, 0x22, 0x22);
    LayoutCupper = new QWidget(LayoutMiddle);
    LayoutCupper->setObjectName(QStringLiteral("LayoutCupper"));
    ButtonFade = new TButton(QStringLiteral("FADE IN/OUT"), LayoutCupper, "ButtonFade");
    ButtonRit = new TButton(QStringLiteral("RIT."), LayoutCupper, "ButtonRit");
    ButtonAcc = new TButton(QStringLiteral("ACC."), LayoutCupper, "ButtonAcc");
    ButtonPerc = new TButton(QStringLiteral("PERCS"), LayoutCupper, "ButtonPerc");
    Button5 = new TButton(QStringLiteral("TEMPO -"), LayoutCupper, "Button5");
    Button3 = new TButton(QStringLiteral("TEMPO +"), LayoutCupper, "Button3");

    LayoutCBottom = new QWidget(LayoutMiddle);
    LayoutCBottom->setObjectName(QStringLiteral("LayoutCBottom"));
    ButtonStart = new TButton(QStringLiteral("START / STOP"), LayoutCBottom, "ButtonStart");
    ButtonIntro = new TButton(QStringLiteral("INTRO"), LayoutCBottom, "ButtonIntro");
    ButtonVar1 = new TButton(QStringLiteral("STANDARD / VARIATION"), LayoutCBottom, "ButtonVar1");
    ButtonFill1 = new TButton(QStringLiteral("FILL TO STD"), LayoutCBottom, "ButtonFill1");
    ButtonFill2 = new TButton(QStringLiteral("FILL TO VAR"), LayoutCBottom, "ButtonFill2");
    ButtonEnd = new TButton(QStringLiteral("END"), LayoutCBottom, "ButtonEnd");
    ButtonVar1->setStyleSheet(QStringLiteral("TButton { padding: 0px; }"));

    Rectangle1 = MakeLight(ButtonStart, "Rectangle1", firebrick);
    Rectangle2 = MakeLight(ButtonIntro, "Rectangle2", crimson);
    // ButtonVar1 carries two lights, green and firebrick, one for each of the two states its
    // caption names.
    RectangleV1 = MakeLight(ButtonVar1, "RectangleV1", QColor(0x00, 0x80, 0x00));
    RectangleV2 = MakeLight(ButtonVar1, "RectangleV2", firebrick);
    Rectangle3 = MakeLight(ButtonFill1, "Rectangle3", crimson);
    Rectangle4 = MakeLight(ButtonFill2, "Rectangle4", crimson);
    Rectangle5 = MakeLight(ButtonEnd, "Rectangle5", crimson);
    RectanglePerc = MakeLight(ButtonPerc, "RectanglePerc", crimson);
    RectangleFade = MakeLight(ButtonFade, "RectangleFade", crimson);
    RectangleRit = MakeLight(ButtonRit, "RectangleRit", crimson);
    RectangleAcc = MakeLight(ButtonAcc, "RectangleAcc", crimson);

    ButtonStart->setToolTip(QStringLiteral("KEY: [0] or Spacebar or Enter"));
    ButtonIntro->setToolTip(QStringLiteral("KEY: [1] "));
    ButtonVar1->setToolTip(QStringLiteral("KEY: [2] "));
    ButtonFill1->setToolTip(QStringLiteral("KEY: [4] "));
    ButtonFill2->setToolTip(QStringLiteral("KEY: [5] "));
    ButtonEnd->setToolTip(QStringLiteral("KEY: [6] "));
    ButtonPerc->setToolTip(QStringLiteral("KEY: [7] "));
    ButtonFade->setToolTip(QStringLiteral("KEY [Q]"));
    Button5->setToolTip(QStringLiteral("KEY: [Pag Down] or [-]"));
    Button3->setToolTip(QStringLiteral("KEY: [Pag UP] or [+]"));

    // These act on mouseDown, the moment of the press, while Fade, Acc and Rit below use clicked,
    // which Qt sends only on release over the button.
    connect(ButtonStart, &TButton::mouseDown, this, [this] { ButtonStartMouseDown(); });
    connect(ButtonIntro, &TButton::mouseDown, this, [this] { ButtonIntroMouseDown(); });
    connect(ButtonVar1, &TButton::mouseDown, this, [this] { ButtonVar1MouseDown(); });
    connect(ButtonFill1, &TButton::mouseDown, this, [this] { ButtonFill1MouseDown(); });
    connect(ButtonFill2, &TButton::mouseDown, this, [this] { ButtonFill2MouseDown(); });
    connect(ButtonEnd, &TButton::mouseDown, this, [this] { ButtonEndMouseDown(); });
    connect(ButtonPerc, &TButton::mouseDown, this, [this] { ButtonPercMouseDown(); });
    // The tempo buttons also get mouseUp, so both the press and the release of each are seen.
    connect(Button3, &TButton::mouseDown, this, [this] { Button3MouseDown(); });
    connect(Button3, &TButton::mouseUp, this, [this] { Button3MouseUp(); });
    connect(Button5, &TButton::mouseDown, this, [this] { Button5MouseDown(); });
    connect(Button5, &TButton::mouseUp, this, [this] { Button5MouseUp(); });
    connect(ButtonFade, &QPushButton::clicked, this, [this] { ButtonFadeClick(); });
    connect(ButtonAcc, &QPushButton::clicked, this, [this] { ButtonAccClick(); });
    connect(ButtonRit, &QPushButton::clicked, this, [this] { ButtonRitClick(); });
}

void TFormMain::BuildExitPanels() {
    PanelExit = new TRectangle(this, "PanelExit");
    // Opaque: the bank buttons behind would show through the question.
    PanelExit->SetFill(QColor::fromRgba(0xFF121617));
    PanelExit->SetBorder(QColor::fromRgba(0xFF2A4651), 2);
    PanelExit->SetRadius(8);
    PanelExit->resize(307, 194);
    LabelExit = new QLabel(QStringLiteral("Confirm Exit from this program ?"), PanelExit);
    LabelExit->setObjectName(QStringLiteral("LabelExit"));
    LabelExit->setAlignment(Qt::AlignCenter);
    LabelExit->setWordWrap(true);
    QFont exitFont = LabelExit->font();
    exitFont.setPixelSize(16);
    LabelExit->setFont(exitFont);
    LabelExit->setStyleSheet(QStringLiteral("color: #f0f8ff; background: transparent;"));
    LabelExit->setGeometry(12, 20, 283, 90);
    ButtonExit = new TButton(QStringLiteral("EXIT PROGRAM"), PanelExit, "ButtonExit");
    ButtonCancel = new TButton(QStringLiteral("Cancel"), PanelExit, "ButtonCancel");
    ButtonExit->setGeometry(14, 128, 132, 48);
    ButtonCancel->setGeometry(161, 128, 132, 48);
    ButtonExit->setStyleSheet(
        QStringLiteral("TButton { background-color: #7a1c24; border-color: #b22222; }"));
    PanelExit->hide();
    connect(ButtonExit, &QPushButton::clicked, this, [this] { ButtonExitClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });

    PanelHomeExit = new TRectangle(this, "PanelHomeExit");
    // Alpha F0 is 240 of 255, about 94 percent opaque, unlike the fully opaque exit question.
    PanelHomeExit->SetFill(QColor::fromRgba(0xF0121617));
    PanelHomeExit->SetRadius(8);
    PanelHomeExit->resize(300, 60);
    labelHomeExit = new QLabel(QStringLiteral("Press HOME button to exit"), PanelHomeExit);
    labelHomeExit->setObjectName(QStringLiteral("labelHomeExit"));
    labelHomeExit->setAlignment(Qt::AlignCenter);
    labelHomeExit->setStyleSheet(QStringLiteral("color: #f0f8ff; background: transparent;"));
    labelHomeExit->setGeometry(0, 0, 300, 60);
    PanelHomeExit->hide();
}

void TFormMain::BuildTimers() {
    // One factory per timer: name, interval in ms, single-shot flag, whether it starts at once,
    // and the member slot to call.
    auto make = [this](const char* name, int ms, bool single, bool on,
                       void (TFormMain::*handler)()) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(name));
        timer->setInterval(ms);
        timer->setSingleShot(single);
        connect(timer, &QTimer::timeout, this, handler);
        if (on) timer->start();
        return timer;
    };
    // Timer1 (75 ms), TimerLed (150 ms) and TimerCtrls (100 ms) run from construction on. The
    // other three start later: TimerInit from FormShow, TimerVersion from check_Upgrade, and
    // TimerHomeExit from code outside this file.
    Timer1 = make("Timer1", 75, false, true, &TFormMain::Timer1Timer);
    TimerLed = make("TimerLed", 150, false, true, &TFormMain::TimerLedTimer);
    TimerCtrls = make("TimerCtrls", 100, false, true, &TFormMain::TimerCtrlsTimer);
    TimerInit = make("TimerInit", 1000, false, false, &TFormMain::TimerInitTimer);
    TimerHomeExit = make("TimerHomeExit", 2000, false, false, &TFormMain::TimerHomeExitTimer);
    // Polls the shared fetch every 20 ms, up to 50 times a second, until its reply is ready.
    TimerVersion = make("TimerVersion", 20, false, false, &TFormMain::TimerVersionTimer);
}

// ----- Life cycle ------------------------------------------------------------------

namespace {
// Returns the seconds since t and moves t to now, so successive calls measure back-to-back stages.
// For example, calls at 0.0 s, 0.4 s and 1.1 s return 0.4 and then 0.7.
double SecondsSince(std::chrono::steady_clock::time_point& t) {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
}
} // namespace

void TFormMain::FormCreate() {
    auto t = std::chrono::steady_clock::now();
    ChooseLanguage();
    // Measured separately because INIZIALIZE_ALL overwrites Creation.settings. It is added back
    // afterwards: 0.2 s of language plus 0.5 s of settings reads 0.7 s.
    const double language = SecondsSince(t);
    INIZIALIZE_ALL();
    Creation.settings += language;
    // t is reset here so that the version time excludes INIZIALIZE_ALL.
    t = std::chrono::steady_clock::now();
    check_Upgrade();
    Creation.version = SecondsSince(t);
}

void TFormMain::INIZIALIZE_ALL() {
    auto t = std::chrono::steady_clock::now();
    InitDataFolder();
    // From here on a close asks for confirmation.
    ConfirmExit = true;
    ClearStyleDefs();
    LoadStyleDefs();
    // All four user banks are emptied before any is loaded.
    for (int bank = 0; bank < 4; ++bank)
        ClearUserBank(bank);
    for (int bank = 0; bank < 4; ++bank)
        LoadUserBank(bank);
    LoadOptions();
    // Settings covers the data folder, style definitions, user banks and options. The later fields
    // cover the audio start, then the program-data check with the first style.
    Creation.settings = SecondsSince(t);
    Log(u"Before initialize bass");
    InitBass();
    Log(u"After initialize bass");
    Creation.audio = SecondsSince(t);
    // A broken install would otherwise only show as a silent START.
    if (const std::u16string missing = MissingProgramData(AppFilePath(u""), SoundFont.load() != 0);
        !missing.empty())
        ShowMessage(missing);
    // The current bank and place are set before selecting, and the first style comes from bank 1
    // at place 0.
    CurBank = 1;
    CurLoc = 0;
    SelectStyle(1, 0);
    Creation.style = SecondsSince(t);
    Log(u" point 1");
}

// Reads the build number from the five characters at index 75 to 79. A reply under 76 characters
// fails. A shorter reply yields a shorter field: 78 characters give three. Worked cases: "  123"
// gives 123, "-0042" gives -42, " 12a" fails, "12 " fails, and an all-blank field fails for lack
// of digits.
bool TFormMain::ParseVersionReply(const std::u16string& reply, std::int32_t& build) {
    if (reply.size() < 76) return false;
    const std::u16string field = reply.substr(75, 5);
    // Decimal digits, optionally after blanks and a sign; anything else
    // (a trailing blank, a letter, nothing) is no number.
    std::size_t i = 0;
    while (i < field.size() && field[i] == u' ')
        ++i;
    std::string digits;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-'))
        digits += static_cast<char>(field[i++]);
    const std::size_t firstDigit = i;
    for (; i < field.size(); ++i) {
        if (field[i] < u'0' || field[i] > u'9') return false;
        digits += static_cast<char>(field[i]);
    }
    if (i == firstDigit) return false;
    // from_chars rejects a leading '+', so it is skipped. A '-' stays for from_chars to read.
    const char* begin = digits.data() + (digits[0] == '+' ? 1 : 0);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(begin, digits.data() + digits.size(), value);
    // Any parse error, range included, or unread characters make the reply no number. build is
    // written only on success.
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    build = value;
    return true;
}

// Static, so the loading window can start the fetch before any main window exists.
void TFormMain::StartVersionFetch() {
    VersionFetch().Start(VersionPageUrl());
}

void TFormMain::check_Upgrade() {
    // Set before the fetch is looked at, so the destructor knows a check is still open.
    VersionCheckPending = true;
    StartVersionFetch(); // unless the loading window started it
    // A reply that came during the loading window is handled at once; otherwise the 20 ms poll
    // takes over.
    if (VersionFetch().Ready())
        FinishUpgradeCheck();
    else
        TimerVersion->start();
}

void TFormMain::TimerVersionTimer() {
    if (!VersionFetch().Ready()) return;
    TimerVersion->stop();
    FinishUpgradeCheck();
}

void TFormMain::FinishUpgradeCheck() {
    // Take empties the fetch, and the pending flag is cleared before the modal question.
    const std::u16string reply = VersionFetch().Take();
    VersionCheckPending = false;
    // Every failure in here only ends the check: start-up goes on.
    try {
        std::int32_t build = 0;
        // An upgrade is offered only for a parsed build higher than BuildNumber. Yes opens the
        // download page and closes with ConfirmExit cleared, so the close takes the quitting
        // branch and sets TerminationRequested, unless the settings panel is open.
        if (ParseVersionReply(reply, build) && build > BuildNumber &&
            Dialogs::AskYesNo(QStringLiteral(
                "An upgrade is available for Bellwick, Download it?")) == Dialogs::Answer::Yes) {
            OpenLink(DownloadPageUrl());
            ConfirmExit = false;
            close();
        }
    } catch (...) {
        Log(u"version check failed");
    }
    // A notices check that fell due meanwhile runs now, unless the program ends.
    if (noticesWaiting_ && !TerminationRequested) {
        noticesWaiting_ = false;
        TimerNotifiesTimer();
    }
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows the window system sends on its own, such as a restore, are spontaneous and skip
    // FormShow. Only shows made by the program run it.
    if (!event->spontaneous()) FormShow();
}

void TFormMain::FormShow() {
    Log(u"Form show start");
    KEY_SKIP = false;
    setFocus(Qt::OtherFocusReason); // the key bindings listen on the window itself
    ArrangeDisplayOs();
    // Each run of FormShow arms the one-second TimerInit again; TimerInitTimer stops it on its
    // first tick, so it fires once per showing.
    TimerInit->start();
    Log(u"Form show finish");
}

void TFormMain::ArrangeDisplayOs() {
    // The version text goes into both the window title and the caption label. The caption's EXIT
    // button is then hidden.
    const QString version = Q(GetVersion());
    setWindowTitle(QStringLiteral("Bellwick  v.") + version);
    labelwindowscaption1->setText(QStringLiteral("BELLWICK  v.") + version);
    labelwindowscaption1->setVisible(true);
    ButtonExitApp->hide();
}

void TFormMain::TimerInitTimer() {
    TimerInit->stop();
    FillKitNames();
    AssignLanguages();
    // The stored volume and gain are read from their atomics and passed to the playback engine
    // unsigned.
    Set_MidiVol(static_cast<std::uint32_t>(Volume.load()));
    Set_Gain(static_cast<std::uint32_t>(Gain.load()));
    Log(u"init midivol ok");
    // TimerNotifies may still be null, so it is checked. The flag set after it keeps later
    // showings from restarting notices.
    if (!NoticesStarted && TimerNotifies) TimerNotifies->start();
    Log(u"timerinit ok");
    NoticesStarted = true;
}

void TFormMain::AssignLanguages() {
    // The panels' controls exist once their modules have built them.
    auto set = [](auto* control, const std::u16string& text) {
        if (control) control->setText(Q(text));
    };
    set(ButtonApply, MsgApplyOptions);
    set(LabelBPMevery, MsgBpmEvery);
    set(LabelBars, MsgBars);
    set(LabelOk, MsgNoticeOk);
    set(LabelDontShowAgain, MsgNoticeDontShow);
    set(LabelLater, MsgNoticeLater);
    set(labelHomeExit, MsgPressHomeToExit);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    bool canClose = false;
    // The window closes only if FormCloseQuery allows it, and only then is the audio released.
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

// Three outcomes, in order. An open settings panel is hidden, and the close is refused. With
// ConfirmExit set, the exit question is shown, and the close is refused; an open extra-file panel
// is first resized with true. Otherwise the close is allowed, and the program ends.
void TFormMain::FormCloseQuery(bool& CanClose) {
    if (PanelOptions && PanelOptions->isVisible()) {
        PanelOptions->hide();
        setFocus();
        CanClose = false;
        return;
    }
    if (ConfirmExit) {
        CanClose = false;
        if (PanelExtraFile && PanelExtraFile->isVisible()) resizePanelExtra(true);
        PanelExit->show();
        PanelExit->raise();
        return;
    }
    CanClose = true;
    // The loading window is the application's main form: only the
    // termination request ends the program.
    TerminationRequested = true;
    // quit() ends the event loop, whatever windows are still open.
    QCoreApplication::quit();
}

// Runs from closeEvent and again from the destructor; AudioReleased makes the second call return
// at once. Output is stopped before the library is freed.
void TFormMain::FormClose() {
    if (AudioReleased)
        return; // a second close (the termination closing every window) finds nothing to free
    Log(u"form close");
    BASS_Stop();
    Log(u"bassStop");
    BASS_Free();
    Log(u"bassFree");
    AudioReleased = true;
}

// With ConfirmExit cleared, close() reaches the quitting branch, unless the settings panel is
// open, in which case that panel is hidden instead.
void TFormMain::ButtonExitClick() {
    ConfirmExit = false;
    close();
}

void TFormMain::ButtonCancelClick() {
    PanelExit->hide();
}

// While the settings panel is open, this button closes that panel and re-arms ConfirmExit, so a
// later close asks again. Otherwise it shows the exit question on top.
void TFormMain::ButtonExitAppClick() {
    if (PanelOptions && PanelOptions->isVisible()) {
        ConfirmExit = true;
        PanelOptions->hide();
        setFocus();
    } else {
        PanelExit->show();
        PanelExit->raise();
    }
}

// Stops itself, so the hint panel is hidden once, two seconds after the timer was started.
void TFormMain::TimerHomeExitTimer() {
    TimerHomeExit->stop();
    PanelHomeExit->hide();
}

// Any thread: the style selection may run on the heard-position thread at a
// pattern end; the label is then set on the interface thread.
void TFormMain::SetStyleNameLabel(const std::u16string& name) {
    // From another thread, the text is set later on the window's own thread. The lambda holds its
    // own copy of name, since the caller's string may be gone by then.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, name] { LabelStyleName->setText(Q(name)); }, Qt::QueuedConnection);
        return;
    }
    LabelStyleName->setText(Q(name));
}

// Maps a bank tag to its button: 0 to 11 and 255 to 258. Any other tag, for example -1 or 12,
// gives nullptr.
TButton* TFormMain::ButtonBank(int tag) const {
    switch (tag) {
    case 0:
        return ButtonBank0;
    case 1:
        return ButtonBank1;
    case 2:
        return ButtonBank2;
    case 3:
        return ButtonBank3;
    case 4:
        return ButtonBank4;
    case 5:
        return ButtonBank5;
    case 6:
        return ButtonBank6;
    case 7:
        return ButtonBank7;
    case 8:
        return ButtonBank8;
    case 9:
        return ButtonBank9;
    case 10:
        return ButtonBank10;
    case 11:
        return ButtonBank11;
    case 255:
        return ButtonBank255;
    case 256:
        return ButtonBank256;
    case 257:
        return ButtonBank257;
    case 258:
        return ButtonBank258;
    default:
        return nullptr;
    }
}
