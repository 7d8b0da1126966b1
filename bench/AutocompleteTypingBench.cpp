// Autocomplete in another application, end to end on the real desktop layer:
// a GTK field (zenity --entry) is typed into with xdotool, and for each shown
// suggestion the pass is split into reading the field, building the prompt,
// the model's first words (a generated tiny model) and drawing the ghost text.
// Then the CPU time of each of our threads over a stretch of typing and a
// stretch of idling (the key watcher's thread among them).
//
// With --cost, what autocomplete costs while it is on: the whole process's CPU
// as a share of one core while nobody types, and while someone types at 10
// keys a second (each key held 60 ms) into zenity with autocomplete turned off
// there (the key path alone, no suggestion), each for N seconds. The process
// table is read for other autocomplete programs once a minute: an idle
// stretch of 60 s or more takes in one such scan.
//
//   tz_autocomplete_typing_bench [--words N] [--cost N]
//
// Needs an X display with the accessibility bus (e.g. under the test session), zenity and xdotool.

#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "autocomplete/views/AutocompleteOverlay.h"
#include "core/UserDefaults.h"
#include "platform/Platform.h"

#include "autocomplete/TinyGguf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

using namespace tz;

namespace {

// Runs the event loop, sleeping while nothing happens (a busy loop would take the core the model needs).
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > ms) loop.quit();
    });
    poll.start(2);
    if (!done()) loop.exec();
    return done();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CPU seconds per thread name of this process.
std::map<QString, double> threadCpu() {
    std::map<QString, double> out;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        const QString line = QString::fromUtf8(stat.readAll());
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() < 13) continue;
        out[name] += (fields[11].toDouble() + fields[12].toDouble()) / double(ticks);
    }
    return out;
}

void printCpu(const char* what, const std::map<QString, double>& before, const std::map<QString, double>& after,
              double seconds) {
    std::printf("CPU while %s (%.0f s), %% of one core per thread:\n", what, seconds);
    for (const auto& [name, cpu] : after) {
        const double used = cpu - (before.count(name) ? before.at(name) : 0);
        if (used > 0) std::printf("  %-28s %6.3f %%\n", qUtf8Printable(name), 100 * used / seconds);
    }
}

// User and system CPU seconds of the whole process.
double processCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one core this process used while `start` began some work and `seconds` passed.
double percentOfACore(double seconds, const std::function<void()>& start) {
    const double before = processCpu();
    QElapsedTimer wall;
    wall.start();
    start();
    spin(int(seconds * 1000));
    return 100 * (processCpu() - before) / (double(wall.elapsed()) / 1000);
}

