#pragma once

#include <QString>
#include <QStringView>

#include <unordered_map>
#include <vector>

namespace tz {

// The runs of backticks of a text (each as long as the backticks go on), for
// finding where a code span closes: at the next run of exactly the opener's
// length. The runs are listed once, and the search for each length only moves
// forward, so all the searches over one text take time linear in its length.
class BacktickRuns {
public:
    explicit BacktickRuns(QStringView text);

    // Where the first run of `length` backticks that starts at or after `from`
    // begins; -1 when there is none. Successive calls with the same length
    // must not go back in `from`.
    qsizetype next(qsizetype length, qsizetype from);

    // The characters and runs visited so far.
    qint64 work() const { return work_; }

private:
    struct Runs {
        std::vector<qsizetype> starts;  // in text order
        std::size_t next = 0;           // the first run a later search may still return
    };
    std::unordered_map<qsizetype, Runs> byLength_;
    qint64 work_ = 0;
};

}  // namespace tz
