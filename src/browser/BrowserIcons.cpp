/*
 * Builds the browser's icon collection by painting each picture once, at construction, into a
 * 128-pixel transparent square and storing it under its icon:: object name. Paint gives every
 * drawing routine the same fresh image and antialiased painter. Sheet, Band, TextLines and
 * Triangle are shared pieces that the document, play and video icons combine, drawn in a fixed
 * order so later shapes cover earlier ones. image() only reads the finished map, so its pointers
 * stay valid for the life of the ImageBook.
 */
#include "browser/BrowserIcons.h"

#include "browser/BrowserRows.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

using Painter = std::function<void(QPainter&)>;

// The transparent fill keeps every pixel a routine does not paint see-through, so the icon sits on
// any row background.
QImage Paint(const Painter& body) {
    QImage img(ImageBook::IconSize, ImageBook::IconSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    body(p);
    return img;
}

// A sheet of paper with a folded top-right corner.
void Sheet(QPainter& p, QColor paper = QColor(0xFA, 0xFA, 0xF5)) {
    // The outline cuts the top-right corner from (82,8) to (106,32); the fold triangle drawn next
    // fills exactly that cut and must come after the page so its outline lies on top.
    QPainterPath page;
    page.moveTo(24, 8);
    page.lineTo(82, 8);
    page.lineTo(106, 32);
    page.lineTo(106, 120);
    page.lineTo(24, 120);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(paper);
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(82, 8);
    fold.lineTo(82, 32);
    fold.lineTo(106, 32);
    p.setBrush(QColor(0xD8, 0xD8, 0xD0));
    p.drawPath(fold);
}

// A coloured band across the sheet with a short word on it.
void Band(QPainter& p, QColor colour, const QString& word) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(14, 62, 100, 38), 6, 6);
    QFont f;
    // Words longer than three characters drop from 28 to 24 pixels to fit the 100-pixel band;
    // "PDF", "DOC" and "</>" all have three, so they get 28.
    f.setPixelSize(word.size() > 3 ? 24 : 28);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(14, 62, 100, 38), Qt::AlignCenter, word);
}

// Draws one line every 14 pixels from `from` while y <= to, and the line at exactly `to` ends at
// 72 rather than 94, like a paragraph's last line. For 30..44 that gives lines at 30 and a short
// one at 44; for 36..106 six lines, the last short. When to - from is not a multiple of 14, no
// line is short.
void TextLines(QPainter& p, int from, int to) {
    p.setPen(QPen(QColor(0x90, 0x90, 0x90), 5, Qt::SolidLine, Qt::RoundCap));
    for (int y = from; y <= to; y += 14)
        p.drawLine(36, y, y == to ? 72 : 94, y);
}

void Triangle(QPainter& p, QPointF centre, double size, QColor colour) {
    QPainterPath t;
    t.moveTo(centre.x() - size * 0.4, centre.y() - size * 0.5);
    t.lineTo(centre.x() + size * 0.6, centre.y());
    t.lineTo(centre.x() - size * 0.4, centre.y() + size * 0.5);
    t.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(t);
}

// The tab is drawn before the back panel so the panel covers its lower edge, and the lighter front
// panel from y 44 is drawn last over both.
void Folder(QPainter& p) {
    p.setPen(QPen(QColor(0xB0, 0x80, 0x10), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xF0, 0xB8, 0x30));
    QPainterPath tab;
    tab.moveTo(8, 30);
    tab.lineTo(8, 20);
    tab.lineTo(48, 20);
    tab.lineTo(58, 30);
    tab.closeSubpath();
    p.drawPath(tab);
    p.drawRoundedRect(QRectF(8, 30, 112, 80), 6, 6);
    p.setBrush(QColor(0xFF, 0xD0, 0x50));
    p.drawRoundedRect(QRectF(8, 44, 112, 66), 6, 6);
}

