// appicon SVG FOLDER SIZE...
// Writes FOLDER/SIZExSIZE.png for every size, the SVG drawn to fill it.
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <string>

// Exits with 2 on too few arguments or a size outside 1 to 1024, and with 1 when the SVG cannot be
// read or a PNG cannot be written. Sizes before a failing one are already saved.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: appicon SVG FOLDER SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "appicon: cannot read %s as SVG\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        // atoi gives 0 for text that is not a number, which the range check rejects. The file name
        // uses the argument as typed.
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "appicon: %s is not a size\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        const std::string out = std::string(argv[2]) + '/' + argv[i] + 'x' + argv[i] + ".png";
        if (!image.save(QString::fromLocal8Bit(out.c_str()), "PNG")) {
            std::fprintf(stderr, "appicon: cannot write %s\n", out.c_str());
            return 1;
        }
    }
    return 0;
}
