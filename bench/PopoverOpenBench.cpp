// How long the tray window takes to open on a warm app: from the tray's open
// call until the window has painted its content, over repeated openings on an
// X server (run under Xvfb: `xvfb-run -a build/bench/tz_popover_open_bench`).
// Settings and notes go to a private temporary home.
#include "app/AppState.h"
#include "app/TrayItem.h"
#include "popover/PopoverShell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Counts the paints of the tray window's widgets.
class PaintWatch final : public QObject {
public:
    QWidget* window = nullptr;
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && window && widget->window() == window) ++paints;
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;

    tz::app::AppState state(tz::app::AppState::Services{});
    tz::app::TrayItem tray(state);
    auto* shell = new tz::popover::PopoverShell(state, false);
    tray.setContent(shell);
    tray.show(false);  // the window itself is what is measured, with or without a tray host
    tray.closeWindow();
    PaintWatch watch;
    watch.window = tray.window();
    app.installEventFilter(&watch);

    std::vector<double> ms;
    for (int i = 0; i < rounds + 3; ++i) {
        const int before = watch.paints;
        QElapsedTimer timer;
        timer.start();
        tray.openWindow();
        while (watch.paints == before && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        const double took = timer.nsecsElapsed() / 1e6;
        if (i >= 3) ms.push_back(took);  // the first openings warm the caches
        tray.closeWindow();
        QApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    std::printf("tray window opening over %zu openings: median %.1f ms, p90 %.1f ms, max %.1f ms (target < 100 ms)\n",
                ms.size(), at(0.5), at(0.9), ms.back());
    return at(0.9) < 100.0 ? 0 : 1;
}
