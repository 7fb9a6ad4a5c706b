// The loading window: the first window of the run and the application's
// main form. Three seconds after it appears its timer creates every other
// window once, shows the main window and hides itself for good.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>

class TFormLoad : public QWidget {
    Q_OBJECT
public:
    explicit TFormLoad(QWidget* parent = nullptr);

    void FormCreate();
    void Timer1Timer();
    // The launch picture, drawn here rather than shipped as a file.
    static QPixmap LaunchPicture(QSize size);

    QLabel* Image1 = nullptr;
    QTimer* Timer1 = nullptr;

    // Makes the file browser window (the browser is built above the windows,
    // so the program's entry hands this in); the timer creates it last.
    static inline std::function<QWidget*()> MakeFileBrowser;
};

extern TFormLoad* FormLoad;
