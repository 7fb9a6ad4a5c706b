/*
 * Implements the widgets the main window is built from. TRectangle is a painted rounded box with a
 * flat fill or radial gradient, a border and an opacity, and it can follow its parent's size
 * through an event filter. TButton draws its own text, shrinking words that are too wide, and
 * emits mouseDown, mouseUp and longTap, where longTap fires only for a tap-and-hold that began
 * with a touch. TLabel emits clicked on press and can shrink or cut its text through FitText.
 * TGridLayout places its child widgets left to right in fixed cells and wraps them into rows. The
 * opacity helpers fade a whole widget with a graphics effect.
 */
#include "ui/MainW_Controls.h"

#include <QChildEvent>
#include <QGestureEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTapAndHoldGesture>

#include <algorithm>
#include <cmath>

namespace {
// A null name leaves the object's name as it was.
void Name(QObject* object, const char* name) {
    if (name) object->setObjectName(QString::fromLatin1(name));
}
} // namespace

// ----- TRectangle -------------------------------------------------------------

TRectangle::TRectangle(QWidget* parent, const char* name) : QWidget(parent) {
    Name(this, name);
    // Qt does not fill the background, so the corners outside the rounded path show the parent.
    setAttribute(Qt::WA_NoSystemBackground);
}

void TRectangle::SetFill(const QColor& color) {
    fill_ = color;
    // The gradient has to be cleared for the new fill to show, because paintEvent uses a non-empty
    // gradient first.
    gradient_.clear();
    update();
}

void TRectangle::SetGradient(std::vector<QColor> stops) {
    gradient_ = std::move(stops);
    update();
}

void TRectangle::SetBorder(const QColor& color, int width) {
    border_ = color;
    borderWidth_ = width;
    update();
}

void TRectangle::SetRadius(qreal radius) {
    radius_ = radius;
    update();
}

void TRectangle::SetOpacity(qreal opacity) {
    // Setting the same opacity again does not repaint.
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

void TRectangle::SetHitTest(bool on) {
    // With hit testing off, clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

void TRectangle::SetAlignClient(bool on) {
    alignClient_ = on;
    // Without a parent only the flag is stored, and nothing tracks a size.
    if (QWidget* p = parentWidget()) {
        if (on) {
            p->installEventFilter(this);
            // The geometry is set now as well, so the rectangle covers its parent before the first
            // resize arrives.
            setGeometry(p->rect());
        } else {
            p->removeEventFilter(this);
        }
    }
}

bool TRectangle::eventFilter(QObject* watched, QEvent* event) {
    if (alignClient_ && watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The event is never consumed, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void TRectangle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    // The path is inset by half the border width so the stroke stays inside the widget. A 4-pixel
    // border on a 40x20 widget strokes around (2,2) to (38,18).
    const qreal inset = borderWidth_ / 2.0;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(area, radius_, radius_);
    if (!gradient_.empty()) {
        QRadialGradient gradient(area.center(), std::max(area.width(), area.height()) / 2.0);
        // The stops are spread evenly from the centre (0) to the edge (1), so three colours sit at
        // 0, 0.5 and 1. A single colour sits at 0 because the divisor becomes 1.
        const auto last = static_cast<qreal>(gradient_.size() > 1 ? gradient_.size() - 1 : 1);
        for (std::size_t i = 0; i < gradient_.size(); ++i)
            gradient.setColorAt(static_cast<qreal>(i) / last, gradient_[i]);
        painter.fillPath(path, gradient);
    } else {
        painter.fillPath(path, fill_);
    }
    if (borderWidth_ > 0) {
        painter.setPen(QPen(border_, borderWidth_));
        painter.drawPath(path);
    }
}

// ----- TButton ------------------------------------------------------------------

TButton::TButton(const QString& text, QWidget* parent, const char* name)
    : QPushButton(text, parent) {
    Name(this, name);
    setFocusPolicy(Qt::NoFocus);
}

void TButton::EnableLongTap() {
    grabGesture(Qt::TapAndHoldGesture);
}

void TButton::SetTextColours(const QColor& enabled, const QColor& disabled) {
    textEnabled_ = enabled;
    textDisabled_ = disabled;
    update();
}

void TButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws the frame only; the text is drawn below in the button's own enabled or
    // disabled colour.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setPen(isEnabled() ? textEnabled_ : textDisabled_);
    // A word wider than the button is drawn smaller rather than cut; the
    // button's own font size stays what the layout gave it.
    const QRect area = rect().adjusted(3, 1, -3, -1);
    QFont drawn = font();
    const QFontMetrics metrics(drawn);
    int widest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    // The size scales down with a floor of 7. A 120-pixel word in a 60-pixel area at 14 px is
    // drawn at 7 px. Fonts set in points report a pixel size of -1 and keep their size.
    if (widest > area.width() && widest > 0 && drawn.pixelSize() > 0)
        drawn.setPixelSize(std::max(7, drawn.pixelSize() * area.width() / widest));
    painter.setFont(drawn);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text());
}

void TButton::mousePressEvent(QMouseEvent* event) {
    // A press the system made from a touch carries the touch screen as its device.
    pressedByTouch_ = event->pointingDevice() != nullptr &&
                      event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
    QPushButton::mousePressEvent(event);
    // mouseDown is emitted only while the button is enabled, but mouseUp is emitted always.
    if (isEnabled()) emit mouseDown(event->button());
}

void TButton::mouseReleaseEvent(QMouseEvent* event) {
    // The flag is cleared on release, so a tap-and-hold that later finishes after a mouse press
    // cannot emit longTap.
    pressedByTouch_ = false;
    QPushButton::mouseReleaseEvent(event);
    emit mouseUp(event->button());
}

bool TButton::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* gestureEvent = static_cast<QGestureEvent*>(event);
        if (QGesture* gesture = gestureEvent->gesture(Qt::TapAndHoldGesture)) {
            // Qt reports a mouse button held down as a long tap too; only a
            // finger counts, so that a slow click stays a click.
            if (gesture->state() == Qt::GestureFinished && pressedByTouch_) {
                pressedByTouch_ = false;
                emit longTap();
            }
            // The gesture is accepted and the event consumed whether or not it finished by touch,
            // so QPushButton never sees it.
            gestureEvent->accept(gesture);
            return true;
        }
    }
    return QPushButton::event(event);
}

