// Another application's window for the capture tests: full screen, in four
// coloured quarters (red, blue / green, yellow), so that a crop of the frozen
// screen shows exactly where it was cut. The window's title is the first
// argument; it lives until it is killed.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {
class Quarters final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int w = width() / 2, h = height() / 2;
        p.fillRect(0, 0, w, h, QColor(255, 0, 0));
        p.fillRect(w, 0, width() - w, h, QColor(0, 0, 255));
        p.fillRect(0, h, w, height() - h, QColor(0, 255, 0));
        p.fillRect(w, h, width() - w, height() - h, QColor(255, 255, 0));
    }
};
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Quarters window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("quarters"));
    window.showFullScreen();
    return app.exec();
}
