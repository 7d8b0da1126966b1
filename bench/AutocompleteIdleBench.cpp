// What autocomplete costs this process while it is on and nobody types, and
// while someone types at 10 keys a second (each key held 60 ms) into a program
// in which autocomplete is turned off: the CPU time of the whole process as a
// share of one core, on the real desktop layer.
//
//   tz_autocomplete_idle_bench [--seconds N]
//
// Needs an X display with the accessibility bus (e.g. under the test session), zenity and xdotool.

#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "core/UserDefaults.h"
#include "platform/Platform.h"

#include "autocomplete/TinyGguf.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace tz;

namespace {

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) spin(20);
    return done();
}

// User and system CPU seconds of this process, all threads.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one core this process used while `work` ran for `seconds`.
double percentOfACore(double seconds, const std::function<void()>& work) {
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    work();
    while (wall.elapsed() < qint64(seconds * 1000)) spin(50);
    return 100 * (cpuSeconds() - before) / (double(wall.elapsed()) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    double seconds = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--seconds")) seconds = std::max(5.0, atof(argv[i + 1]));
    }
    QTemporaryDir dir;
    AutocompleteModelStore::setModelsFolderForTesting(dir.path());
    UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json"))));
    UserDefaults::shared().setBool(QStringLiteral("autocompleteEnabled"), true);
    // Typing goes to zenity, in which the user turned autocomplete off: the key path alone.
    UserDefaults::shared().setStringDictionary(QStringLiteral("autocompleteDisabledApps"),
                                               {{QStringLiteral("Zenity"), QStringLiteral("Zenity")}});
    const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
    if (auto error = test::writeTinyGguf(AutocompleteModelStore::fileURL(entry).toStdString(), {})) {
        std::fprintf(stderr, "model: %s\n", error->c_str());
        return 1;
    }
    QFile marker(AutocompleteModelStore::markerURL(entry));
    marker.open(QIODevice::WriteOnly);
    marker.close();

    const auto platform = platform::Platform::createLinux();
    if (platform.accessibility.isProvided() && !platform.accessibility->isEnabled()) platform.accessibility->enable();
    QProcess zenity;
    zenity.start(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--text=Bench")});
    if (!zenity.waitForStarted(5000) || !waitFor([&] {
            auto w = platform.activeWindow->current();
            return w && w->pid == zenity.processId();
        }, 10000)) {
        std::fprintf(stderr, "zenity's window never became active (a window manager is needed)\n");
        return 1;
    }

    auto services = AutocompleteManager::Services::of(platform);
    services.signedIn = [] { return true; };
    services.ownBundleID = QStringLiteral("tavi-zorvik");
    AutocompleteManager manager(std::move(services));
    if (!waitFor([&] { return manager.status().kind == AutocompleteManager::Status::Kind::Ready; }, 10000)) {
        std::fprintf(stderr, "status %s\n", qUtf8Printable(manager.status().describe()));
        return 1;
    }
    spin(2000);  // the first scans and reads are done

    const double idle = percentOfACore(seconds, [] {});
    // One xdotool for the whole stretch: 10 keys a second, each held 60 ms.
    QStringList keys;
    const int count = int(seconds * 10);
    for (int i = 0; i < count; ++i) {
        const QString key = i % 6 == 5 ? QStringLiteral("space") : QString(QChar(u'a' + i % 26));
        keys << QStringLiteral("keydown") << key << QStringLiteral("sleep") << QStringLiteral("0.06")
             << QStringLiteral("keyup") << key << QStringLiteral("sleep") << QStringLiteral("0.04");
    }
    QProcess typist;
    const double typing = percentOfACore(seconds, [&] { typist.start(QStringLiteral("xdotool"), keys); });
    typist.waitForFinished(10000);
    std::printf("autocomplete on, %.0f s each, share of one core for this process:\n", seconds);
    std::printf("  idle                                  %6.3f %%  (goal 0.1 %%)\n", idle);
    std::printf("  typing 10 keys/s, autocomplete off there %6.3f %%  (goal 0.5 %%)\n", typing);
    manager.shutdown();
    zenity.kill();
    zenity.waitForFinished(2000);
    UserDefaults::setSharedForTesting(nullptr);
    return 0;
}
