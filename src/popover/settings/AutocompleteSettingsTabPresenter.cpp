/*
 * Turns model entries, stored numbers, the computer's memory and the autocomplete status into
 * texts, row numbers and flags, with no widgets and no state kept between calls. The size text
 * feeds both the picker text and the download title, and the chosen model is found by the same id
 * lookup as the picker row. Lookups that find nothing answer with -1 or an empty optional, which a
 * caller has to test before using the result.
 */
#include "popover/settings/AutocompleteSettingsTabPresenter.h"

#include <QFile>

#include <algorithm>

namespace tz::popover::AutocompleteSettingsTabPresenter {

// Decimal gigabytes, rounded to one place: 1340000000 bytes give "1.3 GB", and 40000000 bytes give
// "0.0 GB".
QString sizeText(qint64 bytes) { return QString::asprintf("%.1f GB", double(bytes) / 1e9); }

QString pickerText(const AutocompleteModel& model) {
    return model.name + QStringLiteral(" \u00b7 ") + sizeText(model.bytes);
}

QString downloadTitle(const AutocompleteModel& model) {
    return QStringLiteral("Download (") + sizeText(model.bytes) + QLatin1Char(')');
}

AutocompleteModel chosen(const QList<AutocompleteModel>& models, const QString& id) {
    const int row = pickerIndex(models, id);
    // value() returns a default-made model when the list is empty, where indexing row 0 would be
    // out of range.
    return models.value(row < 0 ? 0 : row);
}

int pickerIndex(const QList<AutocompleteModel>& models, const QString& id) {
    for (int i = 0; i < models.size(); ++i) {
        if (models[i].id == id) return i;
    }
    return -1;
}

int wordsPerTabIndex(qint64 stored) {
    const auto* end = std::end(kWordsPerTabValues);
    // The row is the position in the array and not the number itself: 3 gives row 2, 0 gives row 4
    // and 7 gives -1.
    const auto* it = std::find(std::begin(kWordsPerTabValues), end, stored);
    return it == end ? -1 : int(it - std::begin(kWordsPerTabValues));
}

std::optional<qint64> installedMemory(const QString& meminfoPath) {
    QFile file(meminfoPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // At most 64 KiB are read, so a MemTotal line further down would not be found.
    const QByteArrayList lines = file.read(64 * 1024).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("MemTotal:")) continue;
        // mid(9) drops the label and simplified() the padding: "MemTotal:   16384000 kB" leaves
        // "16384000" and "kB", which makes 16777216000 bytes.
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.value(0).toLongLong(&ok);
        // value() gives an empty part when the line is too short, so a missing number or unit ends
        // here as unknown memory.
        if (!ok || kib <= 0 || parts.value(1) != "kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

bool lacksMemory(std::optional<qint64> installed, int advisedMemoryGB) {
    if (!installed) return false;
    // The 5 % slack is there because the kernel reports less than the fitted memory. With 16
    // advised the limit is about 16.32 billion bytes, so a computer reporting 16777216000 is not
    // warned.
    return double(*installed) < double(advisedMemoryGB) * 1073741824.0 * 0.95;
}

StatusLine statusLine(const AutocompleteStatus& status) {
    using K = AutocompleteStatus::Kind;
    // Each case sets just what differs from the struct's defaults: secondary colour, no symbol, no
    // spinner and no button.
    StatusLine line;
    line.visible = true;
    switch (status.kind) {
    case K::Off: line.visible = false; break;
    case K::Unsupported:
        line.text = QStringLiteral(
            "Autocomplete needs an X11 session to watch typing in other apps. Log in with an X11 (Xorg) session to "
            "use it.");
        line.color = ColorToken::Orange;
        line.symbol = QStringLiteral("exclamationmark.triangle.fill");
        break;
    case K::SignedOut: line.text = QStringLiteral("Sign in to Tavi to use autocomplete."); break;
    case K::NeedsModel: line.text = QStringLiteral("Download a model below to start."); break;
    case K::NeedsAccessibility:
        line.text = QStringLiteral(
            "Tavi needs the desktop's accessibility support to read the text field and take Tab while a suggestion "
            "shows.");
        line.action = QStringLiteral("Turn On");
        break;
    case K::Loading:
        line.text = QStringLiteral("Loading the model…");
        line.spinner = true;
        break;
    case K::Ready:
        line.text = QStringLiteral("Ready. Start typing in any app.");
        line.color = ColorToken::Green;
        line.symbol = QStringLiteral("checkmark.circle.fill");
        break;
    case K::Paused:
        line.text = status.text;
        line.symbol = QStringLiteral("pause.circle.fill");
        break;
    case K::Failed:
        line.text = status.text;
        line.color = ColorToken::Red;
        break;
    }
    return line;
}

QList<QPair<QString, QString>> disabledRows(const QMap<QString, QString>& apps) {
    QList<QPair<QString, QString>> rows;
    for (auto it = apps.begin(); it != apps.end(); ++it) rows.append({it.key(), it.value()});
    // The map hands out its entries in id order and the sort is stable, so apps with the same name
    // stay ordered by id.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return rows;
}

}  // namespace tz::popover::AutocompleteSettingsTabPresenter
