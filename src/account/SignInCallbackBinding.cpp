/*
 * Keeps the list of sign-ins that wait for their browser callback, and reads and writes the URLs
 * involved. begin adds an entry and consume removes it; both first drop what has expired, so no
 * timer is needed. The caller passes the time in, and entries stay in the order they were added.
 */
#include "account/SignInCallbackBinding.h"

#include <QRandomGenerator>
#include <QUrlQuery>

namespace tz {

QString SignInCallbackBinding::randomState() {
    QString out;
    out.reserve(kRandomBytes * 2);
    for (int i = 0; i < kRandomBytes; ++i) {
        const auto byte = static_cast<quint8>(QRandomGenerator::system()->bounded(256));
        // Padded to two digits, so that 10 becomes "0a" and 32 bytes always give 64 characters.
        out += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}

void SignInCallbackBinding::prune(const QDateTime& now) {
    // An entry is already gone at exactly 600 s.
    pending_.removeIf([&](const Pending& p) { return p.expiresAt <= now; });
}

QString SignInCallbackBinding::begin(AuthProvider provider, const QDateTime& now) {
    prune(now);
    const QString state = randomState();
    pending_.append(Pending{state, provider, now.addSecs(kLifetimeSeconds)});
    // The new entry is counted too: with three pending, a fourth makes 4 > 3 and the first match
    // in the list, the oldest, goes. It is copied out before the list changes.
    const auto count =
        std::count_if(pending_.cbegin(), pending_.cend(), [&](const Pending& p) { return p.provider == provider; });
    if (count > kPendingPerProvider) {
        const auto oldest =
            *std::find_if(pending_.cbegin(), pending_.cend(), [&](const Pending& p) { return p.provider == provider; });
        pending_.removeAll(oldest);
    }
    return state;
}

bool SignInCallbackBinding::consume(AuthProvider provider, const std::optional<QString>& state, const QDateTime& now) {
    prune(now);
    if (!state || state->isEmpty()) return false;
    const bool found = std::any_of(pending_.cbegin(), pending_.cend(),
                                   [&](const Pending& p) { return p.provider == provider && p.state == *state; });
    // A wrong state removes nothing, so the genuine callback can still arrive afterwards.
    if (!found) return false;
    pending_.removeIf([&](const Pending& p) { return p.provider == provider; });
    return true;
}

QUrl SignInCallbackBinding::signInURL(const QUrl& url, const QString& state) {
    if (!url.isValid()) return url;
    QUrl out(url);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("state"), state);
    out.setQuery(query);
    if (!out.isValid()) return url;
    return out;
}

std::optional<QMap<QString, QString>> SignInCallbackBinding::uniqueQueryValues(const QUrl& url) {
    if (!url.isValid() || !url.hasQuery()) return std::nullopt;
    QMap<QString, QString> values;
    // Split while still encoded and decoded piece by piece, so "a=1%262" is one item with the
    // value "1&2".
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty()) return values;
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const int eq = item.indexOf(QLatin1Char('='));
        const QString rawName = eq < 0 ? item : item.left(eq);
        const QString rawValue = eq < 0 ? QString() : item.mid(eq + 1);
        const QString name = QUrl::fromPercentEncoding(rawName.toUtf8());
        // Names are compared after decoding: "state" together with "st%61te" counts as a
        // duplicate.
        if (values.contains(name)) return std::nullopt;
        values.insert(name, QUrl::fromPercentEncoding(rawValue.toUtf8()));
    }
    return values;
}

}  // namespace tz
