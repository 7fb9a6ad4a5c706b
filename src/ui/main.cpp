#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Bellwick");
    QLabel label("Bellwick");
    label.resize(400, 200);
    label.show();
    return QApplication::exec();
}
