#include "ui/Loadscreen.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bellwick"));
    // The loading window is created first and stays the main form; the
    // other windows follow from its timer.
    TFormLoad load;
    load.show();
    return QApplication::exec();
}
