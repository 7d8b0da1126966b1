/*
 * Fetches the credit balance of the signed-in account along one of two paths, chosen by edition,
 * and hands it to the manager's setters. The app edition reads its session with the token from the
 * keyring, which can also bring a name, an email and a summary, and a finished refresh arms the
 * timer for the next one. The other edition reads the user document with an ID token and sets no
 * timer. Both paths note the account generation before their first wait and drop the answer if it
 * has changed. A failed request leaves the published state alone, while a session reported as
 * invalid signs the user out.
 */
#include "account/BalanceRefresh.h"

#include "account/ZorvikEndpoint.h"
#include "core/Deployment.h"
#include "core/HttpRequest.h"
#include "core/Settings.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

namespace tz {

namespace {

const QString kMsgSessionInvalid = QStringLiteral("Your Zorvik session is no longer valid — please sign in again.");

// These are seconds; they are multiplied by 1000 wherever they meet QDateTime arithmetic.
constexpr double kRecentInterval = 900;
constexpr double kIdleInterval = 3600;
constexpr double kRecentWindow = 43'200;
constexpr double kMinimumDelay = 1;

// The credits of a user document, by the document's typed value format.
std::optional<qint64> creditsOfDocument(const QJsonObject& doc, bool& decoded) {
    // Three outcomes are kept apart: a document without fields or without credits means 0, a
    // credits field without a usable number gives an empty result with `decoded` still true, and a
    // badly typed document clears `decoded` so that the caller drops it.
    decoded = true;
    const QJsonValue fields = doc.value("fields");
    if (fields.isUndefined() || fields.isNull()) return 0;
    if (!fields.isObject()) {
        decoded = false;
        return std::nullopt;
    }
    // Every field must decode as a typed value with well-typed members.
    const QJsonObject all = fields.toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it->isObject()) {
            decoded = false;
            return std::nullopt;
        }
        const QJsonObject f = it->toObject();
        const QJsonValue iv = f.value("integerValue");
        const QJsonValue dv = f.value("doubleValue");
        if ((!iv.isUndefined() && !iv.isNull() && !iv.isString()) ||
            (!dv.isUndefined() && !dv.isNull() && !dv.isDouble())) {
            decoded = false;
            return std::nullopt;
        }
    }
    if (!all.contains("credits")) return 0;
    const QJsonObject credits = all.value("credits").toObject();
    const QJsonValue iv = credits.value("integerValue");
    if (iv.isString()) {
        // The pattern rejects text with surrounding blanks, which toLongLong alone would accept.
        // Digits beyond 64 bits, such as "9223372036854775808", match but fail the conversion and
        // fall through to doubleValue.
        static const QRegularExpression integer(QStringLiteral("\\A[+-]?[0-9]+\\z"));
        const QString text = iv.toString();
        if (integer.match(text).hasMatch()) {
            bool ok = false;
            const qint64 v = text.toLongLong(&ok);
            if (ok) return v;
        }
    }
    const QJsonValue dv = credits.value("doubleValue");
    if (dv.isDouble()) return json::truncatedInteger(dv.toDouble());
    return std::nullopt;
}

}  // namespace

BalanceRefresh::BalanceRefresh(AuthManager& auth) : auth_(auth) {}

QUrl BalanceRefresh::userDocumentURL(const QString& uid) {
    if (uid.isEmpty()) return {};
    const Deployment& d = Deployment::current();
    QString base = d.docDbUrl;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The uid is one path segment: "/" and every other reserved character are percent-encoded.
    const QString text = base + QStringLiteral("/projects/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(d.docDbProject)) + QStringLiteral("/databases/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(d.docDbDatabase)) +
                         QStringLiteral("/documents/users/") + QString::fromLatin1(QUrl::toPercentEncoding(uid));
    return QUrl(text, QUrl::StrictMode);
}

QCoro::Task<void> BalanceRefresh::refreshBalance() {
    if (!auth_.user_) co_return;
    if (auth_.user_->isAppEdition()) {
        // A second call returns at once without waiting for the first; the running refresh arms
        // the timer when it ends.
        if (inFlight_) co_return;
        const AuthManager::Guard self(auth_);
        inFlight_ = true;
        // Taken before the request, so a failed attempt also counts and the next one waits a full
        // interval.
        lastAttemptAt_ = auth_.now();
        co_await refreshZorvikAppBalance();
        // With the manager gone, this object may be gone too, so no member may be touched past
        // this point.
        if (!self) co_return;
        inFlight_ = false;
        scheduleAccountSummaryRefresh(auth_.now());
        co_return;
    }
    co_await refreshTeamBalance();
}

