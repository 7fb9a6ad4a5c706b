/*
 * Maps a selection drawn on a scaled view back to picture pixels, crops the picture to it, and
 * applies contrast and brightness, all rounding half to even through RoundHalfEven.
 */
#include "browser/PicFilter.h"

#include <algorithm>
#include <cmath>

// Half to even: 2.5 gives 2, 3.5 gives 4, and -0.5 gives 0, since floor -1 is odd.
long long RoundHalfEven(double value) {
    const double floor = std::floor(value);
    const double diff = value - floor;
    long long n = static_cast<long long>(floor);
    if (diff > 0.5 || (diff == 0.5 && (n % 2 != 0))) ++n;
    return n;
}

// A 1000 × 500 picture shown at 500 × 250 gives rx = 2, so a selection x of 10.25 maps to 20.5 and
// rounds to 20.
QRect CropSourceRect(QSize picture, QSizeF view, QRectF selection) {
    if (view.width() <= 0 || view.height() <= 0) return {};
    const double rx = picture.width() / view.width();
    const double ry = picture.height() / view.height();
    const auto w = static_cast<int>(RoundHalfEven(rx * selection.width()));
    const auto h = static_cast<int>(RoundHalfEven(ry * selection.height()));
    const auto left = static_cast<int>(RoundHalfEven(rx * selection.x()));
    const auto top = static_cast<int>(RoundHalfEven(ry * selection.y()));
    return {left, top, w, h};
}

// The source is clipped to the picture first; a rectangle wholly outside gives a null image.
QImage CropPicture(const QImage& picture, QRect source) {
    const QRect inside = source.intersected(picture.rect());
    if (inside.isEmpty()) return {};
    return picture.copy(inside);
}

// Each channel is un-premultiplied, scaled about 0.5 by k, shifted by brightness and premultiplied
// again, then clamped to alpha so the premultiplied rule holds. A negative contrast counts as 0,
// making every pixel the same grey.
QImage ContrastFilter(const QImage& picture, double contrast, double brightness) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double k = std::max(contrast, 0.0);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            const int alpha = qAlpha(p);
            if (alpha == 0) continue; // no colour to recover
            const double a = alpha / 255.0;
            auto channel = [&](int c) {
                const double straight = (c / 255.0) / a;
                const double v = ((straight - 0.5) * k + 0.5 + brightness) * a;
                const double stored = std::clamp(v, 0.0, a) * 255.0;
                return static_cast<int>(std::min<long long>(RoundHalfEven(stored), alpha));
            };
            line[x] = qRgba(channel(qRed(p)), channel(qGreen(p)), channel(qBlue(p)), alpha);
        }
    }
    return out;
}
