#include "autocomplete/AutocompleteText.h"

#include <QList>

namespace tz::AutocompleteText {

namespace {

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) { return QChar::isSpace(c); }

bool isControl(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

QString fromCodePoints(const QList<uint>& points, qsizetype from, qsizetype to) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + from, to - from);
}

}  // namespace

QString leadingWords(const QString& text, int count) {
    if (count < 1) return text;
    const QList<uint> points = text.toUcs4();
    int words = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const bool space = isSpace(points[i]);
        if (!space && !inWord) ++words;
        if (space && inWord && words == count) return fromCodePoints(points, 0, i);
        inWord = !space;
    }
    return text;
}

std::optional<QString> sanitize(const QString& text, int maxWords) {
    QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (isLineBreak(points[i])) {
            points.resize(i);
            break;
        }
    }
    QList<uint> kept;
    kept.reserve(points.size());
    for (uint c : points) {
        if (c == 0xFFFD) return std::nullopt;
        if (c == '\t') {
            kept.append(' ');
        } else if (!isControl(c)) {
            kept.append(c);
        }
    }
    QString result = leadingWords(fromCodePoints(kept, 0, kept.size()), std::max(maxWords, 1));
    QList<uint> resultPoints = result.toUcs4();
    if (resultPoints.size() > 120) {
        qsizetype cut = -1;
        for (qsizetype i = 119; i >= 0; --i) {
            if (isSpace(resultPoints[i])) {
                cut = i;
                break;
            }
        }
        if (cut < 0) return std::nullopt;
        resultPoints.resize(cut);
    }
    while (!resultPoints.isEmpty() && isSpace(resultPoints.last())) resultPoints.removeLast();
    bool hasLetterOrNumber = false;
    for (uint c : resultPoints) {
        if (QChar::isLetterOrNumber(c)) {
            hasLetterOrNumber = true;
            break;
        }
    }
    if (!hasLetterOrNumber) return std::nullopt;
    return fromCodePoints(resultPoints, 0, resultPoints.size());
}

}  // namespace tz::AutocompleteText