QCoro::Task<void> BalanceRefresh::refreshZorvikAppBalance() {
    const AuthManager::Guard self(auth_);
    const KeychainStore keychain = auth_.keychain_;
    const QString key = QString::fromLatin1(AuthManager::kZorvikAppTokenKey);
    const quint64 generation = auth_.generation_;
    const auto token = co_await keychain.string(key);
    if (!self || !token) co_return;
    AuthManager::ZorvikAppSession session;
    try {
        session = co_await self->fetchZorvikAppSession(*token);
    } catch (...) {
        co_return;  // background refreshes fail silently
    }
    if (!self) co_return;
    // The token is read again because the keyring may have changed during the request; an entry
    // that has vanished also differs from the one used.
    const auto current = co_await keychain.string(key);
    // The answer belongs to an account that has since signed out or been replaced.
    if (!self || current != token || self->generation_ != generation || !self->user_) co_return;
    AuthManager& auth = *self.operator->();
    if (!session.valid) {
        auth.setAuthMessage(kMsgSessionInvalid);
        co_await auth.signOut();
        co_return;
    }
    if (session.email && !session.email->isEmpty() && auth.user_->isAppEdition()) {
        const QString email = *session.email;
        const QString name = session.name && !session.name->isEmpty() ? *session.name : email;
        // The record is stored only when a detail differs, so a routine refresh does not rewrite
        // it. The email also serves as the uid.
        if (auth.user_->email != email || auth.user_->name != name)
            auth.storeUser(AuthUser{email, email, name, AuthProvider::ZorvikApp});
    }
    // Gold that does not fit an integer counts as absent: the balance keeps its value.
    if (auto gold = session.gold ? json::truncatedInteger(*session.gold) : std::nullopt) auth.setCreditBalance(gold);
    if (session.summary) auth.setAccountSummary(session.summary);
}

QCoro::Task<void> BalanceRefresh::refreshTeamBalance() {
    const AuthManager::Guard self(auth_);
    const quint64 generation = auth_.generation_;
    // Copied before the first wait, since the user may be replaced or removed while the token is
    // fetched.
    const QString uid = auth_.user_->uid;
    const int timeoutMs = auth_.options_.requestTimeoutMs;
    QString idToken;
    try {
        idToken = co_await auth_.validIdToken();
    } catch (...) {
        co_return;
    }
    if (!self || self->generation_ != generation) co_return;
    const QUrl url = userDocumentURL(uid);
    if (!url.isValid() || !ServiceAddress::isSafeForToken(url)) co_return;
    http::Request request;
    request.url = url;
    request.method = "GET";
    request.headers = {{"Authorization", "Bearer " + idToken.toUtf8()}};
    request.idleTimeout = std::chrono::milliseconds(timeoutMs);
    http::Response response;
    try {
        response = co_await http::send(request, self.stop());
    } catch (const http::Error&) {
        co_return;
    }
    // The document of an account that is no longer signed in is dropped.
    if (!self || self->generation_ != generation) co_return;
    if (response.status != 200) co_return;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject()) co_return;
    bool decoded = false;
    const auto credits = creditsOfDocument(doc.object(), decoded);
    if (!decoded) co_return;
    // An empty value is passed on here, unlike in the app edition, where absent gold keeps the old
    // balance.
    self->setCreditBalance(credits);
}

double BalanceRefresh::interval(const QDateTime& now) const {
    const auto opened = Settings::lastPopoverOpenedAt();
    // Exactly 12 hours still counts as recent, as does an opening time later than `now`, which
    // gives a negative difference.
    if (opened && opened->msecsTo(now) <= static_cast<qint64>(kRecentWindow * 1000)) return kRecentInterval;
    return kIdleInterval;
}

void BalanceRefresh::cancelTimer() {
    timer_.cancel();
    timer_ = TimerHandle();
}

void BalanceRefresh::scheduleAccountSummaryRefresh(const QDateTime& now) {
    // Cancelling first leaves at most one timer pending, and none once no app-edition account is
    // signed in.
    cancelTimer();
    if (!auth_.user_ || !auth_.user_->isAppEdition()) return;
    const double every = interval(now);
    QDateTime fireAt = now.addMSecs(static_cast<qint64>(every * 1000));
    // The interval runs from the last attempt, not from this call. With 900 s and an attempt 600 s
    // ago the delay is 300 s; with one 2000 s ago the time is raised to `now` and the delay
    // becomes the 1 s minimum.
    if (lastAttemptAt_) {
        fireAt = lastAttemptAt_->addMSecs(static_cast<qint64>(every * 1000));
        if (fireAt < now) fireAt = now;
    }
    const double delay = std::max(kMinimumDelay, now.msecsTo(fireAt) / 1000.0);
    const AuthManager::Guard self(auth_);
    // The guard is tested before `this` is used, because the timer can fire after the manager has
    // begun to shut down.
    timer_ = auth_.clock_.singleShot(Seconds(delay), [self, this] {
        if (self) self->tasks_.start("summary refresh", [this](std::stop_token) { return onTimer(); });
    });
}

QCoro::Task<void> BalanceRefresh::onTimer() {
    const QDateTime current = auth_.now();
    // The interval is worked out afresh, as it may have grown since the timer was set. If the 12
    // hours ran out during a 900 s wait, 3600 s now apply, and the timer is set again for the
    // remaining 2700 s.
    if (!lastAttemptAt_ || lastAttemptAt_->msecsTo(current) >= static_cast<qint64>(interval(current) * 1000)) {
        co_await refreshBalance();
        co_return;
    }
    scheduleAccountSummaryRefresh(current);
}

}  // namespace tz
