// How long the tray window takes to open on a warm app: from the click on the
// tray icon until the window is shown and its first frame is painted and flushed,
// over repeated openings on an X server with a tray host. The click is a real
// pointer click (xdotool); the clock starts when the press reaches the app.
// Run it under Xvfb with trayer:
//   xvfb-run -a sh -c 'trayer --edge top --align right --widthtype request --height 24 & sleep 1;
//                      build-bench/bench/tz_popover_open_bench 40; kill $!'
// Without a tray host it falls back to timing the open call the click makes.
// Settings and notes go to a private temporary home.
#include "app/AppState.h"
#include "app/TrayItem.h"
#include "popover/PopoverShell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Starts the clock at the press on the tray icon and stops it once the tray
// window's expose has been handled: Qt paints and flushes the whole window
// while it handles that event, so the stop is after the first frame is out.
class OpenWatch final : public QObject {
public:
    QWidget* window = nullptr;
    QElapsedTimer clock;
    qint64 pressedAt = -1;
    qint64 paintedAt = -1;
    int paints = 0;

    void reset() {
        pressedAt = -1;
        paintedAt = -1;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && widget->window() != window && pressedAt < 0)
                pressedAt = clock.nsecsElapsed();
            break;
        case QEvent::Paint:
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == window) ++paints;
            break;
        case QEvent::Expose:
            if (window && watched == window->windowHandle() && window->isVisible()) {
                const int before = paints;
                const bool handled = watched->event(event);  // paints and flushes the window
                if (paints > before && paintedAt < 0) paintedAt = clock.nsecsElapsed();
                return handled;
            }
            break;
        default:
            break;
        }
        return false;
    }
};

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool click(const QPoint& at) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                              QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    return xdotool.waitForFinished(5000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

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
    constexpr int warmup = 3;

    tz::app::AppState state(tz::app::AppState::Services{});
    tz::app::TrayItem tray(state);
    auto* shell = new tz::popover::PopoverShell(state, false);
    tray.setContent(shell);
    // The tray window (a popup that hides again) with or without a tray host.
    const bool hosted = QSystemTrayIcon::isSystemTrayAvailable();
    tray.show(true);
    QRect icon;
    if (hosted && waitFor([&] { return tray.trayIcon()->geometry().isValid(); }, 10000)) {
        // The host first maps the icon at its own origin, then moves it into place.
        settle(1000);
        icon = tray.trayIcon()->geometry();
    }
    const bool clicks = icon.isValid();
    if (!clicks)
        std::fprintf(stderr, "no tray icon on screen (is a tray host such as trayer running?): timing the open call\n");

    OpenWatch watch;
    watch.window = tray.window();
    watch.clock.start();
    app.installEventFilter(&watch);

    std::vector<double> ms;
    int timeouts = 0;
    for (int i = 0; i < rounds + warmup; ++i) {
        watch.reset();
        if (clicks) {
            if (!click(tray.trayIcon()->geometry().center())) {
                std::fprintf(stderr, "xdotool failed\n");
                return 2;
            }
        } else {
            watch.pressedAt = watch.clock.nsecsElapsed();
            tray.openWindow();
        }
        const bool painted = waitFor([&] { return watch.pressedAt >= 0 && watch.paintedAt >= 0; }, 5000);
        if (!painted) {
            ++timeouts;
            std::fprintf(stderr, "opening %d not seen: press %s, window %s, %d paints so far\n", i,
                         watch.pressedAt >= 0 ? "seen" : "not seen", tray.window()->isVisible() ? "shown" : "hidden",
                         watch.paints);
        }
        const double took = double(watch.paintedAt - watch.pressedAt) / 1e6;
        if (painted && i >= warmup) ms.push_back(took);
        if (painted && qEnvironmentVariableIsSet("TZ_BENCH_VERBOSE")) std::fprintf(stderr, "%.1f ms\n", took);
        tray.closeWindow();
        // The tray ignores a click right after the window closed (it is the click that closed it).
        settle(400);
    }
    if (ms.empty()) {
        std::printf("tray window opening: no opening was seen painted (%d timed out)\n", timeouts);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    std::printf("tray window opening (%s) over %zu openings: median %.1f ms, p90 %.1f ms, max %.1f ms, "
                "%d timed out (target < 100 ms)\n",
                clicks ? "click on the tray icon to painted" : "open call to painted", ms.size(), at(0.5), at(0.9),
                ms.back(), timeouts);
    return timeouts == 0 && at(0.9) < 100.0 ? 0 : 1;
}
