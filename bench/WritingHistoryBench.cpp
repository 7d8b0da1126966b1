// How long "Load more" takes on the writing history page: from the new page's
// state to the page laid out and painted, for every page of 50 sessions up to
// 1,000 (the goal: the page that reaches 1,000 in 16 ms or less), and the
// memory the page holds then. Run it on an X server or offscreen:
//   QT_QPA_PLATFORM=offscreen build-bench/bench/tz_writing_history_bench [sessions] [rounds]
#include "core/TaviTheme.h"
#include "writing/views/WritingHistoryView.h"
#include "writing/views/WritingViewModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Makes test sessions numbered from `from` to `from + count - 1`, so page(50, 50) carries on where
// page(0, 50) ended and no id repeats. updatedAt drops by 3,600,000 per session, which keeps later
// pages older. Sessions 0, 3, 6 and so on get no project name, so rows of both kinds are laid out.
QList<tz::writing::WritingSessionSummary> page(int from, int count) {
    QList<tz::writing::WritingSessionSummary> sessions;
    for (int i = from; i < from + count; ++i) {
        tz::writing::WritingSessionSummary s;
        s.id = QStringLiteral("session-%1").arg(i);
        s.title = QStringLiteral("Reply to the team about the quarterly numbers, draft %1").arg(i);
        s.updatedAt = 1699963200000.0 - i * 3600000.0;
        if (i % 3) s.projectName = QStringLiteral("Quarterly report");
        sessions << s;
    }
    return sessions;
}

// Finds the "VmRSS:" line, drops those six characters and takes the first word of the rest, so
// "VmRSS:  51200 kB" gives 51200. Returns -1 where /proc cannot be read or has no such line.
long rssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which becomes 50 here. At least one page must
    // exist, because perPage.back() is read at the end.
    const int total = argc > 1 ? std::max(50, atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    constexpr int kPage = 50;
    const bool verbose = qEnvironmentVariableIsSet("TZ_BENCH_VERBOSE");

    std::vector<std::vector<double>> perPage(total / kPage);
    long rss = 0;
    for (int round = 0; round < rounds; ++round) {
        // Declared before the window so that it is destroyed after it: the view is a child of the
        // window and was built on this model.
        tz::writing::WritingViewModel model;
        QWidget window;
        window.resize(620, 600);
        tz::TaviTheme::style(&window);
        auto* view = new tz::writing::WritingHistoryView(model, &window);
        view->setGeometry(20, 90, 580, 490);
        tz::writing::WritingViewState state;
        state.phase = tz::writing::WritingPhase::History;
        state.nextCursor = QStringLiteral("next");
        model.setState(state);
        window.show();
        // Lets the first show and layout finish before any timing, so their cost does not fall on
        // page 1.
        for (int i = 0; i < 20; ++i) QApplication::processEvents();

        for (int p = 0; p < total / kPage; ++p) {
            // The sessions are made before the timer starts, so generating them is not measured.
            // The list keeps growing, so step p shows (p + 1) * 50 sessions.
            state.sessions += page(p * kPage, kPage);
            QElapsedTimer timer;
            timer.start();
            model.setState(state);
            const qint64 built = timer.nsecsElapsed();
            QApplication::processEvents();  // the layout request
            const qint64 laidOut = timer.nsecsElapsed();
            // repaint() paints at once, where update() would only queue the work and leave it out
            // of the measured time.
            window.repaint();
            perPage[p].push_back(timer.nsecsElapsed() / 1e6);
            if (verbose)
                std::printf("  page %d: state %.2f ms, layout %.2f ms, paint %.2f ms\n", p + 1, built / 1e6,
                            (laidOut - built) / 1e6, (timer.nsecsElapsed() - laidOut) / 1e6);
        }
        // Read while this round's window still holds its full list; the highest round is kept.
        rss = std::max(rss, rssKb());
    }

    std::printf("writing history page, %d rounds: ms to add a page of %d sessions (median, max)\n", rounds, kPage);
    for (size_t p = 0; p < perPage.size(); ++p) {
        auto times = perPage[p];
        std::sort(times.begin(), times.end());
        // Prints the first page, every fourth and the last: with 20 pages those are 1, 4, 8, 12,
        // 16 and 20.
        if ((p + 1) % 4 == 0 || p == 0 || p + 1 == perPage.size())
            std::printf("  %4zu -> %4zu sessions: %7.2f  %7.2f\n", p * kPage, (p + 1) * kPage, times[times.size() / 2],
                        times.back());
    }
    auto last = perPage.back();
    std::sort(last.begin(), last.end());
    std::printf("page reaching %d sessions: median %.2f ms (goal <= 16 ms): %s\n", total, last[last.size() / 2],
                last[last.size() / 2] <= 16.0 ? "met" : "MISSED");
    std::printf("resident memory at %d sessions: %.1f MB\n", total, rss / 1024.0);
    return 0;
}
