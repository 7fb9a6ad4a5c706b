#include "ui/Loadscreen.h"

#include "player/midiengine.h"
#include "ui/BigDisplay.h"
#include "ui/DrumEditDisplay.h"
#include "ui/MainW.h"
#include "ui/UnitInfo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

TFormLoad* FormLoad = nullptr;

TFormLoad::TFormLoad(QWidget* parent) : QWidget(parent) {
    FormLoad = this;
    setObjectName(QStringLiteral("FormLoad"));
    setWindowTitle(QStringLiteral("Loading Bellwick"));
    setFixedSize(720, 477);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // The picture reaches 100 pixels past the right edge.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 820, 477);
    Image1->setPixmap(LaunchPicture(Image1->size()));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(3000);
    // A coarse timer may fire up to 150 ms off: the loading window shows
    // for its 3 s, no more, no less.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TFormLoad::Timer1Timer);
    Timer1->start();
    // The sound card's libraries, the sound font and the first style's kits
    // are made ready, and the version page is on its way, while the loading
    // window shows. The card's preparation changes the environment: before
    // the fetch's thread starts, which reads it.
    PrepareStart();
    TFormMain::StartVersionFetch();
    FormCreate();
}

void TFormLoad::FormCreate() {}

void TFormLoad::Timer1Timer() {
    Timer1->stop();
    // Each window exactly once, in this order; the main window's creation
    // runs the whole first start-up stage, version check included.
    new TFormMain; // sets FormMain before its creation handler runs
    formDisplay = new TformDisplay;
    FormEditDrum = new TFormEditDrum;
    FormInfo = new TFormInfo;
    if (MakeFileBrowser) FormBrowser = MakeFileBrowser();
    FormMain->show();
    hide();
}

QPixmap TFormLoad::LaunchPicture(QSize size) {
    QPixmap picture(size);
    picture.fill(Qt::black);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the left 720 pixels are seen; the composition is centred there.
    const qreal cx = 360;
    QRadialGradient glow(QPointF(cx, 190), 330);
    glow.setColorAt(0, QColor(0x1f, 0x3a, 0x44));
    glow.setColorAt(1, Qt::black);
    p.fillRect(picture.rect(), glow);

    // A drum seen from the side, with two sticks.
    const QRectF shell(cx - 110, 120, 220, 110);
    QLinearGradient shellFill(shell.topLeft(), shell.topRight());
    shellFill.setColorAt(0, QColor(0x7a, 0x1c, 0x24));
    shellFill.setColorAt(0.5, QColor(0xdc, 0x14, 0x3c));
    shellFill.setColorAt(1, QColor(0x7a, 0x1c, 0x24));
    p.setPen(Qt::NoPen);
    p.setBrush(shellFill);
    p.drawRect(QRectF(shell.left(), shell.top() + 20, shell.width(), shell.height() - 40));
    p.drawEllipse(QRectF(shell.left(), shell.bottom() - 40, shell.width(), 40));
    p.setBrush(QColor(0xe8, 0xee, 0xf0));
    p.drawEllipse(QRectF(shell.left(), shell.top(), shell.width(), 40));
    p.setPen(QPen(QColor(0xc0, 0xc8, 0xcc), 3));
    for (int i = 1; i < 6; ++i) {
        const qreal x = shell.left() + i * shell.width() / 6;
        p.drawLine(QPointF(x, shell.top() + 24),
                   QPointF(x + (i % 2 ? 18 : -18), shell.bottom() - 8));
    }
    p.setPen(QPen(QColor(0xf0, 0xe6, 0x8c), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx - 150, 70), QPointF(cx - 30, 132));
    p.drawLine(QPointF(cx + 150, 70), QPointF(cx + 30, 132));

    // Twelve beat lights, the first one orange.
    for (int i = 0; i < 12; ++i) {
        const QRectF light(cx - 12 * 17 + i * 34 + 4, 268, 26, 22);
        QRadialGradient fill(light.center(), 16);
        fill.setColorAt(0, i == 0 ? QColor(0xff, 0xab, 0x43) : QColor(0xad, 0xf6, 0xc4));
        fill.setColorAt(1, i == 0 ? QColor(0xff, 0x72, 0x00) : QColor(0x30, 0xa2, 0x53));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.setOpacity(i < 4 ? 1.0 : 0.3);
        p.drawRoundedRect(light, 3, 3);
    }
    p.setOpacity(1.0);

    QFont title(QStringLiteral("Sans"));
    title.setPixelSize(64);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    p.setFont(title);
    p.setPen(QColor(0xf0, 0xf8, 0xff));
    p.drawText(QRectF(0, 310, 720, 80), Qt::AlignCenter, QStringLiteral("BELLWICK"));
    QFont sub(QStringLiteral("Sans"));
    sub.setPixelSize(20);
    p.setFont(sub);
    p.setPen(QColor(0xad, 0xd8, 0xe6));
    p.drawText(QRectF(0, 388, 720, 30), Qt::AlignCenter,
               QStringLiteral("drum machine and metronome"));
    return picture;
}
