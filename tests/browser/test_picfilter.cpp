// Crop arithmetic and the contrast filter of the picture panel.
#include "browser/PicFilter.h"

#include <gtest/gtest.h>

namespace {

TEST(PicRounding, HalvesGoToTheEvenNeighbour) {
    const std::pair<double, long long> cases[] = {
        {31.5, 32}, {34.5, 34}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {2.5001, 3}, {-0.5, 0}, {-1.5, -2},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(RoundHalfEven(in), out) << in;
}

// The 1200 by 1600 picture is shown at 600 by 800, a factor of 2 on each axis, so the selection
// 20,20,560,760 becomes 40,40,1120,1520. The red and blue pixels sit on the first and last pixel
// of that rectangle (40 + 1120 - 1 = 1159, 40 + 1520 - 1 = 1559), so the crop must have them on
// its corners.
TEST(PicCrop, SelectionScalesToPictureUnits) {
    const QRect src = CropSourceRect({1200, 1600}, {600, 800}, {20, 20, 560, 760});
    EXPECT_EQ(src, QRect(40, 40, 1120, 1520));

    QImage pic(1200, 1600, QImage::Format_ARGB32_Premultiplied);
    pic.fill(Qt::white);
    pic.setPixel(40, 40, qRgb(255, 0, 0));
    pic.setPixel(1159, 1559, qRgb(0, 0, 255));
    const QImage out = CropPicture(pic, src);
    EXPECT_EQ(out.size(), QSize(1120, 1520));
    EXPECT_EQ(out.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(1119, 1519), qRgb(0, 0, 255));
}

TEST(PicCrop, EdgesRoundHalvesToEven) {
    // RX = 1.5: x 21 -> 31.5 -> 32, x 23 -> 34.5 -> 34.
    EXPECT_EQ(CropSourceRect({900, 900}, {600, 600}, {21, 0, 100, 100}).left(), 32);
    EXPECT_EQ(CropSourceRect({900, 900}, {600, 600}, {23, 0, 100, 100}).left(), 34);
    // Scale is 900 / 600 = 1.5, and the size follows the same rule: width 21 * 1.5 = 31.5 goes up
    // to 32, while height 23 * 1.5 = 34.5 goes down to 34.
    EXPECT_EQ(CropSourceRect({900, 900}, {600, 600}, {0, 0, 21, 23}).size(), QSize(32, 34));
}

// CropPicture keeps only the part of the rectangle inside the picture. On a 10 by 10 picture,
// 5,5,20,20 leaves 5 by 5, and -3,2,5,5 keeps x 0 to 1 and y 2 to 6, so 2 by 5. A rectangle wholly
// outside, or one of zero width, gives a null image. A zero display size gives a null source
// rectangle.
TEST(PicCrop, NeverReadsOutsideThePicture) {
    QImage pic(10, 10, QImage::Format_ARGB32_Premultiplied);
    pic.fill(Qt::green);
    EXPECT_EQ(CropPicture(pic, {5, 5, 20, 20}).size(), QSize(5, 5));
    EXPECT_EQ(CropPicture(pic, {-3, 2, 5, 5}).size(), QSize(2, 5));
    EXPECT_TRUE(CropPicture(pic, {30, 30, 5, 5}).isNull());
    EXPECT_TRUE(CropPicture(pic, {2, 2, 0, 5}).isNull());
    EXPECT_TRUE(CropSourceRect({10, 10}, {0, 0}, {0, 0, 5, 5}).isNull());
}

TEST(PicContrast, KnownPixels) {
    struct Case {
        QRgb in; // premultiplied
        double contrast;
        QRgb out;
    };
    const Case cases[] = {
        // opaque: (200/255 - 0.5) * 1.5 + 0.5 = 0.9265 -> 236.25 -> 236, etc.
        {qRgba(200, 100, 50, 255), 1.5, qRgba(236, 86, 11, 255)},
        // contrast 0 makes every opaque colour mid-grey (127.5 -> 128)
        {qRgba(10, 250, 77, 255), 0.0, qRgba(128, 128, 128, 255)},
        // a negative contrast counts as 0
        {qRgba(10, 250, 77, 255), -2.0, qRgba(128, 128, 128, 255)},
        // large contrast is limited to 0..1
        {qRgba(200, 40, 255, 255), 10.0, qRgba(255, 0, 255, 255)},
        // half alpha: straight 100/128 = 0.78125 -> 0.921875 * 128 = 118
        {qRgba(100, 20, 64, 128), 1.5, qRgba(118, 0, 64, 128)},
        // and never above alpha, so the pixel stays valid premultiplied
        {qRgba(120, 0, 0, 128), 4.0, qRgba(128, 0, 0, 128)},
        // alpha 0 is left as it is
        {qRgba(0, 0, 0, 0), 1.5, qRgba(0, 0, 0, 0)},
        // contrast 1 changes nothing
        {qRgba(33, 66, 99, 200), 1.0, qRgba(33, 66, 99, 200)},
    };
    // Each case runs on a one-pixel premultiplied image. Channels are compared one at a time so a
    // failure names the channel, and the result must keep the premultiplied format.
    for (const auto& c : cases) {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.setPixel(0, 0, c.in);
        const QImage out = ContrastFilter(img, c.contrast);
        EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
        const QRgb p = out.pixel(0, 0);
        EXPECT_EQ(qRed(p), qRed(c.out)) << c.contrast;
        EXPECT_EQ(qGreen(p), qGreen(c.out)) << c.contrast;
        EXPECT_EQ(qBlue(p), qBlue(c.out)) << c.contrast;
        EXPECT_EQ(qAlpha(p), qAlpha(c.out)) << c.contrast;
    }
}

} // namespace
