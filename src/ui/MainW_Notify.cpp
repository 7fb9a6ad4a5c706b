// The notice panel: one notice from the maker per run, with accept, remind
// later and do-not-show-again. While it is open the middle of the window is
// faint and ignores the mouse.
#include "ui/MainW.h"

#include "catalogue/Logging.h"
#include "catalogue/Notices.h"
#include "catalogue/Options.h"
#include "catalogue/fOpen.h"

namespace {

constexpr int PanelWidth = 320;
constexpr int PanelHeight = 236;
// The do-not-show-again choice sits below the box, over the dimmed middle.
constexpr QPoint DontShowOffset{190, 279};

TLabel* NoticeLabel(const QString& text, const char* name, QWidget* parent, const QRect& geometry,
                    const char* colour, int fontSize, Qt::Alignment align) {
    auto* label = new TLabel(text, parent, name);
    // The title and text come from the network: shown as they are, never
    // as markup (no formatting, no pictures loaded from this computer).
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    label->setAlignment(align);
    label->setWordWrap(true);
    label->setStyleSheet(
        QString("color: %1; font-size: %2px; background: transparent;").arg(colour).arg(fontSize));
    return label;
}

// Keeps the panel centred and the label below it in place.
class CentreInParent : public QObject {
public:
    CentreInParent(QWidget* panel, QWidget* below) : QObject(panel), panel_(panel), below_(below) {
        panel->parentWidget()->installEventFilter(this);
        Place();
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) Place();
        return false;
    }
    void Place() {
        const QRect area = panel_->parentWidget()->rect();
        panel_->move((area.width() - PanelWidth) / 2, (area.height() - PanelHeight) / 2);
        below_->move(panel_->pos() + DontShowOffset);
    }

private:
    QWidget* panel_;
    QWidget* below_;
};

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// The notices service asks the window to open the panel through this.
class PanelOpener : public QObject, public NoticePanel {
public:
    explicit PanelOpener(TFormMain* window) : QObject(window), window_(window) {
        SetNoticePanel(this);
    }
    ~PanelOpener() override { SetNoticePanel(nullptr); }
    void Open_Panel_notify() override { window_->Open_Panel_notify(); }

private:
    TFormMain* window_;
};

} // namespace

void TFormMain::SetupNotify() {
    auto* panel = new QWidget(this);
    panel->setObjectName("PanelNotify");
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(
        "QWidget#PanelNotify { background-color: #121617; border: 2px solid #2a4651;"
        " border-radius: 6px; }");
    panel->resize(PanelWidth, PanelHeight);
    PanelNotify = panel;

    const auto centre = Qt::AlignHCenter | Qt::AlignVCenter;
    LabelTitle = NoticeLabel("A new Message from Larkspan", "LabelTitle", panel, {10, 10, 303, 43},
                             "sandybrown", 13, Qt::AlignHCenter | Qt::AlignTop);
    LabelMsg = NoticeLabel("Message body", "LabelMsg", panel, {7, 62, 306, 123}, "honeydew", 13,
                           Qt::AlignLeft | Qt::AlignTop);
    LabelOk =
        NoticeLabel(">>OK / ACCEPT", "LabelOk", panel, {4, 186, 156, 46}, "orange", 13, centre);
    LabelLater = NoticeLabel("Remind me later...", "LabelLater", panel, {161, 185, 155, 46},
                             "orange", 13, centre);
    LabelDontShowAgain = NoticeLabel("Don't show again", "LabelDontShowAgain", this,
                                     {0, 0, 166, 52}, "orange", 16, centre);
    for (TLabel* choice : {LabelMsg, LabelOk, LabelLater, LabelDontShowAgain})
        choice->setCursor(Qt::PointingHandCursor);
    new CentreInParent(panel, LabelDontShowAgain);

    connect(LabelOk, &TLabel::clicked, this, [this] { LabelOkClick(); });
    connect(LabelMsg, &TLabel::clicked, this, [this] { LabelOkClick(); });
    connect(LabelLater, &TLabel::clicked, this, [this] { LabelLaterClick(); });
    connect(LabelDontShowAgain, &TLabel::clicked, this, [this] { LabelDontShowAgainClick(); });

    new PanelOpener(this);

    TimerNotifies = new QTimer(this);
    TimerNotifies->setSingleShot(true);
    TimerNotifies->setInterval(1500);
    connect(TimerNotifies, &QTimer::timeout, this, [this] { TimerNotifiesTimer(); });
    TimerNoticesReply = new QTimer(this);
    TimerNoticesReply->setInterval(20);
    connect(TimerNoticesReply, &QTimer::timeout, this, [this] { TimerNoticesReplyTimer(); });

    panel->hide();
    LabelDontShowAgain->hide();
}

void TFormMain::TimerNotifiesTimer() {
    TimerNotifies->stop();
    // The version's question comes first: the notices wait for its reply.
    if (VersionCheckPending) {
        noticesWaiting_ = true;
        return;
    }
    if (FirstRun || NoticesFetched || noticesFetch_.Pending()) return;
    Log(u"notify getting data");
    noticesFetch_.Start(NoticesPageUrl());
    TimerNoticesReply->start();
}

void TFormMain::TimerNoticesReplyTimer() {
    if (!noticesFetch_.Ready()) return;
    TimerNoticesReply->stop();
    TakeNotices(NoticeCode, noticesFetch_.Take());
    ShowNewNotice();
}

void TFormMain::Open_Panel_notify() {
    LabelDontShowAgain->show();
    LabelDontShowAgain->raise();
    PanelNotify->show();
    PanelNotify->raise();
    SetWidgetOpacity(LayoutMiddle, 0.1);
    LayoutMiddle->setEnabled(false);
    LabelMsg->setText(Q(Notice.text));
    LabelTitle->setText(Q(Notice.title));
    Log(u"open panel ok");
}

void TFormMain::Close_Panel_Notify(bool bSave) {
    SetWidgetOpacity(LayoutMiddle, 1.0);
    LayoutMiddle->setEnabled(true);
    PanelNotify->hide();
    // The choice below the box belongs to the box.
    LabelDontShowAgain->hide();
    if (bSave && Notice.code != 0) {
        LastNotice.store(static_cast<std::int32_t>(Notice.code));
        SaveOptions();
    }
}

void TFormMain::LabelOkClick() {
    if (Notice.link.size() > 5 && OpenLink) OpenLink(Notice.link);
    Close_Panel_Notify(true);
}

void TFormMain::LabelLaterClick() {
    Close_Panel_Notify(false);
}

void TFormMain::LabelDontShowAgainClick() {
    Close_Panel_Notify(true);
}
