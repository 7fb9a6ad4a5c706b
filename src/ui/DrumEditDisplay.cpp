/*
 * Builds the drum edit window: eight tagged panels in a four-by-two grid (seven drum groups and a
 * hold toggle), plus a click panel and an exit panel. Pressing a group or hold panel flips one of
 * the shared atomic flags GroupMute and KeepMutes, and the click panel flips ClickOn. A
 * translucent mark over each panel shows its flag. A 400 ms timer re-reads all the flags into the
 * marks and blinks the exit label, so changes made elsewhere show up too. Showing the window sets
 * EditMode to drumparts, which gates the panel presses; other keys go to the main window, and
 * releasing Escape hides the window.
 */
#include "ui/DrumEditDisplay.h"

#include "state/PlayState.h"
#include "ui/MainW.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

TFormEditDrum* FormEditDrum = nullptr;

namespace {

constexpr int EscapeKey = 27;
// Tag of the eighth panel, the hold toggle; tags 0..6 index GroupMute and Rectangles for the drum
// groups.
constexpr int HoldTag = 7;

struct GroupPanelText {
    const char* title;
    const char* info;
};

// Indexed by panel tag; entry 7 belongs to the hold panel.
constexpr std::array<GroupPanelText, 8> GroupPanelTexts{{
    {"BD", "Bass drums parts"},
    {"SN", "Snares parts"},
    {"TOM", "Toms part"},
    {"HAT", "Hi hats and pedals parts"},
    {"CRH", "Crashes, splashes and cymbals parts"},
    {"PCS", "Percussions parts"},
    {"OTH", "Others drum parts"},
    {"HOLD", "Hold parts ON/OFF when change style"},
}};

// Makes a rounded, hidden mark that fills the panel, with hit testing turned off; it becomes
// visible only when its flag is set.
TRectangle* MarkOver(QWidget* panel, const char* colour, double opacity, const char* name) {
    auto* mark = new TRectangle(panel, name);
    mark->SetFill(QColor(colour));
    mark->SetOpacity(opacity);
    mark->SetRadius(5);
    mark->SetHitTest(false);
    mark->SetAlignClient(true);
    mark->hide();
    return mark;
}

} // namespace

TFormEditDrum::TFormEditDrum(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("FormEditDrum");
    setWindowTitle("Drum edit");
    resize(800, 484);
    setStyleSheet(QString(R"(
        TFormEditDrum { background-color: %1; }
        TTagPanel { background-color: %2; border: 2px solid %3; border-radius: 5px; }
        QLabel { background: transparent; border: none; }
        QLabel#groupTitle { color: %4; font-size: 18px; font-weight: bold; }
        QLabel#groupInfo { color: %5; font-size: 14px; }
        QLabel#TitleDrumParts { color: %6; font-size: 18px; }
        QLabel#LabelExit, QLabel#LabelClick { color: %4; font-size: 18px; }
    )")
                      .arg(WinColours::Background, WinColours::PanelFill, WinColours::PanelBorder,
                           WinColours::LightBlue, WinColours::LightSalmon, WinColours::Khaki));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    for (int i = 0; i < 8; ++i) {
        auto* panel = new TTagPanel(i, this);
        panel->setObjectName(QString("Panel%1").arg(i + 1));
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(14, 8, 14, 8);
        auto* title = new QLabel(GroupPanelTexts[i].title, panel);
        title->setObjectName("groupTitle");
        auto* info = new QLabel(GroupPanelTexts[i].info, panel);
        info->setObjectName("groupInfo");
        info->setWordWrap(true);
        box->addWidget(title);
        box->addWidget(info);
        Panels[i] = panel;
        // The hold panel gets its own colour and opacity; the group marks are named Rectangle1..7
        // after tag plus one.
        Rectangles[i] = i == HoldTag
                            ? MarkOver(panel, "indianred", 0.75, "Rectangle8")
                            : MarkOver(panel, "lightslategray", 0.5,
                                       QString("Rectangle%1").arg(i + 1).toLatin1().constData());
        // Row i % 4, column i / 4: tags 0-3 fill the first column from top to bottom and 4-7 the
        // second, so tag 5 lands at row 1, column 1.
        grid->addWidget(panel, i % 4, i / 4);
        // The button is dropped, so any mouse button toggles.
        connect(panel, &TTagPanel::mouseDown, this,
                [this](TTagPanel* sender, Qt::MouseButton) { PanelMouseDown(sender); });
    }
    root->addLayout(grid, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    auto* title = new QLabel("Drum parts", this);
    title->setObjectName("TitleDrumParts");
    bottom->addWidget(title, 1);
    // Tag -1 is never read here; this panel's press goes to its own handler.
    PanelClick = new TTagPanel(-1, this);
    PanelClick->setObjectName("PanelClick");
    PanelClick->setMinimumSize(150, 48);
    auto* clickBox = new QHBoxLayout(PanelClick);
    auto* clickLabel = new QLabel("CLICK ", PanelClick);
    clickLabel->setObjectName("LabelClick");
    clickLabel->setAlignment(Qt::AlignCenter);
    clickBox->addWidget(clickLabel);
    RectangleCLICK = MarkOver(PanelClick, "lightpink", 0.3, "RectangleCLICK");
    bottom->addWidget(PanelClick);
    connect(PanelClick, &TTagPanel::mouseDown, this, [this] { PanelClickMouseDown(); });
    Panel9 = new TTagPanel(-1, this);
    Panel9->setObjectName("Panel9");
    Panel9->setMinimumSize(150, 48);
    auto* exitBox = new QHBoxLayout(Panel9);
    LabelExit = new QLabel("Exit >>>", Panel9);
    LabelExit->setObjectName("LabelExit");
    LabelExit->setAlignment(Qt::AlignCenter);
    // Keeps the label's space while the timer blinks it, so the panel does not reflow.
    KeepPlaceWhenHidden(LabelExit);
    exitBox->addWidget(LabelExit);
    bottom->addWidget(Panel9);
    connect(Panel9, &TTagPanel::mouseDown, this, [this] { Panel9MouseDown(); });
    root->addLayout(bottom);

    // One gray overlay, a child of the window, which GrayPanel moves over whatever widget it is
    // given.
    rectanglegray = new TRectangle(this, "rectanglegray");
    rectanglegray->SetFill(QColor("lightslategray"));
    rectanglegray->SetOpacity(0.25);
    rectanglegray->SetHitTest(false);
    rectanglegray->hide();

    // Runs from creation, shown or not, so flags changed elsewhere show up.
    Timer1 = new QTimer(this);
    // The interval sets both the blink half-period and how late a flag changed elsewhere can
    // appear.
    Timer1->setInterval(400);
    connect(Timer1, &QTimer::timeout, this, &TFormEditDrum::Timer1Timer);
    Timer1->start();
}

void TFormEditDrum::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous events come from the window system, such as minimise and restore; only the
    // program's own show() and hide() run FormShow and FormHide.
    if (!e->spontaneous()) FormShow();
}

