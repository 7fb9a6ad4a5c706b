/*
 * Builds the program's dark palette and its icon at several sizes, and PrepareApplication applies
 * both, together with the file-size signal setting, the desktop name and the Fusion style, before
 * any window exists.
 */
#include "ui/Startup.h"

#include "catalogue/SafeFile.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QSvgRenderer>

QPalette DarkPalette() {
    QPalette pal;
    const QColor window(0x1d, 0x23, 0x26);
    const QColor base(0x12, 0x16, 0x17);
    const QColor text(0xe8, 0xee, 0xf0);
    const QColor dim(0x6b, 0x77, 0x7c);
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::AlternateBase, window);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, QColor(0x2e, 0x37, 0x3b));
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::Highlight, QColor(0x2a, 0x46, 0x51));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, base);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, dim);
    // Disabled text in all three text roles takes the dim colour, so disabled controls read as
    // greyed out.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, dim);
    return pal;
}

QIcon AppIcon() {
    // The icon's resource lives in this static library: without a reference
    // the linker would leave it out of the program.
    Q_INIT_RESOURCE(appicon);
    QSvgRenderer svg(QStringLiteral(":/bellwick.svg"));
    QIcon icon;
    // An SVG that fails to load gives an empty icon rather than blank pixmaps.
    if (!svg.isValid()) return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        // Painting ends before the pixmap goes to the icon, so the rendering is complete when it
        // is added.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void PrepareApplication(QApplication& app) {
    IgnoreFileSizeSignal();
    QApplication::setWindowIcon(AppIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral(BELLWICK_APP_ID));
    // The palette is applied after the style, because switching styles can reset the application
    // palette.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(DarkPalette());
}
