// The picture panel and the painting of the rows.
#include "browser_env.h"
#include "ui/Startup.h"

#include <QImageReader>
#include <QPainter>
#include <QSlider>

namespace {

TEST_F(BrowserEnv, CropTakesTheSelectionInPictureUnitsOnce) {
    QImage pic(1200, 1600, QImage::Format_ARGB32_Premultiplied);
    pic.fill(Qt::white);
    pic.setPixel(40, 40, qRgb(255, 0, 0));
    form->Image1->SetPicture(pic);
    form->Image1->setGeometry(0, 0, 600, 800);
    form->Selection1->setGeometry(20, 20, 560, 760);
    form->ButtonCutImageClick();
    EXPECT_EQ(form->Image1->Picture().size(), QSize(1120, 1520));
    EXPECT_EQ(form->Image1->Picture().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_TRUE(form->ButtonCutImage->isHidden());
    EXPECT_TRUE(form->Selection1->isHidden());
    // The picture control keeps the picture's proportions, so a selection
    // covers the part of the picture it is drawn over.
    EXPECT_NEAR(double(form->Image1->width()) / form->Image1->height(), 1120.0 / 1520.0, 0.01);
    // A resize fits the crop rectangle to the picture again.
    form->resize(500, 700);
    form->FormResize();
    EXPECT_FALSE(form->Selection1->isHidden());
    EXPECT_EQ(form->Selection1->geometry(), form->Image1->rect().adjusted(20, 20, -20, -20));
}

TEST_F(BrowserEnv, ContrastPreviewFollowsTheSliderAndApplyUsesTheHeldValue) {
    QImage pic(2, 1, QImage::Format_ARGB32_Premultiplied);
    pic.setPixel(0, 0, qRgba(200, 100, 50, 255));
    pic.setPixel(1, 0, qRgba(0, 0, 0, 0));
    form->Image1->SetPicture(pic);

    form->SetContrastValue(1.5);
    EXPECT_TRUE(form->Image1->PreviewOn());
    EXPECT_FALSE(form->ButtonCutImage->isEnabled());
    form->SetContrastValue(1.0);
    EXPECT_FALSE(form->Image1->PreviewOn());
    EXPECT_TRUE(form->ButtonCutImage->isEnabled());
    EXPECT_EQ(form->Image1->Picture().pixel(0, 0), qRgba(200, 100, 50, 255)); // preview only

    form->ButtonApplyContrastClick(); // the held 1.5, although the preview is off
    EXPECT_EQ(form->Image1->Picture().pixel(0, 0), qRgba(236, 86, 11, 255));
    EXPECT_EQ(form->Image1->Picture().pixel(1, 0), qRgba(0, 0, 0, 0));
    form->ButtonApplyContrastClick();                          // and again
    EXPECT_EQ(qRed(form->Image1->Picture().pixel(0, 0)), 255); // 236 -> 1.5 * 0.4255 + 0.5
    EXPECT_EQ(form->ContrastValue(), 1.0);

    form->ButtonRestoreContrastClick(); // already 1.0: nothing changes
    EXPECT_FALSE(form->Image1->PreviewOn());
}

TEST_F(BrowserEnv, SaveWritesAJpegIntoTheFolderShownAndNeverReplacesOne) {
    Dir("pics");
    CurrentPath = Work("pics");
    form->PanelPic->show();
    form->EditImageName->setText(QString());
    form->ButtonSaveImageClick();
    EXPECT_TRUE(form->PanelPic->isHidden());
    QImageReader reader(Q(Work("pics/.jpg")));
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(1200, 1600));
    EXPECT_EQ(form->LabelPath->text(), Q(Work("pics"))); // rescanned

    File("pics/take.jpg", "keep");
    form->PanelPic->show();
    form->EditImageName->setText(QStringLiteral("take"));
    form->ButtonSaveImageClick();
    EXPECT_EQ(Read("pics/take.jpg"), QByteArray("keep"));
    EXPECT_FALSE(form->PanelPic->isHidden());
    EXPECT_EQ(responder->messages.size(), 1);
}

// Paints row `row` of the grid into a fresh white strip.
QImage PaintRow(TFormBrowserIos& form, int row, bool scanning = false) {
    QImage img(300, 44, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    Scanning = scanning;
    QPainter p(&img);
    form.StringGrid1DrawColumnCell(p, QRectF(0, 0, 300, 44), row);
    p.end();
    Scanning = false;
    return img;
}

bool Blank(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255)) return false;
    return true;
}

