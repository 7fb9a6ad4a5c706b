#include "browser/browser_IOS.h"
#include "ui/Loadscreen.h"
#include "ui/Startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bellwick"));
    PrepareApplication(app);
    // The loading window is created first and stays the main form; the
    // other windows follow from its timer.
    TFormLoad::MakeFileBrowser = [] { return new TFormBrowserIos; };
    TFormLoad load;
    load.show();
    return QApplication::exec();
}
