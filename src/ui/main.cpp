#include "audio/JackOutput.h"
#include "browser/browser_IOS.h"
#include "catalogue/Logging.h"
#include "catalogue/Utf.h"
#include "ui/CommandLine.h"
#include "ui/Loadscreen.h"
#include "ui/Startup.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
    // --help and --version answer before Qt looks for a display.
    if (const auto status = AnswerCommandLine(argc, argv, std::cout)) return *status;
    // Before any other thread runs: a value that would overrun JACK's client
    // library is taken out of the environment.
    const std::string dropped = bw::audio::DropUnusableJackServerName();
    QApplication app(argc, argv);
    if (!dropped.empty()) Log(FromUtf8(dropped));
    QApplication::setApplicationName(QStringLiteral("Bellwick"));
    PrepareApplication(app);
    // The loading window is created first and stays the main form; the
    // other windows follow from its timer.
    TFormLoad::MakeFileBrowser = [] { return new TFormBrowserIos; };
    TFormLoad load;
    load.show();
    return QApplication::exec();
}
