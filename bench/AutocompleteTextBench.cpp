// The text rules that run on every keystroke in a large document: the start of
// line check, carrying a shown suggestion, the prompt window and its split,
// and the reader's empty and end-of-line checks, at growing document sizes
// (Latin text with a few accents and line breaks, and the same with emoji).
//
//   tz_autocomplete_text_bench [--rounds N]

#include "autocomplete/AutocompleteText.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tz;

namespace {

QString document(qsizetype size, bool emoji) {
    const QString line = emoji ? QStringLiteral("The caf\u00e9 meeting \U0001F44D moved to Thursday, said Ren\u00e9e.\n")
                               : QStringLiteral("The caf\u00e9 meeting moved to Thursday afternoon, said Ren\u00e9e.\n");
    QString text;
    while (text.size() < size) text += line;
    text.truncate(size);
    return text + QStringLiteral(" and the");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One keystroke's worth of the rules, as the suggestion cycle and the field reader run them.
int keystroke(const QString& text, const AutocompleteSuggestion& shown) {
    int sink = 0;
    sink += AutocompleteText::isEffectivelyEmpty(text, QStringLiteral("Write something")) ? 1 : 0;
    sink += AutocompleteText::caretIsAtLineEnd(QString()) ? 1 : 0;
    sink += AutocompleteText::isAtStartOfLine(text) ? 1 : 0;
    sink += AutocompleteText::advance(shown, text) ? 1 : 0;
    const QString window = AutocompleteText::contextWindow(text, 1500, 500);
    sink += AutocompleteText::promptParts(window) ? 1 : 0;
    return sink;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    std::printf("%-8s %10s %14s\n", "text", "characters", "ms/keystroke");
    int sink = 0;
    for (bool emoji : {false, true}) {
        for (qsizetype size : {1'000, 10'000, 99'000}) {
            const QString text = document(size, emoji);
            // A suggestion shown one character earlier, which the typed character matches.
            const AutocompleteSuggestion shown{text.chopped(1), QStringLiteral("e meeting")};
            std::vector<double> ms;
            for (int r = 0; r < rounds; ++r) {
                QElapsedTimer t;
                t.start();
                sink += keystroke(text, shown);
                ms.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            std::printf("%-8s %10lld %14.3f\n", emoji ? "emoji" : "latin", (long long)text.size(), median(ms));
        }
    }
    return sink < 0 ? 1 : 0;
}