// ----- TLabel -------------------------------------------------------------------

TLabel::TLabel(const QString& text, QWidget* parent, const char* name) : QLabel(text, parent) {
    Name(this, name);
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    // clicked fires on press, not on release.
    emit clicked();
}

void TLabel::SetFitText(int minPixelSize) {
    fitMinimum_ = minPixelSize;
    update();
}

FittedText TLabel::Fitted() const {
    // A pixel stays free on either side, so no glyph touches the box's edge.
    return FitText(font(), text(), contentsRect().width() - 2, fitMinimum_);
}

void TLabel::paintEvent(QPaintEvent* event) {
    // A minimum of zero or less turns fitting off and leaves plain QLabel painting.
    if (fitMinimum_ <= 0) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const FittedText fitted = Fitted();
    painter.setFont(fitted.font);
    // The 1-pixel side inset matches the width minus 2 that Fitted measures with.
    style()->drawItemText(&painter, contentsRect().adjusted(1, 0, -1, 0), alignment(), palette(),
                          isEnabled(), fitted.text, foregroundRole());
}

FittedText FitText(const QFont& font, const QString& text, int width, int minPixelSize) {
    // With no width at all the text is empty and the font unchanged.
    if (width <= 0) return {font, QString()};
    if (QFontMetricsF(font).horizontalAdvance(text) <= width) return {font, text};
    QFont smaller = font;
    // QFontInfo gives the real pixel size even for a font set in points.
    int size = QFontInfo(font).pixelSize();
    // The floor is at least 1 and never above the current size. At size 14 with minimum 9 the loop
    // tries 13 down to 9. With minimum 20 it does not run, and the text is cut at its own size.
    const int smallest = std::max(1, std::min(size, minPixelSize));
    while (size > smallest) {
        smaller.setPixelSize(--size);
        if (QFontMetricsF(smaller).horizontalAdvance(text) <= width) return {smaller, text};
    }
    // When even the smallest size is too wide, the text is cut with an ellipsis at that size.
    return {smaller, QFontMetrics(smaller).elidedText(text, Qt::ElideRight, width)};
}

// ----- TGridLayout ----------------------------------------------------------------

TGridLayout::TGridLayout(QWidget* parent, const char* name) : QWidget(parent) {
    Name(this, name);
}

void TGridLayout::SetItemSize(qreal width, qreal height) {
    itemWidth_ = width;
    itemHeight_ = height;
    Relayout();
}

void TGridLayout::SetItemMargin(int margin) {
    margin_ = margin;
    Relayout();
}

void TGridLayout::SetPaddingLeft(qreal padding) {
    paddingLeft_ = padding;
    Relayout();
}

std::vector<QWidget*> TGridLayout::Items() const {
    std::vector<QWidget*> items;
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) items.push_back(w);
    return items;
}

void TGridLayout::Relayout() {
    qreal x = paddingLeft_;
    qreal y = 0;
    for (QWidget* item : Items()) {
        // Only explicitly hidden items are skipped; a child that was never shown or hidden still
        // takes a cell.
        if (item->isHidden() && item->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        // A row wraps when the next cell would pass the right edge, but never before the row's
        // first cell, so an oversized cell still gets a row. The 0.01 allows for rounding: at
        // width 300 with 75-wide cells, four fit in each row and the fifth wraps.
        if (x > paddingLeft_ && x + itemWidth_ > width() + 0.01) {
            x = paddingLeft_;
            y += itemHeight_;
        }
        // Cells keep their fractional origin; each one is rounded on its own
        // so neighbours never overlap or leave gaps wider than a pixel.
        const int left = static_cast<int>(std::lround(x));
        const int top = static_cast<int>(std::lround(y));
        const int right = static_cast<int>(std::lround(x + itemWidth_));
        const int bottom = static_cast<int>(std::lround(y + itemHeight_));
        // The margin is taken from every side, and the size never drops below 1 pixel.
        item->setGeometry(left + margin_, top + margin_, std::max(1, right - left - 2 * margin_),
                          std::max(1, bottom - top - 2 * margin_));
        x += itemWidth_;
    }
}

void TGridLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Relayout();
}

void TGridLayout::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // Adding or removing a child lays the grid out again.
    if (event->added() || event->removed()) Relayout();
}

// ----- Opacity of a whole widget ------------------------------------------------------

void SetWidgetOpacity(QWidget* widget, qreal opacity) {
    // Full opacity removes the effect; Qt deletes the effect it replaces.
    if (opacity >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    // An effect of another type is replaced by a new opacity effect.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

qreal WidgetOpacity(const QWidget* widget) {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        return effect->opacity();
    // A widget without an opacity effect counts as fully opaque.
    return 1.0;
}
