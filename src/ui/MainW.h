// The main window: transport and part buttons, tempo controls, the status
// display with its beat lights, the bank grid, and the floating panels
// (exit confirmation, options, notices, attached file). It never talks to
// the audio threads directly: it sets request flags in the shared playback
// state and polls that state with its timers.
#pragma once

#include "catalogue/BackgroundGet.h"
#include "player/SelectStyle.h"
#include "ui/MainW_Controls.h"

#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum T_VIEW : std::uint8_t { Landscape, Portrait, LongPortrait };

// Start-up state shared with the other windows (interface thread only).
extern bool ConfirmExit;    // a close request asks for confirmation first
extern bool NoticesStarted; // the notices timer has been started in this run

class QCheckBox;
class QComboBox;
class QSlider;

class TFormMain;
extern TFormMain* FormMain;
// The file browser window that picks the file attached to a user entry, or
// nullptr in a program built without it.
extern QWidget* FormBrowser;

// Key codes the bindings use, as the desktop reports them.
constexpr std::uint16_t vkReturn = 13;
constexpr std::uint16_t vkEscape = 27;
constexpr std::uint16_t vkPrior = 33; // Page Up
constexpr std::uint16_t vkNext = 34;  // Page Down

class TFormMain : public QWidget, public StyleSelectionView {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // The millisecond tick counter behind tap tempo (wrapping, 32 bits);
    // tests replace it to step time by hand.
    std::function<std::uint32_t()> TickCount;
    // Hands the download page to the desktop; tests record it instead.
    std::function<void(const std::u16string&)> OpenLink;

    // ----- Start-up and shutdown ---------------------------------------------
    void FormCreate();
    void INIZIALIZE_ALL();
    void check_Upgrade();
    // The version page is fetched on a thread of its own from the start of
    // the program (the loading window starts it), so the window never waits
    // for the server: check_Upgrade acts on the reply at once when it is in,
    // else when it comes. The notices wait for it, so the version's question
    // still comes before any notice.
    static void StartVersionFetch();
    // Where the window's creation spent its time, in seconds (the start-up
    // benchmark prints them): texts, settings and catalogue; the audio
    // set-up; the first style; the version check on this thread.
    struct CreationTimes {
        double settings = 0, audio = 0, style = 0, version = 0;
    };
    CreationTimes Creation;
    bool VersionCheckPending = false;
    void TimerVersionTimer();
    void FormShow();
    void ArrangeDisplayOs();
    void TimerInitTimer();
    void AssignLanguages();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void ButtonExitClick();
    void ButtonCancelClick();
    void ButtonExitAppClick();
    void TimerHomeExitTimer();
    // Set when a close request was allowed and the program asked to end.
    bool TerminationRequested = false;
    // The audio library has been stopped and freed by FormClose.
    bool AudioReleased = false;
    // Reads the build number at characters 76..80 of a version page into
    // `build`; false when the reply carries none there.
    static bool ParseVersionReply(const std::u16string& reply, std::int32_t& build);

    // ----- Transport and part controls --------------------------------------
    void ButtonStartMouseDown();
    void ButtonIntroMouseDown();
    void ButtonVar1MouseDown();
    void ButtonVar2MouseDown();
    void ButtonFill1MouseDown();
    void ButtonFill2MouseDown();
    void ButtonEndMouseDown();
    void ButtonPercMouseDown();
    void DrawFixedLed();
    // Any thread: the style selection calls it after loading a style.
    void MetronomeConfig(bool isMetro) override;
    // Any thread: the style selection names the current style.
    void SetStyleNameLabel(const std::u16string& name) override;

    // ----- Tempo controls -----------------------------------------------------
    void Button3MouseDown();
    void Button3MouseUp();
    void Button5MouseDown();
    void Button5MouseUp();
    void ButtonTapMouseDown(Qt::MouseButton Button);
    void ButtonTapGesture(int GestureId);
    void ButtonTlockClick();
    void ButtonAccClick();
    void ButtonRitClick();
    void ButtonFadeClick();
    // false when Text is not an integer (AccelBars and Text then unchanged).
    bool EditAccBarsValidate(QString& Text);
    static constexpr int igiLongTap = 264;

    bool TempoUpHeld = false;
    bool TempoDownHeld = false;
    std::uint32_t TapCount = 0;
    std::array<std::uint32_t, 256> TapTimes{};

