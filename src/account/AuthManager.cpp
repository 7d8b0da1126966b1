#include "account/AuthManager.h"

#include "account/ZorvikEndpoint.h"
#include "core/Deployment.h"
#include "core/Log.h"
#include "core/Settings.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>

#include <qcoro/qcoronetworkreply.h>

TZ_LOGGING_CATEGORY(lcAuth, "auth")

namespace tz {

namespace {

const QString kMsgSessionInvalid = QStringLiteral("Your Zorvik session is no longer valid — please sign in again.");
const QString kMsgNotRequested =
    QStringLiteral("Ignored a sign-in link Tavi did not request. To sign in, use Sign in in Tavi.");
const QString kMsgInvalidBrowserCallback = QStringLiteral("Sign-in failed: invalid callback from the browser.");
const QString kMsgInvalidZorvikCallback = QStringLiteral("Sign-in failed: invalid callback from Zorvik.");
const QString kMsgUnreachable = QStringLiteral("Sign-in failed: Zorvik could not be reached. Please try again.");
const QString kMsgNotConfirmed = QStringLiteral("Sign-in failed: Zorvik did not confirm this sign-in.");
const QString kMsgKeyringFailed = QStringLiteral(
    "Sign-in failed: Tavi could not save your session in the keyring. Check that the keyring is "
    "unlocked and try again.");

constexpr double kIdTokenMargin = 300;
constexpr double kDefaultIdTokenLifetime = 3600;
constexpr double kRecentInterval = 900;
constexpr double kIdleInterval = 3600;
constexpr double kRecentWindow = 43'200;
constexpr double kMinimumDelay = 1;

struct HttpResult {
    bool transportFailed = false;
    int status = 0;
    QByteArray body;
};

QCoro::Task<HttpResult> perform(QNetworkAccessManager* network, QNetworkRequest request, QByteArray verb,
                                QByteArray body) {
    QNetworkReply* reply = verb == "GET" ? network->get(request) : network->post(request, body);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection lost before the whole body came is a transport failure too.
    const int networkError = static_cast<int>(reply->error());
    if (!status.isValid() || (networkError > 0 && networkError < 200)) {
        result.transportFailed = true;
        co_return result;
    }
    result.status = status.toInt();
    result.body = reply->readAll();
    co_return result;
}

// A decimal number of seconds, or nothing.
std::optional<double> decimalSeconds(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*$"));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The credits of a user document, by the document's typed value format.
std::optional<qint64> creditsOfDocument(const QJsonObject& doc, bool& decoded) {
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

AuthManager::AuthError::AuthError(Kind kind)
    : std::runtime_error(kind == Kind::NotSignedIn ? "Not signed in"
                                                   : "Could not refresh your session — please sign in again"),
      kind_(kind) {}

std::optional<AuthManager::TokenResponse> AuthManager::TokenResponse::fromJson(const QJsonObject& o) {
    auto id = json::string(o, "id_token");
    auto refresh = json::string(o, "refresh_token");
    auto expires = json::string(o, "expires_in");
    if (!id || !refresh || !expires) return std::nullopt;
    return TokenResponse{*id, *refresh, *expires};
}

std::optional<AuthManager::ZorvikAppSession> AuthManager::ZorvikAppSession::fromJson(const QJsonObject& o) {
    auto valid = json::boolean(o, "valid");
    if (!valid) return std::nullopt;
    ZorvikAppSession s;
    s.valid = *valid;
    auto present = [&](const char* key) { return o.contains(key) && !o.value(key).isNull(); };
    if (present("email")) {
        if (!(s.email = json::string(o, "email"))) return std::nullopt;
    }
    if (present("name")) {
        if (!(s.name = json::string(o, "name"))) return std::nullopt;
    }
    if (present("gold")) {
        if (!(s.gold = json::number(o, "gold"))) return std::nullopt;
    }
    if (present("summary")) {
        if (!(s.summary = ZorvikAccountSummary::fromJson(o.value("summary")))) return std::nullopt;
    }
    return s;
}

AuthManager& AuthManager::shared() {
    static AuthManager* instance = [] {
        auto* manager = new AuthManager();
        manager->restore();
        return manager;
    }();
    return *instance;
}

AuthManager::AuthManager() : AuthManager(Options{}) {}

AuthManager::AuthManager(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      defaults_(options_.defaults ? *options_.defaults : UserDefaults::shared()),
      keychain_(options_.keychainService),
      network_(std::make_unique<QNetworkAccessManager>()) {
    idTokenExpiry_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

AuthManager::~AuthManager() = default;

QDateTime AuthManager::now() const {
    return clock_.now();
}

QCoro::Task<void> AuthManager::restore() {
    QPointer<AuthManager> self(this);
    const quint64 generation = generation_;
    std::optional<AuthUser> stored;
    if (auto bytes = defaults_.data(QString::fromLatin1(kUserDefaultsKey))) {
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
        if (doc.isObject()) stored = AuthUser::fromJson(doc.object());
    }
    if (stored) {
        const QString key = QString::fromLatin1(stored->isAppEdition() ? kZorvikAppTokenKey : kRefreshTokenKey);
        const auto token = co_await keychain_.string(key);
        if (!self) co_return;
        // A sign-in or sign-out that happened meanwhile wins over the stored record.
        if (token && generation_ == generation) {
            setUser(*stored);
            refreshBalance();
        }
    }
    if (!self) co_return;
    scheduleAccountSummaryRefresh(now());
}

QString AuthManager::balanceUnit() const {
    return user_ && user_->isAppEdition() ? QStringLiteral("gold") : QStringLiteral("credit");
}

QVariant AuthManager::creditBalanceVariant() const {
    return creditBalance_ ? QVariant::fromValue(*creditBalance_) : QVariant();
}

void AuthManager::setUser(std::optional<AuthUser> user) {
    if (user_ != user) ++generation_;
    user_ = std::move(user);
    emit userChanged();
}

void AuthManager::setCreditBalance(std::optional<qint64> balance) {
    creditBalance_ = balance;
    emit creditBalanceChanged();
}

void AuthManager::setAccountSummary(std::optional<ZorvikAccountSummary> summary) {
    accountSummary_ = std::move(summary);
    emit accountSummaryChanged();
}

void AuthManager::setAuthMessage(std::optional<QString> message) {
    authMessage_ = std::move(message);
    emit authMessageChanged();
}

void AuthManager::clearIdToken() {
    idToken_.reset();
    idTokenExpiry_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

void AuthManager::cacheIdToken(const TokenResponse& response) {
    idToken_ = response.idToken;
    const double lifetime = decimalSeconds(response.expiresIn).value_or(kDefaultIdTokenLifetime);
    idTokenExpiry_ = now().addMSecs(static_cast<qint64>(lifetime * 1000));
}

void AuthManager::storeUser(const AuthUser& user) {
    ++generation_;  // new details of the same account count as a change too
    setUser(user);
    defaults_.setData(QString::fromLatin1(kUserDefaultsKey),
                      QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
    clearIdToken();
    setAuthMessage(std::nullopt);
    scheduleAccountSummaryRefresh(now());
}

QCoro::Task<void> AuthManager::signOut() {
    accountSummaryRefreshTimer_.cancel();
    ++generation_;
    defaults_.remove(QString::fromLatin1(kUserDefaultsKey));
    setUser(std::nullopt);
    setCreditBalance(std::nullopt);
    setAccountSummary(std::nullopt);
    clearIdToken();
    // Both items, whatever the edition; the keyring serves these in order. A
    // copy of the store: this object may be gone when the first removal ends.
    const KeychainStore keychain = keychain_;
    co_await keychain.remove(QString::fromLatin1(kRefreshTokenKey));
    co_await keychain.remove(QString::fromLatin1(kZorvikAppTokenKey));
}

QCoro::Task<bool> AuthManager::storeSecret(QString value, QString key) {
    if (options_.refuseKeychainWritesForTesting) co_return false;
    co_return co_await keychain_.set(value, key);
}

void AuthManager::openUrl(const QUrl& url) {
    if (options_.openUrl)
        options_.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

QUrl AuthManager::signInPageURL() {
    return ServiceAddress::site(Deployment::current().teamSiteHost, QStringLiteral("/app-auth"));
}
QUrl AuthManager::zorvikAppSignInPageURL() {
    return ServiceAddress::site(Deployment::current().appSiteHost, QStringLiteral("/app-auth"));
}
QUrl AuthManager::zorvikAppSessionURL() {
    return ServiceAddress::site(Deployment::current().appSiteHost, QStringLiteral("/api/menubar/session"));
}
QUrl AuthManager::buyCreditsURL() {
    return QUrl(Deployment::current().creditsPurchaseUrl);
}
QUrl AuthManager::zorvikAppURL() {
    return ServiceAddress::site(Deployment::current().appSiteHost);
}
QUrl AuthManager::tokenExchangeURL() {
    QUrl url(Deployment::current().idpTokenUrl);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("key"), Deployment::current().idpApiKey);
    url.setQuery(query);
    return url;
}

QUrl AuthManager::userDocumentURL(const QString& uid) {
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

void AuthManager::openBuyCreditsPage() {
    openUrl(user_ && user_->isAppEdition() ? zorvikAppURL() : buyCreditsURL());
}

void AuthManager::openZorvikAppAccountArea(AccountArea area) {
    QString path;
    switch (area) {
        case AccountArea::Tasks:
            path = QStringLiteral("projects/tasks/open");
            break;
        case AccountArea::Messages:
            path = accountSummary_ && accountSummary_->unreadMessages.followed > 0
                       ? QStringLiteral("projects/chats/followed")
                       : QStringLiteral("projects/chats/all");
            break;
        case AccountArea::Notifications:
            path = accountSummary_ && accountSummary_->unreadNotifications.followed > 0
                       ? QStringLiteral("updates/followed")
                       : QStringLiteral("updates/all");
            break;
        case AccountArea::Chats:
            path = QStringLiteral("projects/chats/all");
            break;
    }
    const QUrl url(zorvikAppURL().toString() + QLatin1Char('/') + path, QUrl::StrictMode);
    if (url.isValid()) openUrl(url);
}

void AuthManager::openZorvikAppIntegrations() {
    const QUrl url(zorvikAppURL().toString() + QStringLiteral("/settings/integrations"), QUrl::StrictMode);
    if (url.isValid()) openUrl(url);
}

void AuthManager::openSignInPage() {
    const QString state = signInBinding_.begin(AuthProvider::ZorvikTeam, now());
    openUrl(SignInCallbackBinding::signInURL(signInPageURL(), state));
}

void AuthManager::openZorvikAppSignInPage() {
    const QString state = signInBinding_.begin(AuthProvider::ZorvikApp, now());
    openUrl(SignInCallbackBinding::signInURL(zorvikAppSignInPageURL(), state));
}

void AuthManager::handleCallbackURL(const QUrl& url) {
    handleCallback(url);  // runs on; its result is published through authMessage and user
}

QCoro::Task<void> AuthManager::handleCallback(QUrl url) {
    // The URL carries tokens: it is never logged.
    if (url.scheme() != QLatin1String("corvalis") || url.host() != QLatin1String("auth")) {
        setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    const auto values = SignInCallbackBinding::uniqueQueryValues(url);
    if (!values) {
        setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    const AuthProvider provider = values->value(QStringLiteral("provider")) == QLatin1String("zorvik-app")
                                      ? AuthProvider::ZorvikApp
                                      : AuthProvider::ZorvikTeam;
    std::optional<QString> state;
    if (values->contains(QStringLiteral("state"))) state = values->value(QStringLiteral("state"));
    if (!signInBinding_.consume(provider, state, now())) {
        setAuthMessage(kMsgNotRequested);
        co_return;
    }
    if (provider == AuthProvider::ZorvikApp) {
        const QString token = values->value(QStringLiteral("token"));
        if (token.isEmpty()) {
            setAuthMessage(kMsgInvalidZorvikCallback);
            co_return;
        }
        co_await completeZorvikAppSignIn(token);
        co_return;
    }
    const QString refreshToken = values->value(QStringLiteral("refreshToken"));
    const QString uid = values->value(QStringLiteral("uid"));
    if (refreshToken.isEmpty() || uid.isEmpty()) {
        setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    co_await completeZorvikTeamSignIn(refreshToken, uid, values->value(QStringLiteral("email")),
                                      values->value(QStringLiteral("name")));
}

QCoro::Task<void> AuthManager::completeZorvikAppSignIn(QString token) {
    QPointer<AuthManager> self(this);
    ZorvikAppSession session;
    try {
        session = co_await fetchZorvikAppSession(token);
    } catch (...) {
        if (self) setAuthMessage(kMsgUnreachable);
        co_return;
    }
    if (!self) co_return;
    if (!session.valid || !session.email || session.email->isEmpty()) {
        setAuthMessage(kMsgNotConfirmed);
        co_return;
    }
    co_await signOut();
    if (!self) co_return;
    const quint64 generation = generation_;
    const bool stored = co_await storeSecret(token, QString::fromLatin1(kZorvikAppTokenKey));
    if (!self || generation_ != generation) co_return;  // another sign-in or a sign-out came after this one
    if (!stored) {
        qCWarning(lcAuth) << "the keyring did not store the session token";
        setAuthMessage(kMsgKeyringFailed);
        co_return;
    }
    const QString email = *session.email;
    const QString name = session.name && !session.name->isEmpty() ? *session.name : email;
    storeUser(AuthUser{email, email, name, AuthProvider::ZorvikApp});
    setCreditBalance(session.gold ? json::truncatedInteger(*session.gold) : std::nullopt);
    setAccountSummary(session.summary);
}

QCoro::Task<void> AuthManager::completeZorvikTeamSignIn(QString refreshToken, QString uid, QString email,
                                                        QString name) {
    QPointer<AuthManager> self(this);
    TokenResponse response;
    try {
        response = co_await exchangeRefreshToken(refreshToken);
    } catch (const std::exception& error) {
        if (self) setAuthMessage(QStringLiteral("Sign-in failed: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    if (!self) co_return;
    const QJsonObject claims = idTokenClaims(response.idToken);
    QString tokenUid;
    if (claims.value("user_id").isString())
        tokenUid = claims.value("user_id").toString();
    else if (claims.value("sub").isString())
        tokenUid = claims.value("sub").toString();
    if (tokenUid.isEmpty() || tokenUid != uid) {
        setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    if (claims.value("email").isString()) email = claims.value("email").toString();
    if (claims.value("name").isString()) name = claims.value("name").toString();
    co_await signOut();
    if (!self) co_return;
    const quint64 generation = generation_;
    const bool stored = co_await storeSecret(response.refreshToken, QString::fromLatin1(kRefreshTokenKey));
    if (!self || generation_ != generation) co_return;
    if (!stored) {
        qCWarning(lcAuth) << "the keyring did not store the refresh token";
        setAuthMessage(kMsgKeyringFailed);
        co_return;
    }
    if (name.isEmpty()) name = email;
    storeUser(AuthUser{tokenUid, email, name, AuthProvider::ZorvikTeam});
    cacheIdToken(response);
    co_await refreshBalance();
}

QCoro::Task<AuthManager::ZorvikAppSession> AuthManager::fetchZorvikAppSession(QString token) {
    const QUrl url = zorvikAppSessionURL();
    if (!ServiceAddress::isSafeForToken(url)) throw SessionUnavailable();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(options_.requestTimeoutMs);
    const QByteArray body =
        QJsonDocument(QJsonObject{{"token", token}, {"includeSummary", true}}).toJson(QJsonDocument::Compact);
    const HttpResult result = co_await perform(network_.get(), request, "POST", body);
    if (result.transportFailed) throw RequestError("Zorvik could not be reached.");
    if (result.status != 200) throw SessionUnavailable();
    const QJsonDocument doc = QJsonDocument::fromJson(result.body);
    auto session = doc.isObject() ? ZorvikAppSession::fromJson(doc.object()) : std::nullopt;
    if (!session) throw RequestError("Zorvik returned an unreadable session.");
    co_return *session;
}

QCoro::Task<AuthManager::TokenResponse> AuthManager::exchangeRefreshToken(QString refreshToken) {
    const QUrl url = tokenExchangeURL();
    if (!ServiceAddress::isSafeForToken(url)) throw RequestError("The sign-in service address is not secure.");
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(options_.requestTimeoutMs);
    // Form fields in order; every reserved character of the token is percent-encoded ("+" too).
    const QByteArray body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
    const HttpResult result = co_await perform(network_.get(), request, "POST", body);
    // Descriptions never include the address: it carries the provider's key.
    if (result.transportFailed) throw RequestError("The sign-in service could not be reached.");
    if (result.status != 200) throw AuthError(AuthError::Kind::RefreshFailed);
    const QJsonDocument doc = QJsonDocument::fromJson(result.body);
    auto response = doc.isObject() ? TokenResponse::fromJson(doc.object()) : std::nullopt;
    if (!response) throw RequestError("The sign-in service returned an unreadable response.");
    co_return *response;
}

QCoro::Task<QString> AuthManager::validIdToken() {
    QPointer<AuthManager> self(this);
    if (user_ && user_->isAppEdition()) {
        const quint64 generation = generation_;
        const auto token = co_await keychain_.string(QString::fromLatin1(kZorvikAppTokenKey));
        if (!self || generation_ != generation || !token) throw AuthError(AuthError::Kind::NotSignedIn);
        co_return *token;
    }
    // Nobody signed in: no token, and no exchange with a left-over refresh token.
    if (!user_) throw AuthError(AuthError::Kind::NotSignedIn);
    if (idToken_ && idTokenExpiry_ > now().addSecs(static_cast<qint64>(kIdTokenMargin)))
        co_return QString(*idToken_);  // a copy: co_return moves from what it is given
    const quint64 generation = generation_;
    const auto refreshToken = co_await keychain_.string(QString::fromLatin1(kRefreshTokenKey));
    if (!self || generation_ != generation || !refreshToken) throw AuthError(AuthError::Kind::NotSignedIn);
    const TokenResponse response = co_await exchangeRefreshToken(*refreshToken);
    // The account was signed out or replaced meanwhile: its tokens are not written back.
    if (!self || generation_ != generation) throw AuthError(AuthError::Kind::NotSignedIn);
    cacheIdToken(response);
    const bool stored = co_await storeSecret(response.refreshToken, QString::fromLatin1(kRefreshTokenKey));
    if (!stored) qCWarning(lcAuth) << "the keyring did not store the renewed refresh token";
    co_return response.idToken;
}

void AuthManager::handleZorvikTokenRejected() {
    if (!user_ || !user_->isAppEdition()) return;
    setAuthMessage(kMsgSessionInvalid);
    signOut();
}

QJsonObject AuthManager::idTokenClaims(const QString& token) {
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2) return {};
    QString payload = pieces.at(1);
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0) payload += QLatin1Char('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QCoro::Task<void> AuthManager::refreshBalance() {
    if (!user_) co_return;
    if (user_->isAppEdition()) {
        if (accountSummaryRefreshInFlight_) co_return;
        QPointer<AuthManager> self(this);
        accountSummaryRefreshInFlight_ = true;
        lastAccountSummaryRefreshAttemptAt_ = now();
        co_await refreshZorvikAppBalance();
        if (!self) co_return;
        accountSummaryRefreshInFlight_ = false;
        scheduleAccountSummaryRefresh(now());
        co_return;
    }
    co_await refreshTeamBalance();
}

QCoro::Task<void> AuthManager::refreshZorvikAppBalance() {
    QPointer<AuthManager> self(this);
    const quint64 generation = generation_;
    const auto token = co_await keychain_.string(QString::fromLatin1(kZorvikAppTokenKey));
    if (!self || !token) co_return;
    ZorvikAppSession session;
    try {
        session = co_await fetchZorvikAppSession(*token);
    } catch (...) {
        co_return;  // background refreshes fail silently
    }
    if (!self) co_return;
    const auto current = co_await keychain_.string(QString::fromLatin1(kZorvikAppTokenKey));
    // The answer belongs to an account that has since signed out or been replaced.
    if (!self || current != token || generation_ != generation || !user_) co_return;
    if (!session.valid) {
        setAuthMessage(kMsgSessionInvalid);
        co_await signOut();
        co_return;
    }
    if (session.email && !session.email->isEmpty() && user_->isAppEdition()) {
        const QString email = *session.email;
        const QString name = session.name && !session.name->isEmpty() ? *session.name : email;
        if (user_->email != email || user_->name != name)
            storeUser(AuthUser{email, email, name, AuthProvider::ZorvikApp});
    }
    // Gold that does not fit an integer counts as absent: the balance keeps its value.
    if (auto gold = session.gold ? json::truncatedInteger(*session.gold) : std::nullopt) setCreditBalance(gold);
    if (session.summary) setAccountSummary(session.summary);
}

QCoro::Task<void> AuthManager::refreshTeamBalance() {
    QPointer<AuthManager> self(this);
    const quint64 generation = generation_;
    const QString uid = user_->uid;
    QString idToken;
    try {
        idToken = co_await validIdToken();
    } catch (...) {
        co_return;
    }
    if (!self || generation_ != generation) co_return;
    const QUrl url = userDocumentURL(uid);
    if (!url.isValid() || !ServiceAddress::isSafeForToken(url)) co_return;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + idToken.toUtf8());
    request.setTransferTimeout(options_.requestTimeoutMs);
    const HttpResult result = co_await perform(network_.get(), request, "GET", {});
    // The document of an account that is no longer signed in is dropped.
    if (!self || generation_ != generation) co_return;
    if (result.transportFailed || result.status != 200) co_return;
    const QJsonDocument doc = QJsonDocument::fromJson(result.body);
    if (!doc.isObject()) co_return;
    bool decoded = false;
    const auto credits = creditsOfDocument(doc.object(), decoded);
    if (!decoded) co_return;
    setCreditBalance(credits);
}

double AuthManager::refreshInterval(const QDateTime& now) const {
    const auto opened = Settings::lastPopoverOpenedAt();
    if (opened && opened->msecsTo(now) <= static_cast<qint64>(kRecentWindow * 1000)) return kRecentInterval;
    return kIdleInterval;
}

void AuthManager::scheduleAccountSummaryRefresh(const QDateTime& now) {
    accountSummaryRefreshTimer_.cancel();
    accountSummaryRefreshTimer_ = TimerHandle();
    if (!user_ || !user_->isAppEdition()) return;
    const double interval = refreshInterval(now);
    QDateTime fireAt = now.addMSecs(static_cast<qint64>(interval * 1000));
    if (lastAccountSummaryRefreshAttemptAt_) {
        fireAt = lastAccountSummaryRefreshAttemptAt_->addMSecs(static_cast<qint64>(interval * 1000));
        if (fireAt < now) fireAt = now;
    }
    const double delay = std::max(kMinimumDelay, now.msecsTo(fireAt) / 1000.0);
    QPointer<AuthManager> self(this);
    accountSummaryRefreshTimer_ = clock_.singleShot(Seconds(delay), [self] {
        if (self) self->onRefreshTimer();
    });
}

bool AuthManager::hasAccountSummaryRefreshTimer() const {
    return accountSummaryRefreshTimer_.isActive();
}

QCoro::Task<void> AuthManager::onRefreshTimer() {
    const QDateTime current = now();
    const double interval = refreshInterval(current);
    if (!lastAccountSummaryRefreshAttemptAt_ ||
        lastAccountSummaryRefreshAttemptAt_->msecsTo(current) >= static_cast<qint64>(interval * 1000)) {
        co_await refreshBalance();
        co_return;
    }
    scheduleAccountSummaryRefresh(current);
}

}  // namespace tz