TEST_F(BrowserEnv, RowPainting) {
    form->show();
    form->BROWSER_MODE = BMT_ExtraFile;
    form->AddItems({Work("score.pdf")}, false, true);
    form->AddItems({Work("sub")}, true, false);

    const QImage plain = PaintRow(*form, 0);
    EXPECT_FALSE(Blank(plain));
    // The file icon sits 20..52 from the left; the folder icon 0..32.
    EXPECT_EQ(plain.pixel(10, 22), qRgb(255, 255, 255));
    EXPECT_NE(plain.pixel(10, 22), PaintRow(*form, 1).pixel(10, 22));

    EXPECT_TRUE(Blank(PaintRow(*form, 0, true))); // nothing while scanning
    EXPECT_TRUE(Blank(PaintRow(*form, 2)));       // past the last row
    EXPECT_TRUE(Blank(PaintRow(*form, -1)));

    form->browserItem[0].isSelected = true;
    const QImage selected = PaintRow(*form, 0);
    // A translucent red band over the text area (white under 0.25 red).
    EXPECT_EQ(selected.pixel(290, 2), qRgb(255, 191, 191));
    EXPECT_EQ(plain.pixel(290, 2), qRgb(255, 255, 255));
    // The icon is unchanged (its last 4 columns lie under the text band).
    EXPECT_TRUE(selected.copy(20, 0, 28, 44) == plain.copy(20, 0, 28, 44));
}

// In the program's dark look every name stands out from its row, a
// highlighted one too.
TEST_F(BrowserEnv, RowNamesReadOnTheProgramsDarkLook) {
    Dir("Setlists");
    File("cover.png");
    form->setPalette(DarkPalette());
    form->show();
    List(BMT_ExtraFile);
    QTableWidget* grid = form->StringGrid1;
    grid->selectRow(1);
    QApplication::processEvents();
    const QImage shot = grid->viewport()->grab().toImage();
    for (int row = 0; row < 2; ++row) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        const QRgb back = shot.pixel(cell.right() - 4, cell.center().y());
        double best = 1.0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left() + 48; x < cell.left() + 160; ++x)
                best = std::max(best, ContrastRatio(shot.pixel(x, y), back));
        EXPECT_GE(best, 4.5)
            << Q(form->browserItem[static_cast<std::size_t>(row)].title).toStdString();
    }
}

TEST_F(BrowserEnv, IconCollectionHoldsTheElevenIcons) {
    for (const char16_t* name :
         {icon::Folder, icon::File, icon::FilePlayable, icon::Image, icon::Pdf, icon::Txt,
          icon::Ytb, icon::Video, icon::Zip, icon::Doc, icon::Html}) {
        const QImage* img = form->GetImage(name);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->size(), QSize(128, 128));
    }
    EXPECT_EQ(form->Icons.size(), 11u);
    EXPECT_EQ(form->GetImage(u"nothing"), nullptr);
}

TEST_F(BrowserEnv, SelectionButtonFace) {
    for (bool on : {false, true}) {
        SelectionMode = on;
        QImage img(120, 40, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        form->ButtonSelectionPaint(p, QRectF(0, 0, 120, 40));
        p.end();
        EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255)); // 2 pixels left free
        EXPECT_EQ(img.pixel(3, 3), on ? qRgb(0x8B, 0, 0) : qRgb(0, 0, 0));
    }
}

} // namespace