    // ----- Keyboard -------------------------------------------------------------
    void FormKeyDown(std::uint16_t Key, char16_t KeyChar);
    void FormKeyUp(std::uint16_t Key, char16_t KeyChar);
    // For the secondary windows, which hand their key-downs on.
    void ForwardKeyDown(const QKeyEvent* event);
    static std::uint16_t KeyCodeOf(const QKeyEvent* event);
    // The typed character of a key event, or 0 when it types none (or several).
    static char16_t KeyCharOf(const QKeyEvent* event);
    bool KEY_SKIP = false;

    // ----- Status display and beat lights ---------------------------------------
    void Timer1Timer();
    void TimerLedTimer();
    void TimerCtrlsTimer();
    void EnableCircles(std::int32_t Cnum);
    void LightCircles(std::int32_t Cnum, float opacity);
    void Draw_DrumPartInfo();
    // Circle n (1..12) or nullptr for any other number.
    TRectangle* Circle(int n) const;
    std::int32_t CirclesEnabled = 1;

    // ----- Responsive layout ------------------------------------------------------
    void FormResize();
    void SetGraphics();
    void PlaceRectangleFamily(QWidget* Sender);
    T_VIEW ViewMode = Landscape;
    // The outer window height the row table reads; the title bar is added to
    // the client height where the platform has one.
    int OuterHeight() const;
    // The two button rows and the meter row for an outer window height.
    struct RowSizes {
        int buttons;
        int meters;
    };
    static RowSizes RowSizesFor(int outerHeight);
    // Font sizes by the width of a bank cell and of the START button.
    static int BankFontSize(qreal cellWidth);
    static int RowFontSize(int buttonWidth);

    // ----- Controls -----------------------------------------------------------------
    // Caption row.
    QWidget* layoutcaptions = nullptr;
    TLabel* labelwindowscaption1 = nullptr;
    TButton* ButtonInfo = nullptr;
    TButton* ButtonOptions = nullptr;
    TButton* ButtonExitApp = nullptr;

    // Beat circles.
    QWidget* layoutPanelMeters = nullptr;
    std::array<TRectangle*, 12> Circles{};

    // Middle: display, bank grid, the two button rows.
    QWidget* LayoutMiddle = nullptr;
    TGridLayout* GridLayoutDisplay = nullptr;
    TRectangle* RectangleDisplay1 = nullptr;
    TRectangle* RectangleDisplay2 = nullptr;
    TLabel* LabelStatus = nullptr;
    TLabel* LabelPos = nullptr;
    TLabel* LabelInstrument = nullptr;
    TLabel* LabelStyleName = nullptr;
    TLabel* LabelInfo = nullptr;
    TLabel* labeltempoinfo = nullptr;
    TLabel* labelClick = nullptr;
    TLabel* LabelTitDPoff = nullptr;
    TLabel* LabelDpHold = nullptr;
    TLabel* LabelDpOff = nullptr;

    TGridLayout* GridLayoutFamily = nullptr;
    TButton* ButtonBank0 = nullptr;
    TButton* ButtonBank1 = nullptr;
    TButton* ButtonBank2 = nullptr;
    TButton* ButtonBank3 = nullptr;
    TButton* ButtonBank4 = nullptr;
    TButton* ButtonBank5 = nullptr;
    TButton* ButtonBank6 = nullptr;
    TButton* ButtonBank7 = nullptr;
    TButton* ButtonBank8 = nullptr;
    TButton* ButtonBank9 = nullptr;
    TButton* ButtonBank10 = nullptr;
    TButton* ButtonBank11 = nullptr;
    TButton* ButtonBank255 = nullptr;
    TButton* ButtonBank256 = nullptr;
    TButton* ButtonBank257 = nullptr;
    TButton* ButtonBank258 = nullptr;
    TButton* ButtonTap = nullptr;
    TButton* ButtonTlock = nullptr;
    TButton* ButtonEditDrum = nullptr;
    TButton* ButtonFile = nullptr;
    TRectangle* RectangleFamily = nullptr;
    // The bank button of a bank tag (0..11, 255..258), else nullptr. The tag
    // is also stored as the button's "tag" property.
    TButton* ButtonBank(int tag) const;

    QWidget* LayoutCupper = nullptr;
    TButton* ButtonFade = nullptr;
    TButton* ButtonRit = nullptr;
    TButton* ButtonAcc = nullptr;
    TButton* ButtonPerc = nullptr;
    TButton* Button5 = nullptr; // TEMPO -
    TButton* Button3 = nullptr; // TEMPO +

