#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {
QIcon placeholderIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2f, 0x6f, 0xeb));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(pixmap);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tavi Zorvik");
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    QObject::connect(menu.addAction("Quit Tavi Zorvik"), &QAction::triggered, &app, &QApplication::quit);

    QSystemTrayIcon tray(placeholderIcon());
    QLabel fallback("Tavi Zorvik");
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray.setToolTip("Tavi Zorvik");
        tray.setContextMenu(&menu);
        tray.show();
    } else {
        QApplication::setQuitOnLastWindowClosed(true);
        fallback.setMinimumSize(240, 80);
        fallback.setAlignment(Qt::AlignCenter);
        fallback.show();
    }
    return app.exec();
}
