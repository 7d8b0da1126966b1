/*
 * Reads stored settings tolerantly, giving a fallback for a missing or unsuitable value, and
 * leaves range limits to separate clamps that the caller applies afterwards.
 */
#include "autocomplete/AutocompleteSettings.h"

#include "core/UserDefaults.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace tz::Settings {

bool boolean(const QString& key, bool fallback) {
    const QJsonValue v = UserDefaults::shared().value(key);
    if (v.isBool()) return v.toBool();
    // Numbers other than 0 and 1 drop through to the fallback, so a stored 2 means neither on nor
    // off.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == 0.0) return false;
        if (d == 1.0) return true;
    }
    return fallback;
}

qint64 integer(const QString& key, qint64 fallback) {
    return UserDefaults::shared().typedInt(key).value_or(fallback);
}

QMap<QString, QString> autocompleteDisabledApps() {
    return UserDefaults::shared()
        .stringDictionary(QString::fromLatin1(AutocompleteSettingsKey::disabledApps))
        .value_or(QMap<QString, QString>{});
}

qint64 clampWordsShown(qint64 stored) { return std::clamp<qint64>(stored, 1, 8); }

// A stored 12 becomes 8 and a stored -3 becomes 0.
qint64 clampWordsPerTab(qint64 stored) { return std::clamp<qint64>(stored, 0, 8); }

}  // namespace tz::Settings