    QWidget* LayoutCBottom = nullptr;
    TButton* ButtonStart = nullptr;
    TButton* ButtonIntro = nullptr;
    TButton* ButtonVar1 = nullptr;
    TButton* ButtonFill1 = nullptr;
    TButton* ButtonFill2 = nullptr;
    TButton* ButtonEnd = nullptr;

    // Lights over the buttons.
    TRectangle* Rectangle1 = nullptr;
    TRectangle* Rectangle2 = nullptr;
    TRectangle* RectangleV1 = nullptr;
    TRectangle* RectangleV2 = nullptr;
    TRectangle* Rectangle3 = nullptr;
    TRectangle* Rectangle4 = nullptr;
    TRectangle* Rectangle5 = nullptr;
    TRectangle* RectanglePerc = nullptr;
    TRectangle* RectangleFade = nullptr;
    TRectangle* RectangleRit = nullptr;
    TRectangle* RectangleAcc = nullptr;
    TRectangle* RectangleTlook = nullptr;

    // Exit confirmation and the home-exit hint.
    TRectangle* PanelExit = nullptr;
    QLabel* LabelExit = nullptr;
    TButton* ButtonExit = nullptr;
    TButton* ButtonCancel = nullptr;
    TRectangle* PanelHomeExit = nullptr;
    QLabel* labelHomeExit = nullptr;

    QTimer* Timer1 = nullptr;       // 75 ms, beat lights
    QTimer* TimerLed = nullptr;     // 150 ms, beat lights off
    QTimer* TimerCtrls = nullptr;   // 100 ms, tempo steps and labels
    QTimer* TimerInit = nullptr;    // 1000 ms one-shot, second start-up stage
    QTimer* TimerVersion = nullptr; // 20 ms, while the version page is awaited
    QTimer* TimerHomeExit = nullptr;

    // --- Bank buttons, style window, options, notices, attached file: ---------------
    // --- MainW_Banks.cpp, MainW_Options.cpp, MainW_Notify.cpp, MainW_ExtraFile.cpp ---
    // Declared and defined by the windows' side. The window builds the bank
    // grid and caption-row buttons; the Setup* hooks below (called from the
    // constructor, before the creation handler) build the panels and connect the bank,
    // info, options, drum-parts and file buttons to their handlers. Controls
    // the main window only reads stay nullptr until their hook creates them.
    QWidget* PanelOptions = nullptr;
    QWidget* PanelNotify = nullptr;
    QWidget* PanelExtraFile = nullptr;
    QTimer* TimerNotifies = nullptr;
    bool ExtraSmall = true;

    // Bank buttons and the secondary windows (MainW_Banks.cpp).
    void SetupBanks();
    void ButtonBankMouseDown(QWidget* Sender, Qt::MouseButton Button);
    void ButtonBankClick(QWidget* Sender);
    void ButtonBankUserGesture(QWidget* Sender, int GestureId, bool& Handled);
    void LabelStyleNameClick();
    void ButtonAddUserClick();
    void ButtonEditDrumClick();
    void OpenEditClick();
    void ButtonInfoClick();
    void labelwindowscaption1Click();

    // Options panel (MainW_Options.cpp).
    void SetupOptions();
    void ButtonOptionsClick();
    void OpenOptions();
    void ButtonApplyClick();
    void ButtonCloseOptClick();
    void TrackVolChange();
    void TrackGainChange();
    void TrackBufferChange();
    void TrackEFXChange();
    void Set_MidiVol(std::uint32_t mvol);
    void Set_Gain(std::uint32_t mgain);
    void Read_Audio_Device_Info();
    void Button1Click();
    // The settling pause of a device change (200 ms); tests replace it.
    std::function<void(int ms)> DeviceSettleWait;
    QSlider* TrackVol = nullptr;
    QSlider* TrackGain = nullptr;
    QSlider* TrackBuffer = nullptr;
    QSlider* TrackEFX = nullptr;
    QLabel* LabelVol = nullptr;
    QLabel* LabelGain = nullptr;
    QLabel* LabelBuffMs = nullptr;
    QLabel* LabelEFXmode = nullptr;
    QLabel* LabelVib = nullptr;
    QComboBox* ComboVibration = nullptr;
    QComboBox* ComboAcc = nullptr;
    QLabel* LabelBPMevery = nullptr;
    QComboBox* ComboBars = nullptr;
    QLabel* LabelBars = nullptr;
    QLabel* LabelAudioDevice = nullptr;
    QComboBox* ComboAudio = nullptr;
    QCheckBox* CheckBoxSaveGallery = nullptr;
    TButton* ButtonApply = nullptr;
    TButton* ButtonCloseOpt = nullptr;

