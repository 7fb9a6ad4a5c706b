// The picture panel's arithmetic: the crop rectangle and the contrast filter,
// on plain images so they can be checked without a window.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSizeF>

// Nearest integer, halves to the even neighbour (31.5 -> 32, 34.5 -> 34).
long long RoundHalfEven(double value);

// The picture rectangle under a selection: `view` is the size of the picture
// control in display units and `selection` the crop rectangle inside it.
// Edges are scaled by picture size / view size and rounded halves-to-even;
// the result is not clipped to the picture.
QRect CropSourceRect(QSize picture, QSizeF view, QRectF selection);

// The part of `picture` inside `source`. Only pixels of the picture are read:
// a source rectangle reaching past an edge is cut back to the picture, and
// one that misses it (or is empty) gives a null image.
QImage CropPicture(const QImage& picture, QRect source);

// Contrast around mid-grey, per pixel on the un-premultiplied colour:
// (channel - 0.5) * max(contrast, 0) + 0.5 + brightness. Alpha is kept, fully
// transparent pixels are left as they are, and every channel is kept within
// 0..alpha so the result stays a valid premultiplied pixel. The result is in
// Format_ARGB32_Premultiplied.
QImage ContrastFilter(const QImage& picture, double contrast, double brightness = 0.0);
