// The responsive layout: the rows of the window stacked by their heights,
// and the few sizes re-derived from the window's size on every resize.
#include "ui/MainW.h"

#include "state/PlayState.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int CaptionHeight = 46;

void SetFontSize(QWidget* widget, int size) {
    QFont font = widget->font();
    if (font.pixelSize() == size) return;
    font.setPixelSize(size);
    widget->setFont(font);
}
} // namespace

TFormMain::RowSizes TFormMain::RowSizesFor(int outerHeight) {
    if (outerHeight <= 320) return {36, 16};
    if (outerHeight <= 400) return {42, 24};
    if (outerHeight <= 600) return {56, 32};
    if (outerHeight <= 800) return {72, 32};
    if (outerHeight <= 1024) return {96, 40};
    return {128, 40};
}

int TFormMain::BankFontSize(qreal cellWidth) {
    const int n = static_cast<int>(cellWidth); // truncated
    return n <= 80 ? 11 : n <= 96 ? 13 : 16;
}

int TFormMain::RowFontSize(int buttonWidth) {
    return buttonWidth <= 120 ? 11 : buttonWidth <= 160 ? 13 : 16;
}

int TFormMain::OuterHeight() const {
    return frameGeometry().height();
}

void TFormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TFormMain::FormResize() {
    // The small attached-file box is closed by any resize.
    if (ExtraSmall) {
        if (PanelExtraFile) PanelExtraFile->hide();
        ExtraFile.set(std::u16string());
    }
    RectangleFamily->hide();
    if (frameGeometry().width() > 100 && OuterHeight() > 100)
        SetGraphics();
    else
        ArrangeRows(); // too small to re-derive: keep the sizes, follow the edges
    if (PanelExtraFile && PanelExtraFile->isVisible()) resizePanelExtra(ExtraSmall);
}

void TFormMain::SetGraphics() {
    const int w = width();
    const int h = height();
    // 1. Orientation and the display strip: the two boxes stack when upright,
    // and also in a landscape window too narrow for them side by side.
    if (w >= h) {
        displayHeight_ = w - 4 > 2 * GridLayoutDisplay->ItemWidth() ? 52 : 102;
        ViewMode = Landscape;
    } else {
        displayHeight_ = 102;
        ViewMode = h >= 2 * w ? LongPortrait : Portrait;
    }
    // 2. Button rows and the meter row by the outer height.
    const RowSizes rows = RowSizesFor(OuterHeight());
    rowHeight_ = rows.buttons;
    meterHeight_ = rows.meters;
    ArrangeRows();

    // 3. Centre the display boxes.
    const qreal displayWidth = GridLayoutDisplay->width();
    const qreal cell = GridLayoutDisplay->ItemWidth();
    if (displayWidth - 4 > 2 * cell)
        GridLayoutDisplay->SetPaddingLeft((displayWidth - 2 * cell) / 2);
    else if (displayWidth - 4 > cell)
        GridLayoutDisplay->SetPaddingLeft((displayWidth - cell) / 2);

    // 4. Bank grid cells: never taller than wide, within 12..76 high.
    const qreal gw = GridLayoutFamily->width();
    const qreal gh = GridLayoutFamily->height();
    const int columns = ViewMode == Landscape ? 10 : ViewMode == Portrait ? 5 : 4;
    const int rowsOfCells = ViewMode == Landscape ? 2 : ViewMode == Portrait ? 4 : 5;
    const qreal cellWidth = (gw - 10) / columns;
    const qreal cellHeight =
        std::clamp(std::min(cellWidth, (gh - 10) / rowsOfCells), qreal(12), qreal(76));
    GridLayoutFamily->SetItemSize(cellWidth, cellHeight);

    // 5. and 6. Font sizes by the widths the buttons now have.
    const int bankFont = BankFontSize(cellWidth);
    for (QWidget* item : GridLayoutFamily->Items())
        SetFontSize(item, bankFont);
    const int rowFont = RowFontSize(ButtonStart->width());
    for (QWidget* row : {LayoutCupper, LayoutCBottom})
        for (QObject* child : row->children())
            if (auto* widget = qobject_cast<QWidget*>(child)) SetFontSize(widget, rowFont);
}

void TFormMain::ArrangeRows() {
    const int w = width();
    const int h = height();
    layoutcaptions->setGeometry(0, 0, w, CaptionHeight);
    layoutPanelMeters->setGeometry(0, CaptionHeight, w, meterHeight_);
    for (TRectangle* circle : Circles)
        circle->setGeometry(circle->x(), 0, 27, std::max(1, meterHeight_ - 1));
    const int middleTop = CaptionHeight + meterHeight_;
    const int mh = std::max(0, h - middleTop);
    LayoutMiddle->setGeometry(0, middleTop, w, mh);

    GridLayoutDisplay->setGeometry(0, 0, w, displayHeight_);
    int bottom = mh - rowHeight_;
    LayoutCBottom->setGeometry(0, bottom, w, rowHeight_);
    if (LayoutCupper->isVisibleTo(LayoutMiddle) ||
        !LayoutCupper->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        bottom -= rowHeight_;
        LayoutCupper->setGeometry(0, bottom, w, rowHeight_);
    }
    GridLayoutFamily->setGeometry(0, displayHeight_, w, std::max(0, bottom - displayHeight_));

    // Each button of the two rows keeps its sixth of the row.
    const qreal share = w / 6.0;
    for (QWidget* row : {LayoutCupper, LayoutCBottom}) {
        int i = 0;
        for (QObject* child : row->children()) {
            auto* button = qobject_cast<TButton*>(child);
            if (!button) continue;
            const int left = static_cast<int>(std::lround(i * share + 1.5));
            const int right = static_cast<int>(std::lround((i + 1) * share - 1.5));
            button->setGeometry(left, 2, right - left, std::max(1, rowHeight_ - 4));
            ++i;
        }
    }

    PanelExit->move((w - PanelExit->width()) / 2, (h - PanelExit->height()) / 2);
    PanelHomeExit->move((w - PanelHomeExit->width()) / 2, (h - PanelHomeExit->height()) / 2);
}

void TFormMain::PlaceRectangleFamily(QWidget* Sender) {
    // The frame lies in the grid's parent, over the pressed button.
    const int margin = GridLayoutFamily->ItemMargin();
    RectangleFamily->move(Sender->pos() - QPoint(margin, margin) + GridLayoutFamily->pos());
    RectangleFamily->resize(static_cast<int>(std::lround(GridLayoutFamily->ItemWidth())),
                            static_cast<int>(std::lround(GridLayoutFamily->ItemHeight())));
    RectangleFamily->show();
    RectangleFamily->raise();
}
