#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tz {

// A model file of a catalog (autocomplete, writing, image projector) as the list needs it.
struct CatalogModelFile {
    QString id;
    QString name;
    qint64 bytes = 0;  // the size the catalog declares
    bool ready = false;
};

// One line of the downloaded models list.
struct DownloadedModelRow {
    QString id;   // the catalog id, or "transcription" for the speech models
    QString use;  // "Autocomplete", "Writing" or "Transcription"
    QString name;
    qint64 bytes = 0;

    QString detail() const;       // use, " · " and the size
    QString deleteLabel() const;  // the Delete button's accessible name
    bool operator==(const DownloadedModelRow&) const = default;
};

// What the downloaded models list shows: every model file on this computer with
// its size, speech models last. Plain data in, texts out.
namespace DownloadedModelsList {

inline constexpr const char* kTranscriptionId = "transcription";
inline constexpr const char* kTranscriptionName = "Whisper large-v3 turbo";
inline constexpr const char* kHeading = "Downloaded models";
inline constexpr const char* kEmpty = "No local models are downloaded.";
inline constexpr const char* kFootnote =
    "Models run on this computer and can be downloaded again in Transcription, Assistant or Autocomplete.";

// The ready files of each catalog in catalog order, then the speech models when ready.
QList<DownloadedModelRow> rows(const QList<CatalogModelFile>& autocomplete, const QList<CatalogModelFile>& writing,
                               const QList<CatalogModelFile>& projectors, bool speechReady, qint64 speechBytes);
// The sum of all rows' sizes followed by " in total"; nothing when there are no rows.
std::optional<QString> total(const QList<DownloadedModelRow>& rows);
// A file size in decimal units, as file managers show it: "0 bytes", "12 KB", "574 MB", "1.23 GB".
QString fileSize(qint64 bytes);

}  // namespace DownloadedModelsList

}  // namespace tz
