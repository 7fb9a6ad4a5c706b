#include "ui/UnitInfo.h"

#include "catalogue/FileHelpers.h"
#include "catalogue/Options.h"
#include "catalogue/Utf.h"
#include "files/RegularFile.h"
#include "player/ProgramData.h"
#include "ui/MainW.h"

#include <QFile>
#include <QFontDatabase>
#include <QShowEvent>
#include <QVBoxLayout>

#include <unistd.h>

TFormInfo* FormInfo = nullptr;

TFormInfo::TFormInfo(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("FormInfo");
    setWindowTitle("Bellwick Informations");
    resize(640, 480);
    setStyleSheet(R"(
        TFormInfo { background-color: #14191b; }
        QLabel#LabelTitle { color: #add8e6; font-size: 14px; font-weight: bold; padding: 6px; }
        QPlainTextEdit { background-color: #1d2326; color: #e6e6e6; border: 1px solid #2a4651; }
        QPushButton { background-color: #263236; color: #f0e68c; border: 1px solid #2a4651;
                      border-radius: 4px; padding: 8px; font-size: 14px; }
        QPushButton:hover { background-color: #2e3d42; }
    )");
    auto* root = new QVBoxLayout(this);
    LabelTitle = new QLabel(this);
    LabelTitle->setObjectName("LabelTitle");
    LabelTitle->setAlignment(Qt::AlignCenter);
    LabelTitle->setTextFormat(Qt::PlainText);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The quick reference is laid out in columns: they line up only in a
    // fixed-pitch font.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(13);
    Memo1->setFont(fixed);
    ButtonClose = new QPushButton(">>>Close Info Window", this);
    ButtonClose->setObjectName("ButtonClose");
    root->addWidget(LabelTitle);
    root->addWidget(Memo1, 1);
    root->addWidget(ButtonClose);
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    QuickReferencePath = QString::fromStdString(ToUtf8(AppFilePath(QuickReferenceName)));
}

void TFormInfo::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!e->spontaneous()) FormShow();
}

void TFormInfo::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous() && FormMain && FormMain->isVisible()) FormMain->activateWindow();
}

void TFormInfo::FormShow() {
    // A plain-text label: the one "&" of the product's name is shown as is.
    LabelTitle->setText(QString("Larkspan Bellwick & Score v") +
                        QString::fromStdString(ToUtf8(GetVersion())));
    // Read afresh every time; a missing or unreadable file (also a pipe or
    // anything else that is not a regular file) leaves the text shown before.
    const int fd = OpenRegularFile(QuickReferencePath.toStdString());
    if (fd < 0) return;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return;
    Memo1->setPlainText(QString::fromUtf8(bytes));
}

void TFormInfo::ButtonCloseClick() {
    hide();
}
