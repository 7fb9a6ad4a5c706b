// The responsive layout.
#include "test_main_env.h"

#include <QImage>

namespace {
// Resizes the window, lets the event loop handle the resize and the relayout it queues, and
// returns the size the window actually took, which callers compare with the size they asked for.
QSize ResizeTo(TFormMain& form, int w, int h) {
    form.resize(w, h);
    QCoreApplication::processEvents();
    return form.size();
}
// The row table reads the outer height, title bar included.
int ResizeOuter(TFormMain& form, int w, int outerHeight) {
    // The frame is the outer height minus the client height, so the title bar and borders are
    // included. Subtracting it makes the outer height equal the one asked for.
    const int frame = form.frameGeometry().height() - form.height();
    ResizeTo(form, w, outerHeight - frame);
    return form.OuterHeight();
}
} // namespace

TEST_F(MainWindowTest, OrientationDecidesDisplayStripAndBankGrid) {
    struct Case {
        int w, h;
        T_VIEW view;
        // For each window size: the view mode, the heights of the display strip, both button rows
        // and the meter strip, and the number of bank grid columns.
        int display, rows, meters, columns;
    };
    const Case cases[] = {
        {615, 552, Landscape, 52, 56, 32, 10},    {400, 700, Portrait, 102, 72, 32, 5},
        {400, 800, LongPortrait, 102, 96, 40, 4}, // the title bar takes the outer height past 800
        {700, 700, Landscape, 52, 72, 32, 10},    {500, 999, Portrait, 102, 96, 40, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ASSERT_EQ(ResizeTo(*form, c.w, c.h), QSize(c.w, c.h));
        EXPECT_EQ(form->ViewMode, c.view);
        EXPECT_EQ(form->GridLayoutDisplay->height(), c.display);
        EXPECT_EQ(form->LayoutCupper->height(), c.rows);
        EXPECT_EQ(form->LayoutCBottom->height(), c.rows);
        EXPECT_EQ(form->layoutPanelMeters->height(), c.meters);
        // Cells share the grid width less 10. The 400 x 800 window with four columns gives (400 -
        // 10) / 4 = 97.5, the cell width the font test names.
        const qreal cellWidth = (form->GridLayoutFamily->width() - 10.0) / c.columns;
        EXPECT_DOUBLE_EQ(form->GridLayoutFamily->ItemWidth(), cellWidth);
        EXPECT_LE(form->GridLayoutFamily->ItemHeight(), cellWidth);
        // Twenty cells: the last one starts on the last row.
        const int rows = 20 / c.columns;
        EXPECT_EQ(form->ButtonFile->y(),
                  static_cast<int>(std::lround((rows - 1) * form->GridLayoutFamily->ItemHeight())) +
                      form->GridLayoutFamily->ItemMargin());
        // The rows stack: caption, meters, display, grid, upper row, lower row.
        EXPECT_EQ(form->LayoutMiddle->geometry().bottom(), c.h - 1);
        EXPECT_EQ(form->LayoutCBottom->geometry().bottom(), form->LayoutMiddle->height() - 1);
    }
}

// Two display boxes of 300 side by side need a window wider than 604: a
// narrower landscape window stacks them in the tall strip, as upright ones do.
TEST_F(MainWindowTest, BothDisplayBoxesStayWholeInNarrowLandscapeWindows) {
    struct Case {
        int w, h, display;
    };
    // A window 605 wide still fits both boxes side by side and keeps the 52 high strip. At 604 the
    // boxes stack in the 102 high strip.
    const Case cases[] = {{615, 552, 52},  {605, 500, 52},  {604, 500, 102}, {560, 450, 102},
                          {480, 360, 102}, {1280, 720, 52}, {400, 700, 102}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ASSERT_EQ(ResizeTo(*form, c.w, c.h), QSize(c.w, c.h));
        EXPECT_EQ(form->GridLayoutDisplay->height(), c.display);
        for (QWidget* box : {form->RectangleDisplay1, form->RectangleDisplay2})
            EXPECT_TRUE(form->GridLayoutDisplay->rect().contains(box->geometry()))
                << box->objectName().toStdString();
        EXPECT_TRUE(form->GridLayoutFamily->rect().contains(form->ButtonFile->geometry()))
            << "the bank grid keeps its last cell";
    }
}

TEST_F(MainWindowTest, RowHeightsFollowTheOuterHeightBoundaries) {
    struct Case {
        int h, rows, meters;
    };
    // Rows and meters by outer height: up to 320 gives 36 and 16, up to 400 gives 42 and 24, up to
    // 600 gives 56 and 32, up to 800 gives 72 and 32, up to 1024 gives 96 and 40, and anything
    // taller gives 128 and 40.
    const Case cases[] = {{320, 36, 16},  {321, 42, 24},   {400, 42, 24},  {401, 56, 32},
                          {600, 56, 32},  {601, 72, 32},   {800, 72, 32},  {801, 96, 40},
                          {1024, 96, 40}, {1025, 128, 40}, {1400, 128, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        // RowSizesFor is checked on its own first. It is then checked through a 1400 wide window
        // whose outer height must match the case exactly.
        EXPECT_EQ(TFormMain::RowSizesFor(c.h).buttons, c.rows);
        EXPECT_EQ(TFormMain::RowSizesFor(c.h).meters, c.meters);
        ASSERT_EQ(ResizeOuter(*form, 1400, c.h), c.h);
        EXPECT_EQ(form->LayoutCBottom->height(), c.rows);
        EXPECT_EQ(form->layoutPanelMeters->height(), c.meters);
    }
}

TEST_F(MainWindowTest, FontSizesFollowCellAndButtonWidths) {
    // Bank font: below 81 gives 11, below 97 gives 13, and 97 or more gives 16. Row font: up to
    // 120 gives 11, up to 160 gives 13, and above that 16.
    const std::pair<qreal, int> bank[] = {{60.5, 11},  {80.0, 11}, {80.9, 11}, {81.0, 13},
                                          {96.99, 13}, {97.0, 16}, {250.0, 16}};
    for (const auto& [width, size] : bank)
        EXPECT_EQ(TFormMain::BankFontSize(width), size) << width;
    const std::pair<int, int> rows[] = {{99, 11}, {120, 11}, {121, 13}, {160, 13}, {161, 16}};
    for (const auto& [width, size] : rows)
        EXPECT_EQ(TFormMain::RowFontSize(width), size) << width;

    // And on the window: 400 x 800 gives cells of 97.5, 1400 wide rows of 16.
    ResizeTo(*form, 400, 800);
    EXPECT_EQ(form->ButtonBank6->font().pixelSize(), 16);
    EXPECT_EQ(form->ButtonStart->font().pixelSize(), 11);
    ResizeTo(*form, 1400, 700);
    EXPECT_EQ(form->ButtonBank6->font().pixelSize(), 16);
    EXPECT_EQ(form->ButtonFade->font().pixelSize(), 16);
    EXPECT_EQ(form->ButtonStart->font().pixelSize(), 16);
    ResizeTo(*form, 615, 552);
    // At 615 wide, ten cells give (615 - 10) / 10 = 60.5, which is below 81, so the size is 11.
    EXPECT_EQ(form->ButtonBank6->font().pixelSize(), 11);
    EXPECT_NEAR(form->ButtonStart->width(), 99.5, 0.5); // about 99.5 at the design width
}

TEST_F(MainWindowTest, BankCellHeightIsClampedToTwelveAndSeventySix) {
    ResizeTo(*form, 900, 200);
    EXPECT_EQ(form->GridLayoutFamily->ItemHeight(), 12.0);
    ResizeTo(*form, 1800, 1300);
    EXPECT_EQ(form->GridLayoutFamily->ItemHeight(), 76.0);
}

TEST_F(MainWindowTest, DisplayBoxesAreCentred) {
    ResizeTo(*form, 1000, 600);
    // Two boxes of 300 fill 600 of 1000, leaving (1000 - 600) / 2 = 200 on the left. At 400 wide
    // the stacked boxes leave (400 - 300) / 2 = 50.
    EXPECT_DOUBLE_EQ(form->GridLayoutDisplay->PaddingLeft(), 200.0);
    EXPECT_EQ(form->RectangleDisplay2->y(), form->RectangleDisplay1->y());
    ResizeTo(*form, 400, 700);
    EXPECT_DOUBLE_EQ(form->GridLayoutDisplay->PaddingLeft(), 50.0);
    EXPECT_GT(form->RectangleDisplay2->y(), form->RectangleDisplay1->y()); // stacked
}

TEST_F(MainWindowTest, ResizeHidesTheBankFrameUntilTheNextPress) {
    form->PlaceRectangleFamily(form->ButtonBank3);
    EXPECT_TRUE(form->RectangleFamily->isVisible());
    EXPECT_EQ(form->RectangleFamily->width(),
              static_cast<int>(std::lround(form->GridLayoutFamily->ItemWidth())));
    // The button's rectangle is shifted by the grid's position into the coordinates that the
    // frame's geometry uses.
    EXPECT_TRUE(form->RectangleFamily->geometry().contains(
        form->ButtonBank3->geometry().translated(form->GridLayoutFamily->pos())));
    ResizeTo(*form, 700, 600);
    EXPECT_FALSE(form->RectangleFamily->isVisible());
}

TEST_F(MainWindowTest, TinyWindowKeepsItsSizes) {
    ResizeTo(*form, 615, 552);
    // The size that 90 x 90 returns is not checked. The row height and view mode from 615 x 552
    // must survive the resize.
    ResizeTo(*form, 90, 90);
    EXPECT_EQ(form->LayoutCBottom->height(), 56);
    EXPECT_EQ(form->ViewMode, Landscape);
}

TEST_F(MainWindowTest, ResizeClosesTheSmallAttachedFilePanel) {
    const QString picture = HomePath() + QStringLiteral("/cover.png");
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    ExtraFile.set(picture.toStdU16String());
    // Timer1Timer hands the new file to the panel. At 800 wide the full panel spans the window,
    // and once resizePanelExtra(true) makes it small, the next resize closes it and clears
    // ExtraFile.
    form->Timer1Timer();
    ASSERT_TRUE(form->PanelExtraFile->isVisible());
    ResizeTo(*form, 800, 600); // the full panel is laid out again
    EXPECT_TRUE(form->PanelExtraFile->isVisible());
    EXPECT_EQ(form->PanelExtraFile->width(), 800);
    form->resizePanelExtra(true);
    ASSERT_TRUE(form->ExtraSmall);
    ResizeTo(*form, 700, 600);
    EXPECT_FALSE(form->PanelExtraFile->isVisible());
    EXPECT_TRUE(ExtraFile.get().empty());
}
