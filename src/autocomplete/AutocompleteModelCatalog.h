#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tz {

// One downloadable GGUF file of the built-in catalog, pinned to a hub commit
// and a SHA-256 digest.
struct AutocompleteModel {
    QString id;
    QString name;
    QString summary;
    QString repository;  // owner + "/" + repository name on the model hub
    QString revision;    // 40 lowercase hexadecimal characters
    QString fileName;    // name inside the repository
    QString sha256;      // 64 lowercase hexadecimal characters
    qint64 bytes = 0;
    int advisedMemoryGB = 0;
    std::optional<QString> storedName;  // name on disk when it differs from fileName

    // Hub base + repository + "/resolve/" + revision + "/" + fileName.
    QUrl downloadURL() const;
    // storedName, else fileName.
    QString diskName() const { return storedName.value_or(fileName); }

    bool operator==(const AutocompleteModel&) const = default;
};

namespace AutocompleteModelCatalog {
// The autocomplete models, in the order shown; the first is the default.
const QList<AutocompleteModel>& all();
// The autocomplete entry with exactly this id.
std::optional<AutocompleteModel> model(const QString& id);
// The entry for a stored setting: model(id), else the first entry.
AutocompleteModel resolve(const QString& id);

// The model hub base address ("…/"): the build setting unless a test replaced it.
QString hubBaseURL();
void setHubBaseURLForTesting(const QString& base);  // empty restores the build setting
}  // namespace AutocompleteModelCatalog

namespace LocalWritingModelCatalog {
const QList<AutocompleteModel>& all();
const QList<AutocompleteModel>& projectors();
}  // namespace LocalWritingModelCatalog

}  // namespace tz
