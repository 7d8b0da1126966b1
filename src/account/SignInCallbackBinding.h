#pragma once

#include "account/AccountModel.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace tz {

// Ties a browser sign-in callback to a sign-in page this app opened: each page
// carries a fresh random "state" that the callback must bring back, once,
// within 600 s. At most 3 sign-ins per edition stay pending. Kept in memory only.
class SignInCallbackBinding final {
public:
    struct Pending {
        QString state;
        AuthProvider provider = AuthProvider::ZorvikTeam;
        QDateTime expiresAt;
        bool operator==(const Pending&) const = default;
    };

    static constexpr int kLifetimeSeconds = 600;
    static constexpr int kPendingPerProvider = 3;
    static constexpr int kRandomBytes = 32;

    // Records a new pending sign-in and returns its state.
    QString begin(AuthProvider provider, const QDateTime& now);
    // Whether the callback answers a pending sign-in of `provider`; on success
    // every pending sign-in of that provider is gone.
    bool consume(AuthProvider provider, const std::optional<QString>& state, const QDateTime& now);

    // `url` with the query item "state" appended after its other items.
    static QUrl signInURL(const QUrl& url, const QString& state);
    // The query as a name-to-value map, or nothing when the URL has no query or names a parameter twice.
    static std::optional<QMap<QString, QString>> uniqueQueryValues(const QUrl& url);
    // 64 lower-case hexadecimal characters from the system's secure random source.
    static QString randomState();

    const QList<Pending>& pending() const { return pending_; }

private:
    void prune(const QDateTime& now);

    QList<Pending> pending_;
};

}  // namespace tz