void Picture(QPainter& p) {
    Sheet(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7E, 0xC8, 0xF0));
    p.drawRect(QRectF(34, 44, 62, 56));
    p.setBrush(QColor(0xFF, 0xC8, 0x20));
    p.drawEllipse(QPointF(80, 58), 8, 8);
    QPainterPath hills;
    hills.moveTo(34, 100);
    hills.lineTo(56, 66);
    hills.lineTo(70, 84);
    hills.lineTo(78, 74);
    hills.lineTo(96, 100);
    hills.closeSubpath();
    p.setBrush(QColor(0x3A, 0x9A, 0x40));
    p.drawPath(hills);
}

void Video(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x38));
    p.drawRoundedRect(QRectF(10, 22, 108, 84), 8, 8);
    p.setBrush(QColor(0xE8, 0xE8, 0xE8));
    // Film holes at x = 18, 36, 54, 72, 90 and 108: six along the top and six along the bottom,
    // the last ending at 118, the panel's right edge.
    for (int x = 18; x < 112; x += 18) {
        p.drawRect(QRectF(x, 28, 10, 8));
        p.drawRect(QRectF(x, 92, 10, 8));
    }
    Triangle(p, QPointF(60, 64), 36, QColor(0xE8, 0xE8, 0xE8));
}

void Zip(QPainter& p) {
    Sheet(p);
    p.setPen(Qt::NoPen);
    // Zip teeth alternate between x 56 and 64 on every 8-pixel step from y 12 to 76, nine teeth,
    // ending just above the pull tab at y 84.
    for (int y = 12, i = 0; y < 84; y += 8, ++i) {
        p.setBrush(QColor(0x50, 0x50, 0x50));
        p.drawRect(QRectF(i % 2 == 0 ? 56 : 64, y, 8, 6));
    }
    p.setBrush(QColor(0x80, 0x80, 0x80));
    p.drawRoundedRect(QRectF(52, 84, 24, 30), 4, 4);
}

void Ytb(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x20, 0x20));
    p.drawRoundedRect(QRectF(8, 28, 112, 76), 22, 22);
    Triangle(p, QPointF(60, 66), 38, Qt::white);
}

} // namespace

// Each name is inserted once; emplace would keep the first picture if a name were repeated.
ImageBook::ImageBook() {
    images_.emplace(icon::Folder, Paint(Folder));
    images_.emplace(icon::File, Paint([](QPainter& p) { Sheet(p); }));
    images_.emplace(icon::FilePlayable, Paint([](QPainter& p) {
                        Sheet(p);
                        p.setPen(Qt::NoPen);
                        p.setBrush(QColor(0x8B, 0x00, 0x00));
                        p.drawEllipse(QPointF(65, 74), 30, 30);
                        Triangle(p, QPointF(63, 74), 30, Qt::white);
                    }));
    images_.emplace(icon::Image, Paint(Picture));
    images_.emplace(icon::Pdf, Paint([](QPainter& p) {
                        Sheet(p);
                        TextLines(p, 30, 44);
                        Band(p, QColor(0xC8, 0x20, 0x20), QStringLiteral("PDF"));
                    }));
    images_.emplace(icon::Txt, Paint([](QPainter& p) {
                        Sheet(p);
                        TextLines(p, 36, 106);
                    }));
    images_.emplace(icon::Ytb, Paint(Ytb));
    images_.emplace(icon::Video, Paint(Video));
    images_.emplace(icon::Zip, Paint(Zip));
    images_.emplace(icon::Doc, Paint([](QPainter& p) {
                        Sheet(p);
                        TextLines(p, 30, 44);
                        Band(p, QColor(0x20, 0x58, 0xB8), QStringLiteral("DOC"));
                    }));
    images_.emplace(icon::Html, Paint([](QPainter& p) {
                        Sheet(p);
                        TextLines(p, 30, 44);
                        Band(p, QColor(0xE0, 0x70, 0x10), QStringLiteral("</>"));
                    }));
}

// The transparent comparator lets a string_view be looked up without building a u16string; nothing
// is inserted after construction, so the returned pointer does not dangle while the ImageBook
// lives.
const QImage* ImageBook::image(std::u16string_view name) const {
    const auto it = images_.find(name);
    return it == images_.end() ? nullptr : &it->second;
}