// Idle, then 10 keys a second (each held 60 ms) from one xdotool for the whole stretch.
void measureCost(double seconds) {
    spin(2000);  // the first scans and reads are done
    const auto idleBefore = threadCpu();
    const double idle = percentOfACore(seconds, [] {});
    const auto idleAfter = threadCpu();
    QStringList keys;
    for (int i = 0; i < int(seconds * 10); ++i) {
        const QString key = i % 6 == 5 ? QStringLiteral("space") : QString(QChar(u'a' + i % 26));
        keys << QStringLiteral("keydown") << key << QStringLiteral("sleep") << QStringLiteral("0.06")
             << QStringLiteral("keyup") << key << QStringLiteral("sleep") << QStringLiteral("0.04");
    }
    QProcess typist;
    const auto typingBefore = threadCpu();
    const double typing = percentOfACore(seconds, [&] { typist.start(QStringLiteral("xdotool"), keys); });
    const auto typingAfter = threadCpu();
    if (!typist.waitForFinished(10000)) {
        typist.kill();
        typist.waitForFinished(2000);
    }
    // A typist stopped between a key's press and release leaves the key down: the X
    // server would repeat it into the next run's field, 25 times a second.
    QStringList release{QStringLiteral("keyup")};
    for (char c = 'a'; c <= 'z'; ++c) release << QString(QChar(c));
    release << QStringLiteral("space");
    QProcess::execute(QStringLiteral("xdotool"), release);
    printCpu("idle", idleBefore, idleAfter, seconds);
    printCpu("typing", typingBefore, typingAfter, seconds);
    std::printf("autocomplete on, %.0f s each, share of one core for the whole process:\n", seconds);
    std::printf("  idle                                        %6.3f %%  (goal 0.1 %%)\n", idle);
    std::printf("  typing 10 keys/s where autocomplete is off  %6.3f %%  (goal 0.5 %%)\n", typing);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int words = 20;
    double costSeconds = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--words")) words = std::max(1, atoi(argv[i + 1]));
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--cost")) costSeconds = std::max(5.0, atof(argv[i + 1]));
    }
    QTemporaryDir dir;
    AutocompleteModelStore::setModelsFolderForTesting(dir.path());
    UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json"))));
    UserDefaults::shared().setBool(QStringLiteral("autocompleteEnabled"), true);
    UserDefaults::shared().setBool(QStringLiteral("autocompleteUsesScreenText"), false);
    if (costSeconds > 0) {
        UserDefaults::shared().setStringDictionary(QStringLiteral("autocompleteDisabledApps"),
                                                   {{QStringLiteral("Zenity"), QStringLiteral("Zenity")}});
    }
    const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
    test::TinyGgufOptions model;
    model.favouredToken = test::tinyGgufTokenId("\xE2\x96\x81the");
    if (auto error = test::writeTinyGguf(AutocompleteModelStore::fileURL(entry).toStdString(), model)) {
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
    if (!zenity.waitForStarted(5000)) {
        std::fprintf(stderr, "zenity did not start\n");
        return 1;
    }
    if (!waitFor([&] {
            auto w = platform.activeWindow->current();
            return w && w->pid == zenity.processId();
        }, 10000)) {
        std::fprintf(stderr, "zenity's window never became active (a window manager is needed)\n");
        return 1;
    }

    auto services = AutocompleteManager::Services::of(platform);
    services.makeOverlay = [] { return std::make_unique<AutocompleteOverlay>(); };
    services.signedIn = [] { return true; };
    services.ownBundleID = QStringLiteral("tavi-zorvik");
    AutocompleteManager manager(std::move(services));
    if (manager.status().kind != AutocompleteManager::Status::Kind::Ready) {
        std::fprintf(stderr, "status %s\n", qUtf8Printable(manager.status().describe()));
        return 1;
    }
    if (costSeconds > 0) {
        measureCost(costSeconds);
        manager.shutdown();
        zenity.kill();
        zenity.waitForFinished(2000);
        UserDefaults::setSharedForTesting(nullptr);
        return 0;
    }
    std::vector<AutocompleteManager::PassTimings> passes;
    manager.onShown = [&](const AutocompleteManager::PassTimings& t) { passes.push_back(t); };

    // xdotool runs beside the event loop, as another program's typing would.
    const auto xdotool = [](const QString& text) {
        QProcess typist;
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
        waitFor([&] { return typist.state() == QProcess::NotRunning; }, 10000);
    };
    // Warm-up: the model loads with the first suggestion.
    xdotool(QStringLiteral("hello "));
    waitFor([&] { return !passes.empty(); }, 20000);
    passes.clear();

    const auto idleBefore = threadCpu();
    spin(5000);
    const auto idleAfter = threadCpu();

    const auto typingBefore = threadCpu();
    QElapsedTimer typing;
    typing.start();
    for (int i = 0; i < words; ++i) {
        const size_t seen = passes.size();
        xdotool(QStringLiteral("meeting "));
        waitFor([&] { return passes.size() > seen; }, 5000);
    }
    const double typingSeconds = double(typing.elapsed()) / 1000;
    const auto typingAfter = threadCpu();

    std::vector<double> read, prompt, first, draw, rest;
    for (const auto& p : passes) {
        read.push_back(p.fieldRead);
        prompt.push_back(p.promptBuild);
        first.push_back(p.model);
        draw.push_back(p.drawing);
        rest.push_back(p.fieldRead + p.promptBuild + p.drawing);
    }
    std::printf("suggestions shown: %zu of %d typed words\n", passes.size(), words);
    std::printf("median ms: field read %.2f, prompt build %.3f, model %.2f, drawing %.2f; all but the model %.2f "
                "(after the %d ms pause)\n",
                median(read), median(prompt), median(first), median(draw), median(rest),
                AutocompleteManager::kTypedDelayMs);
    printCpu("idle", idleBefore, idleAfter, 5);
    printCpu("typing", typingBefore, typingAfter, typingSeconds);
    manager.shutdown();
    zenity.kill();
    zenity.waitForFinished(2000);
    UserDefaults::setSharedForTesting(nullptr);
    return 0;
}