    // Notice panel (MainW_Notify.cpp).
    void SetupNotify();
    void Open_Panel_notify();
    void Close_Panel_Notify(bool bSave);
    void LabelOkClick();
    void LabelLaterClick();
    void LabelDontShowAgainClick();
    void TimerNotifiesTimer();
    // The notices list is fetched in the background, so that a slow or
    // unreachable server never holds up the window; the panel opens when
    // the reply is in (TimerNoticesReply, 20 ms, polls for it).
    void TimerNoticesReplyTimer();
    QTimer* TimerNoticesReply = nullptr;
    TLabel* LabelTitle = nullptr;
    TLabel* LabelMsg = nullptr;
    TLabel* LabelOk = nullptr;
    TLabel* LabelLater = nullptr;
    TLabel* LabelDontShowAgain = nullptr;

    // Attached-file panel (MainW_ExtraFile.cpp).
    enum class ExtraKind { None, Picture, Document };
    // The kind of an attached file by the ending of its upper-cased path.
    static ExtraKind ExtraFileKind(const std::u16string& path);
    // What the document view shows: text and HTML in a text view, PDF in a
    // PDF view, any other document a short notice. Scripts never run.
    class TWebBrowser : public QWidget {
    public:
        enum class View { Empty, Text, Pdf, Unsupported };
        explicit TWebBrowser(QWidget* parent);
        ~TWebBrowser() override;
        // A "file://" address opens that file; an empty one clears the view.
        void Navigate(const QString& url);
        QString Url() const { return url_; }
        View Shown() const { return shown_; }
        // An HTML page is laid out on a worker before it is shown; true
        // until then (the view is empty meanwhile).
        bool PagePending() const;

    private:
        // The page is not shown: the notice names it instead.
        void RefusePage();
        struct Views;
        std::unique_ptr<Views> views_;
        QString url_;
        View shown_ = View::Empty;
    };
    void SetupExtraFile();
    void resizePanelExtra(bool isSmall, const std::u16string& exFileName);
    void resizePanelExtra(bool isSmall);
    void closeExtraFile();
    void ImageFullSCrClick();
    void ImageCloseTextClick();
    void ImageExCtrlsClick();
    void PanelExtraFileClick();
    void TimerWebTimer();
    void ButtonFileClick();
    void ImageExtraFileResize();
    void WebBrowserExtraFileDidStartLoad();
    void WebBrowserExtraFileDidFinishLoad();
    void WebBrowserExtraFileDidFailLoadWithError();
    // Throws std::filesystem::filesystem_error when the copy fails.
    void CheckAndMoveINI(const std::u16string& oldFilePath, const std::u16string& newFilePath);
    QLabel* ImageExtraFile = nullptr;
    TWebBrowser* WebBrowser1 = nullptr;
    QLabel* ImageFullSCr = nullptr;
    QLabel* ImageExCtrls = nullptr;
    QLabel* ImageCloseText = nullptr;
    QTimer* TimerWeb = nullptr;
    // --- end of the windows' section ------------------------------------------------

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void FinishUpgradeCheck();
    bool noticesWaiting_ = false; // the notices timer fired before the version reply
    BackgroundGet noticesFetch_;
    void BuildControls();
    void BuildCaptionRow();
    void BuildMeterRow();
    void BuildDisplay();
    void BuildBankGrid();
    void BuildButtonRows();
    void BuildExitPanels();
    void BuildTimers();
    // Positions the rows from their current heights (most-top, top, client,
    // bottom, most-bottom) and the floating panels.
    void ArrangeRows();
    TRectangle* MakeLight(TButton* button, const char* name, const QColor& color);
    void StepTempo(int delta);
    bool StreamPlaying() const;
    bool StreamStopped() const;
    void ShowStoppedLights();
    void ShowLabels();
    int meterHeight_ = 24;
    int rowHeight_ = 56;
    int displayHeight_ = 52;
};
