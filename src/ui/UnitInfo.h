// The information window: the program's title with its version and the
// quick-reference text that ships next to the executable, read afresh at
// every showing.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

class TFormInfo : public QWidget {
    Q_OBJECT
public:
    explicit TFormInfo(QWidget* parent = nullptr);

    void FormShow();
    void ButtonCloseClick();

    // "quickreference.txt" next to the executable; tests point elsewhere.
    QString QuickReferencePath;

    QLabel* LabelTitle = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* ButtonClose = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    // Hiding hands the focus back to the main window, as the other
    // secondary windows do.
    void hideEvent(QHideEvent* e) override;
};

extern TFormInfo* FormInfo;
