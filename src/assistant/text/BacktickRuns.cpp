/*
 * Groups the starts of the backtick runs by length in one pass, so that next looks only at runs of
 * the wanted length.
 */
#include "assistant/text/BacktickRuns.h"

namespace tz {

BacktickRuns::BacktickRuns(QStringView text) {
    const qsizetype size = text.size();
    for (qsizetype k = 0; k < size;) {
        ++work_;
        if (text[k] != u'`') {
            ++k;
            continue;
        }
        qsizetype m = k;
        while (m < size && text[m] == u'`') ++m;
        work_ += m - k;
        byLength_[m - k].starts.push_back(k);
        k = m;
    }
}

qsizetype BacktickRuns::next(qsizetype length, qsizetype from) {
    const auto found = byLength_.find(length);
    if (found == byLength_.end()) return -1;
    Runs& runs = found->second;
    // The cursor stays on the run it returns, so asking again from the same position gives the
    // same answer.
    while (runs.next < runs.starts.size() && runs.starts[runs.next] < from) {
        ++work_;
        ++runs.next;
    }
    return runs.next < runs.starts.size() ? runs.starts[runs.next] : -1;
}

}  // namespace tz
