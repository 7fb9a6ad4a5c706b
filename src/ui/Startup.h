// What every run of the program sets up before its first window.
#pragma once

#include <QIcon>
#include <QPalette>

class QApplication;

// The one dark look of every window and modal box, in the main window's
// colours.
QPalette DarkPalette();

// The program's icon, drawn from its SVG at the sizes window managers ask for.
QIcon AppIcon();

// A write that reaches the file-size limit (a settings save, a browser copy,
// a picture save) fails like any other write instead of ending the program;
// every window and box takes the dark look and the program's icon, and the
// desktop finds the program's desktop entry by its name.
void PrepareApplication(QApplication& app);
