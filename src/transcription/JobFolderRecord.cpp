/*
 * Keeps a small record as compact JSON in job.json inside a given folder and reads it back.
 * Writing leaves out unset fields, and reading leaves a field unset when its key is missing or
 * malformed, so both sides agree on what absence means.
 */
#include "transcription/JobFolderRecord.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace tz {

namespace {
const QString kStartedAt = QStringLiteral("startedAt");
const QString kKeptBecause = QStringLiteral("keptBecause");
constexpr qint64 kMaxRecordBytes = 64 * 1024;
}  // namespace

QString JobFolderRecord::pathIn(const QString& folder) {
    return folder + QStringLiteral("/job.json");
}

bool JobFolderRecord::writeTo(const QString& folder) const {
    QJsonObject o;
    if (startedAt.isValid()) o.insert(kStartedAt, startedAt.toUTC().toString(Qt::ISODateWithMs));
    if (keptBecause) o.insert(kKeptBecause, *keptBecause);
    QSaveFile file(pathIn(folder));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    // A failed write also makes commit() return false, and then any earlier record stays as it
    // was.
    return file.commit();
}

JobFolderRecord JobFolderRecord::readFrom(const QString& folder) {
    JobFolderRecord record;
    QFile file(pathIn(folder));
    if (!file.open(QIODevice::ReadOnly)) return record;
    // JSON cut off at the size limit no longer parses and gives an empty object, hence an empty
    // record.
    const QJsonObject o = QJsonDocument::fromJson(file.read(kMaxRecordBytes)).object();
    const QDateTime started = QDateTime::fromString(o.value(kStartedAt).toString(), Qt::ISODateWithMs);
    if (started.isValid()) record.startedAt = started;
    if (o.value(kKeptBecause).isString()) record.keptBecause = o.value(kKeptBecause).toString();
    return record;
}

}  // namespace tz
