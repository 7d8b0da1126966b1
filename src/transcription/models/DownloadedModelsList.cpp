/*
 * Turns the state of the model catalogs and of the speech model into the rows and texts of the
 * downloaded models list. rows() keeps the ready files, while detail() and total() both render
 * sizes through fileSize(), so a row and the sum round alike. Nothing here holds state or touches
 * the disk.
 */
#include "transcription/models/DownloadedModelsList.h"

#include <cmath>

namespace tz {

namespace {

// `value` with at most `decimals` decimals, trailing zeros dropped.
QString trimmed(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    // Without a decimal point the zeros are significant: "100" must not become "1". With one,
    // "1.50" gives "1.5" and "12.0" gives "12".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

void addReady(QList<DownloadedModelRow>& rows, const QList<CatalogModelFile>& files, const QString& use) {
    for (const auto& file : files) {
        if (file.ready) rows.append({file.id, use, file.name, file.bytes});
    }
}

}  // namespace

QString DownloadedModelRow::detail() const {
    return use + QStringLiteral(" · ") + DownloadedModelsList::fileSize(bytes);
}

QString DownloadedModelRow::deleteLabel() const { return QStringLiteral("Delete ") + name; }

namespace DownloadedModelsList {

QList<DownloadedModelRow> rows(const QList<CatalogModelFile>& autocomplete, const QList<CatalogModelFile>& writing,
                               const QList<CatalogModelFile>& projectors, bool speechReady, qint64 speechBytes) {
    QList<DownloadedModelRow> list;
    addReady(list, autocomplete, QStringLiteral("Autocomplete"));
    addReady(list, writing, QStringLiteral("Writing"));
    // Projector files share the use of the writing models, so they follow them under the same
    // label.
    addReady(list, projectors, QStringLiteral("Writing"));
    if (speechReady) {
        list.append({QString::fromLatin1(kTranscriptionId), QStringLiteral("Transcription"),
                     QString::fromLatin1(kTranscriptionName), speechBytes});
    }
    return list;
}

std::optional<QString> total(const QList<DownloadedModelRow>& rows) {
    if (rows.isEmpty()) return std::nullopt;
    qint64 sum = 0;
    for (const auto& row : rows) sum += row.bytes;
    return fileSize(sum) + QStringLiteral(" in total");
}

QString fileSize(qint64 bytes) {
    if (bytes <= 0) return QStringLiteral("0 bytes");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" bytes");
    const double value = double(bytes);
    // Each limit sits where rounding would reach 1000 of the smaller unit: 999499 bytes give "999
    // KB", while 999500 would round to "1000 KB" and gives "1 MB" instead.
    if (value < 999'500) return QString::number(std::llround(value / 1e3)) + QStringLiteral(" KB");
    if (value < 999'950'000) return trimmed(value / 1e6, 1) + QStringLiteral(" MB");
    if (value < 999'995'000'000) return trimmed(value / 1e9, 2) + QStringLiteral(" GB");
    return trimmed(value / 1e12, 2) + QStringLiteral(" TB");
}

}  // namespace DownloadedModelsList

}  // namespace tz