void TFormEditDrum::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous()) FormHide();
}

void TFormEditDrum::FormShow() {
    EditMode = drumparts;
}

void TFormEditDrum::FormHide() {
    // Hands the focus back to the main window when that window is visible.
    if (FormMain && FormMain->isVisible()) FormMain->activateWindow();
}

void TFormEditDrum::keyPressEvent(QKeyEvent* e) {
    FormKeyDown(TFormMain::KeyCodeOf(e), TFormMain::KeyCharOf(e));
    e->accept();
}

void TFormEditDrum::keyReleaseEvent(QKeyEvent* e) {
    // Only the real release reaches FormKeyUp, not the repeats of a held key.
    if (e->isAutoRepeat()) return;
    FormKeyUp(TFormMain::KeyCodeOf(e));
    e->accept();
}

void TFormEditDrum::FormKeyDown(std::uint16_t key, char16_t keyChar) {
    // Escape is kept from the main window and acts on its release instead; every other key is
    // forwarded, so the main window's keys keep working here.
    if (key == EscapeKey) return;
    if (FormMain) FormMain->FormKeyDown(key, keyChar);
}

void TFormEditDrum::FormKeyUp(std::uint16_t key) {
    if (key == EscapeKey) hide();
}

void TFormEditDrum::Timer1Timer() {
    // Flips on each tick: 400 ms shown, 400 ms hidden. isVisibleTo(Panel9) reads the label's own
    // state, even while the window is hidden.
    LabelExit->setVisible(!LabelExit->isVisibleTo(Panel9));
    RectangleCLICK->setVisible(ClickOn.load(std::memory_order_relaxed));
    Rectangles[HoldTag]->setVisible(KeepMutes.load(std::memory_order_relaxed));
    // Groups 0..6 only; the hold mark was set just above.
    for (int g = 0; g < HoldTag; ++g)
        Rectangles[g]->setVisible(GroupMute[g].load(std::memory_order_relaxed));
}

void TFormEditDrum::PanelMouseDown(TTagPanel* sender) {
    // Presses do nothing unless EditMode is drumparts.
    if (EditMode != drumparts) return;
    const int t = sender->Tag;
    if (t >= 0 && t < HoldTag) {
        // Toggles the flag and shows the mark at once, without waiting for the tick; an unmuted
        // group 2 becomes muted and Rectangles[2] appears.
        const bool muted = !GroupMute[t].load(std::memory_order_relaxed);
        GroupMute[t].store(muted, std::memory_order_relaxed);
        Rectangles[t]->setVisible(muted);
    } else if (t == HoldTag) {
        const bool hold = !KeepMutes.load(std::memory_order_relaxed);
        KeepMutes.store(hold, std::memory_order_relaxed);
        Rectangles[HoldTag]->setVisible(hold);
    }
}

void TFormEditDrum::PanelClickMouseDown() {
    // No mark update here; RectangleCLICK follows ClickOn on the next tick, up to 400 ms later.
    ClickOn.store(!ClickOn.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void TFormEditDrum::Panel9MouseDown() {
    // A program-made hide, so hideEvent runs FormHide and the main window is activated again.
    hide();
}

void TFormEditDrum::GrayPanel(QWidget* sender, bool grayed) {
    // A null sender and grayed false both just hide the overlay.
    if (grayed && sender) {
        // geometry() is relative to the sender's parent, so the overlay covers the sender exactly
        // when that parent is this window; raise() puts it above its siblings.
        rectanglegray->setGeometry(sender->geometry());
        rectanglegray->raise();
        rectanglegray->show();
    } else {
        rectanglegray->hide();
    }
}
