// Small controls the main window is built from: a painted rectangle (lights,
// display boxes, beat circles, frames), a button that reports presses and
// releases with the mouse button, a clickable label, and a grid that flows
// fixed-size cells left to right. The panels of the main window use them too.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <vector>

// A rounded rectangle painted with a fill (plain or radial gradient), an
// optional border and an opacity of its own. With SetAlignClient it keeps
// filling its parent, as the lights over the buttons do.
class TRectangle : public QWidget {
    Q_OBJECT
public:
    explicit TRectangle(QWidget* parent = nullptr, const char* name = nullptr);

    void SetFill(const QColor& color);
    QColor Fill() const { return fill_; }
    // Radial gradient from the centre outwards; replaces the plain fill.
    void SetGradient(std::vector<QColor> stops);
    void SetBorder(const QColor& color, int width);
    void SetRadius(qreal radius);
    void SetOpacity(qreal opacity);
    qreal Opacity() const { return opacity_; }
    // No mouse input: clicks go to whatever lies below.
    void SetHitTest(bool on);
    // Follow the parent's size (a light over its button).
    void SetAlignClient(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor fill_{Qt::transparent};
    std::vector<QColor> gradient_;
    QColor border_{Qt::transparent};
    int borderWidth_ = 0;
    qreal radius_ = 0;
    qreal opacity_ = 1.0;
    bool alignClient_ = false;
};

// A push button that takes no keyboard focus and reports the press and the
// release with the mouse button, and, when asked, the long tap of a finger
// held on a touch screen.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(const QString& text, QWidget* parent = nullptr, const char* name = nullptr);
    // Report a finger held on the button as longTap(); other gestures are
    // not taken. A held mouse button is an ordinary (slow) press.
    void EnableLongTap();
    // Text colours for the enabled and disabled button (the text wraps to
    // the button's width, which a plain push button cannot do).
    void SetTextColours(const QColor& enabled, const QColor& disabled);

signals:
    void mouseDown(Qt::MouseButton button);
    void mouseUp(Qt::MouseButton button);
    void longTap();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor textEnabled_{0xE8, 0xEE, 0xF0};
    QColor textDisabled_{0x6B, 0x77, 0x7C};
    bool pressedByTouch_ = false;
};

// What a one-line text shows in `width` pixels: the text in `font` when it
// fits, else in the largest smaller pixel size down to `minPixelSize` that
// fits, else cut at its end with an ellipsis in that smallest size. The
// beginning of a text is never lost.
struct FittedText {
    QFont font;
    QString text;
};
FittedText FitText(const QFont& font, const QString& text, int width, int minPixelSize);

// A label that reports a mouse press as clicked(). With SetFitText it shows
// its one-line text as FitText fits it into its width, inside a pixel of its
// edges (the text itself stays whole).
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& text, QWidget* parent = nullptr, const char* name = nullptr);
    // 0 (the start value) draws as a plain label does.
    void SetFitText(int minPixelSize);
    FittedText Fitted() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int fitMinimum_ = 0;
};

// Lays its visible children out in cells of ItemWidth x ItemHeight, left to
// right from PaddingLeft, wrapping to the next row when a cell would pass
// the right edge.
class TGridLayout : public QWidget {
    Q_OBJECT
public:
    explicit TGridLayout(QWidget* parent = nullptr, const char* name = nullptr);

    void SetItemSize(qreal width, qreal height);
    qreal ItemWidth() const { return itemWidth_; }
    qreal ItemHeight() const { return itemHeight_; }
    void SetPaddingLeft(qreal padding);
    qreal PaddingLeft() const { return paddingLeft_; }
    // Space kept free inside each cell's edge.
    void SetItemMargin(int margin);
    int ItemMargin() const { return margin_; }
    // Lays the children out again (also done on every resize).
    void Relayout();
    // Children in the order they were added, for font and cell updates.
    std::vector<QWidget*> Items() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    qreal itemWidth_ = 50;
    qreal itemHeight_ = 50;
    qreal paddingLeft_ = 0;
    int margin_ = 0;
};

// Whole-widget opacity (a panel dimmed behind a dialog); 1.0 removes it.
void SetWidgetOpacity(QWidget* widget, qreal opacity);
qreal WidgetOpacity(const QWidget* widget);
