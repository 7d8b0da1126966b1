// Inline Markdown parsing of comment texts on hostile inputs: the parser's
// time and its counted work at several sizes of each input, and the growth
// from one size to the next. Linear parsing grows about as much as the text
// (x5 from 20,000 to 100,000 characters); quadratic parsing grows with the
// square (x25). The "blocks" column is the whole block parse of a message (the
// preparation of the text included: mentions, reserved tokens and bare
// addresses rewritten outside code), as a conversation bubble runs it; the
// "compact" column is the one-line text of the last-comment card.
//
// Then the tray window's last-comment card: a message of 10,000 to 200,000
// characters shown in the two-line compact form, built, laid out at the card's
// width and painted, as the window does when the comment arrives.
//
//   tz_comment_inline_bench [--sizes 20000,100000,200000] [--repeat N] [--only TEXT]
//
// --only runs the inputs whose name holds TEXT ("card" for the card alone).
// Without a display the card is drawn off screen.

#include "assistant/text/CommentInline.h"
#include "assistant/text/ZorvikCommentMarkup.h"
#include "assistant/ui/ZorvikCommentText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Family {
    const char* name;
    std::function<QString(int)> make;  // a text of about n characters
};

std::function<QString(int)> repeated(const QString& unit) {
    return [unit](int n) { return unit.repeated(n / unit.size() + 1).left(n); };
}

std::vector<Family> families() {
    return {
        {"\"[](\" repeated", repeated(QStringLiteral("[]("))},
        {"\"[](()\" repeated", repeated(QStringLiteral("[](()"))},
        {"\"[](x (\" repeated", repeated(QStringLiteral("[](x ("))},
        {"\"[](<\" repeated", repeated(QStringLiteral("[](<"))},
        {"\"[\"s, then links", [](int n) {
             return QString(QStringLiteral("[")).repeated(n / 2) + QStringLiteral("[a](b)").repeated(n / 12);
         }},
        {"backtick runs 1, 2, 3, ...", [](int n) {
             QString s;
             for (int len = 1; s.size() < n; ++len) s += QString(len, u'`') + u'x';
             return s;
         }},
        {"\"<ab:\" repeated", repeated(QStringLiteral("<ab:"))},
        {"\"&#x1F6&amp\" repeated", repeated(QStringLiteral("&#x1F6&amp"))},
        {"\"*a _a **b ~~c \" repeated", repeated(QStringLiteral("*a _a **b ~~c "))},
        {"plain prose with links", repeated(QStringLiteral("See [the notes](https://x.example/n) and *this*. "))},
        {"address, then \")\"s", [](int n) { return QStringLiteral("https://x.example/a") + QString(n, u')'); }},
        {"address, then \"]\"s", [](int n) { return QStringLiteral("https://x.example/a") + QString(n, u']'); }},
        {"mentions", repeated(QStringLiteral("@Ann#u1 @Bo#u2###x @Cy###y "))},
        {"addresses and `code`", repeated(QStringLiteral("https://x.example/a `b` "))},
        {"\"@a\" repeated, then \"#\"", [](int n) { return QStringLiteral("@a").repeated(n / 2) + u'#'; }},
        {"\"@a###\" repeated", repeated(QStringLiteral("@a###"))},
        {"blanks, a word, a line end", [](int n) {
             return QStringLiteral("x") + QString(n, u' ') + QStringLiteral("y\nz");
         }},
        {"no-break spaces, a word, a line end", [](int n) {
             return QStringLiteral("x") + QString(n, QChar(0xA0)) + QStringLiteral("y\nz");
         }},
        {"\"[quote]\" repeated", repeated(QStringLiteral("[quote]a\n"))},
        {"line ends", repeated(QStringLiteral("\n"))},
        {"fences", repeated(QStringLiteral("```\n"))},
        {"reserved token, no blank", [](int n) { return QStringLiteral("zq7HIDDENt0k3n1").repeated(n / 15 + 1); }},
        {"\"https://\" repeated", repeated(QStringLiteral("https://"))},
        {"short addresses", repeated(QStringLiteral("http://a.b "))},
    };
}

// Mentions become contact links of this project.
const std::optional<QString> kProject = QStringLiteral("p1");

template <typename F>
double medianMs(int repeat, F run) {
    std::vector<double> ms;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer timer;
        timer.start();
        run();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes = {20000, 100000, 200000};
    int repeat = 5;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& s : args[i + 1].split(u',')) sizes.push_back(s.toInt());
        } else if (args[i] == QLatin1String("--repeat")) {
            repeat = std::max(1, args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--only")) {
            only = args[i + 1];
        }
    }

    std::printf("%-36s %9s %12s %10s %8s %8s %12s %12s\n", "input", "chars", "work", "parse ms", "x work", "x time",
                "blocks ms", "compact ms");
    for (const Family& f : families()) {
        if (!QString::fromUtf8(f.name).contains(only)) continue;
        qint64 lastWork = 0;
        double lastMs = 0;
        for (int n : sizes) {
            const QString text = f.make(n);
            qint64 work = 0;
            tz::parseCommentInline(text, work);
            const double ms = medianMs(repeat, [&] { tz::parseCommentInline(text); });
            const double blocksMs = medianMs(repeat, [&] { tz::ZorvikCommentMarkup::blocks(text, {}, kProject); });
            const double compactMs = medianMs(repeat, [&] { tz::ZorvikCommentMarkup::compactText(text, {}, kProject); });
            if (lastWork > 0)
                std::printf("%-36s %9lld %12lld %10.2f %8.2f %8.2f %12.2f %12.2f\n", f.name,
                            static_cast<long long>(text.size()), static_cast<long long>(work), ms,
                            double(work) / double(lastWork), ms / lastMs, blocksMs, compactMs);
            else
                std::printf("%-36s %9lld %12lld %10.2f %8s %8s %12.2f %12.2f\n", f.name,
                            static_cast<long long>(text.size()), static_cast<long long>(work), ms, "", "", blocksMs,
                            compactMs);
            lastWork = work;
            lastMs = ms;
        }
    }

    if (QStringLiteral("card").contains(only) || only.isEmpty()) {
        std::printf("\n%-30s %9s %16s\n", "last-comment card (2 lines)", "chars", "build+layout ms");
        const QString unit = QStringLiteral("A reply with **bold** words, a [link](https://x.example/a) and more text. ");
        for (int n : {10000, 100000, 200000}) {
            const QString message = unit.repeated(n / unit.size() + 1).left(n);
            const double ms = medianMs(repeat, [&] {
                tz::ZorvikCommentText::Content content;
                content.source = message;
                content.projectId = kProject;
                content.presentation = tz::ZorvikCommentText::Compact{2};
                tz::ZorvikCommentText card(std::move(content), {});
                card.setTextFont(QFont(card.font().family(), 11));
                // The card's width in the tray window: laid out, then painted.
                card.resize(300, card.heightForWidth(300) > 0 ? card.heightForWidth(300) : card.sizeHint().height());
                card.show();
                card.grab();
            });
            std::printf("%-30s %9d %16.2f\n", "message", n, ms);
        }
    }
    return 0;
}
