/*
 * Keeps the signed-in account, its balance, summary and message, and moves its token in and out of
 * the keyring. ID tokens, balance refreshes and the browser sign-in are handed to three helper
 * objects that work on this manager. The constructor takes the user from the settings and
 * restore() then looks for the token; a new sign-in goes through commitSignIn, which writes the
 * token, clears the old account with switchAccount and publishes the new one with storeUser.
 * Keyring calls suspend, so the counters generation_, signOuts_ and writesInFlight_ tell resumed
 * code what happened meanwhile.
 */
#include "account/AuthManager.h"

#include "account/BalanceRefresh.h"
#include "account/BrowserSignIn.h"
#include "account/IdTokenRefresh.h"
#include "account/ZorvikEndpoint.h"
#include "core/Deployment.h"
#include "core/HttpRequest.h"
#include "core/OrderedJson.h"
#include "core/Log.h"
#include "platform/UrlGate.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>

#include <cmath>

TZ_LOGGING_CATEGORY(lcAuth, "auth")

namespace tz {

namespace {

const QString kMsgSessionInvalid = QStringLiteral("Your Zorvik session is no longer valid — please sign in again.");
const QString kMsgKeyringFailed = QStringLiteral(
    "Sign-in failed: Tavi could not save your session in the keyring. Check that the keyring is "
    "unlocked and try again.");

// The account a user record belongs to: another account, or nobody, is a change of account.
std::optional<std::pair<AuthProvider, QString>> accountOf(const std::optional<AuthUser>& user) {
    // The provider is part of the identity, so the same uid in the two editions is two accounts. A
    // changed name or email is not a change of account.
    if (!user) return std::nullopt;
    return std::make_pair(user->provider, user->uid);
}

// A missing entry, text that is not a JSON object and a record that AuthUser::fromJson refuses all
// mean that nobody is signed in. The stored bytes are left as they are.
std::optional<AuthUser> storedUser(const UserDefaults& defaults) {
    auto bytes = defaults.data(QString::fromLatin1(AuthManager::kUserDefaultsKey));
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return std::nullopt;
    return AuthUser::fromJson(doc.object());
}

}  // namespace

AuthManager::AuthError::AuthError(Kind kind)
    : std::runtime_error(kind == Kind::NotSignedIn ? "Not signed in"
                                                   : "Could not refresh your session — please sign in again"),
      kind_(kind) {}

std::optional<AuthManager::TokenResponse> AuthManager::TokenResponse::fromJson(const QJsonObject& o) {
    auto id = json::string(o, "id_token");
    auto refresh = json::string(o, "refresh_token");
    // The lifetime is expected as a JSON string, such as "3600"; a bare number fails the whole
    // response.
    auto expires = json::string(o, "expires_in");
    if (!id || !refresh || !expires) return std::nullopt;
    return TokenResponse{*id, *refresh, *expires};
}

// Only `valid` is required. The other members may be absent or null, but one of the wrong type
// fails the session.
std::optional<AuthManager::ZorvikAppSession> AuthManager::ZorvikAppSession::fromJson(const QJsonObject& o) {
    auto valid = json::boolean(o, "valid");
    if (!valid) return std::nullopt;
    ZorvikAppSession s;
    s.valid = *valid;
    auto present = [&](const char* key) { return o.contains(key) && !o.value(key).isNull(); };
    if (present("email")) {
        // The single = is meant: it stores the result and then tests it. The key is known to be
        // present, so an empty result means the wrong type.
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

namespace {
// A static inside a function is built on first use, so configureShared() does not depend on the
// order in which globals are initialised.
std::optional<AuthManager::Options>& sharedOptions() {
    static std::optional<AuthManager::Options> options;
    return options;
}
}  // namespace

// Has an effect on the shared manager only before the first call of shared(), which reads the
// options once.
void AuthManager::configureShared(Options options) {
    sharedOptions() = std::move(options);
}

AuthManager& AuthManager::shared() {
    // The lambda runs once, so restore() starts a single time, on a fully built manager. The
    // constructor does not start it, so a manager made directly needs its own call to restore().
    static AuthManager* instance = [] {
        auto* manager = new AuthManager(sharedOptions().value_or(Options{}));
        manager->tasks_.adopt("restore", manager->restore());
        return manager;
    }();
    return *instance;
}

AuthManager::AuthManager() : AuthManager(Options{}) {}

// An option left empty falls back to the system clock, the shared settings or the platform
// keyring. The helpers receive this object while it is still being built, so their constructors
// must not rely on user_, which is set only in the body.
AuthManager::AuthManager(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      defaults_(options_.defaults ? *options_.defaults : UserDefaults::shared()),
      keychain_(options_.keychainService,
                options_.secrets ? options_.secrets : platform::SecretStore::keyring()),
      tokens_(std::make_unique<IdTokenRefresh>(*this)),
      balance_(std::make_unique<BalanceRefresh>(*this)),
      signIn_(std::make_unique<BrowserSignIn>(*this)) {
    // The stored account is known at once; restore() then checks its token.
    user_ = storedUser(defaults_);
}

AuthManager::~AuthManager() {
    // Comes before any member is destroyed, because the started tasks capture `this` and use the
    // helpers.
    tasks_.shutdown();
}

QDateTime AuthManager::now() const {
    return clock_.now();
}

// Looks up the token that belongs to the stored user's edition. If there is one, a balance refresh
// starts; if not, the user is cleared in memory. The summary refresh is scheduled in either case,
// and also when no user was stored.
QCoro::Task<void> AuthManager::restore() {
    const Guard self(*this);
    const quint64 generation = generation_;
    // A copy in the coroutine's own frame, so the awaited call does not depend on the manager's
    // member should the manager be destroyed meanwhile.
    const KeychainStore keychain = keychain_;
    if (const std::optional<AuthUser> stored = user_) {
        const QString key = QString::fromLatin1(stored->isAppEdition() ? kZorvikAppTokenKey : kRefreshTokenKey);
        const auto token = co_await keychain.string(key);
        // The manager may be gone after the wait, so this test must come before any member is
        // touched.
        if (!self) co_return;
        // A sign-in or sign-out that happened meanwhile wins over the stored record.
        if (generation_ == generation) {
            if (token) {
                tasks_.start("balance refresh", [this](std::stop_token) { return refreshBalance(); });
            } else {
                // No token for its edition: signed out, the record stays where it is.
                setUser(std::nullopt);
            }
        }
    }
    scheduleAccountSummaryRefresh(now());
}

QString AuthManager::balanceUnit() const {
    return user_ && user_->isAppEdition() ? QStringLiteral("gold") : QStringLiteral("credit");
}

QVariant AuthManager::creditBalanceVariant() const {
    // An invalid QVariant stands for an unknown balance, which stays distinct from a balance of 0.
    return creditBalance_ ? QVariant::fromValue(*creditBalance_) : QVariant();
}

void AuthManager::setUser(std::optional<AuthUser> user) {
    // Must run before user_ is replaced, as it compares old with new. Signing in again to the same
    // account still counts as a change, because switchAccount passes through "nobody": generation
    // 5 becomes 6, then 7.
    if (accountOf(user_) != accountOf(user)) ++generation_;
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

// Expects the token to be in the keyring and the earlier account to be cleared already;
// commitSignIn sees to both. It also clears the last message and schedules the summary refresh
// that switchAccount cancelled.
void AuthManager::storeUser(const AuthUser& user) {
    setUser(user);
    defaults_.setData(QString::fromLatin1(kUserDefaultsKey),
                      QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
    tokens_->clear();
    setAuthMessage(std::nullopt);
    scheduleAccountSummaryRefresh(now());
}

QCoro::Task<void> AuthManager::signOut() {
    // Counted apart from generation_, which does not move when nobody is signed in. Such a
    // sign-out must still stop a sign-in whose token is being written.
    ++signOuts_;
    // The empty key leaves the keyring alone, since both items are removed below. Memory and
    // settings are cleared before the first wait, so the user appears signed out without waiting
    // for the keyring.
    switchAccount(QString());
    // Both items, whatever the edition; the keyring serves these in order.
    const KeychainStore keychain = keychain_;
    // From here on only locals are used, so no Guard is needed after the waits.
    const QString refreshKey = QString::fromLatin1(kRefreshTokenKey);
    const QString appKey = QString::fromLatin1(kZorvikAppTokenKey);
    co_await keychain.remove(refreshKey);
    co_await keychain.remove(appKey);
}

// Clears everything that belongs to the current account. `keptKey` names the keyring item a new
// sign-in has just written: with kRefreshTokenKey, only the item under kZorvikAppTokenKey may be
// removed.
void AuthManager::switchAccount(const QString& keptKey) {
    balance_->cancelTimer();
    defaults_.remove(QString::fromLatin1(kUserDefaultsKey));
    setUser(std::nullopt);
    setCreditBalance(std::nullopt);
    setAccountSummary(std::nullopt);
    tokens_->clear();
    if (keptKey.isEmpty()) return;
    // The token of the other edition goes, unless a sign-in is writing it right now.
    for (const char* key : {kRefreshTokenKey, kZorvikAppTokenKey}) {
        const QString name = QString::fromLatin1(key);
        if (name != keptKey && writesInFlight_[name] == 0) forgetSecret(name);
    }
}

namespace {
// Both parameters are taken by value because the coroutine outlives the call in forgetSecret,
// whose key is only a reference.
QCoro::Task<void> removeSecret(KeychainStore keychain, QString key) {
    co_await keychain.remove(key);
}
}  // namespace

void AuthManager::forgetSecret(const QString& key) {
    tasks_.adopt("keyring clean-up", removeSecret(keychain_, key));
}

// Writes the token first and gives up the earlier account only once the write has succeeded, so a
// full or locked keyring does not sign anyone out. Returns true only when `user` has become the
// signed-in account.
QCoro::Task<bool> AuthManager::commitSignIn(AuthUser user, QString key, QString token) {
    const Guard self(*this);
    const quint64 signOutsBefore = signOuts_;
    // A count and not a flag, because two sign-ins may write the same key at once: when the first
    // ends, 2 becomes 1 and the key stays protected from clean-up.
    ++writesInFlight_[key];
    const bool stored = co_await storeSecret(token, key);
    if (!self) co_return false;
    --writesInFlight_[key];
    // The clean-up below needs two conditions: no other sign-in is still writing this key, and the
    // current account is not of the same edition, since its token lives under that key.
    if (!stored) {
        qCWarning(lcAuth) << "the keyring did not store the token of a new sign-in";
        // The earlier account keeps its token; a token of another edition left
        // unused by an earlier sign-in is removed.
        if (writesInFlight_[key] == 0 && !(user_ && user_->provider == user.provider)) forgetSecret(key);
        setAuthMessage(kMsgKeyringFailed);
        co_return false;
    }
    // A sign-out while the token was written removed it again: it wins.
    if (signOuts_ != signOutsBefore) co_return false;
    // This order matters: switchAccount removes the stored record and clears the user, so after
    // storeUser it would wipe the new account.
    switchAccount(key);
    storeUser(user);
    co_return true;
}

QCoro::Task<bool> AuthManager::storeSecret(QString value, QString key) {
    // Behaves like a failed write, so commitSignIn takes its error path.
    if (options_.refuseKeychainWritesForTesting) co_return false;
    const KeychainStore keychain = keychain_;
    co_return co_await keychain.set(value, key);
}

void AuthManager::openUrl(const QUrl& url) {
    if (options_.openUrl)
        options_.openUrl(url);
    else if (platform::UrlGate::isWebAddress(url))
        QDesktopServices::openUrl(url);
    else
        qCWarning(lcAuth, "refused to open an address that is not a web page");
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
    // Starts from the query already in the configured address, so its parameters are kept and the
    // key is added to them.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("key"), Deployment::current().idpApiKey);
    url.setQuery(query);
    return url;
}

QUrl AuthManager::userDocumentURL(const QString& uid) {
    return BalanceRefresh::userDocumentURL(uid);
}

void AuthManager::openBuyCreditsPage() {
    // With nobody signed in, the credits page opens, as for the team edition.
    openUrl(user_ && user_->isAppEdition() ? zorvikAppURL() : buyCreditsURL());
}

void AuthManager::openZorvikAppAccountArea(AccountArea area) {
    QString path;
    switch (area) {
        case AccountArea::Tasks:
            path = QStringLiteral("projects/tasks/open");
            break;
        case AccountArea::Messages:
            // The followed list opens only when the loaded summary counts something in it. Before
            // a summary has arrived, the full list opens; notifications work the same way.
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
    signIn_->openSignInPage(AuthProvider::ZorvikTeam);
}

void AuthManager::openZorvikAppSignInPage() {
    signIn_->openSignInPage(AuthProvider::ZorvikApp);
}

void AuthManager::handleCallbackURL(const QUrl& url) {
    // Runs on; its result is published through authMessage and user.
    tasks_.start("sign-in", [this, url](std::stop_token) { return handleCallback(url); });
}

QCoro::Task<void> AuthManager::handleCallback(QUrl url) {
    return signIn_->handleCallback(std::move(url));
}

// Throws SessionUnavailable when the address may not receive a token or the status is not 200, and
// RequestError when the service cannot be reached or its reply cannot be read. A session that is
// returned may still have `valid` set to false, so the caller has to check it.
QCoro::Task<AuthManager::ZorvikAppSession> AuthManager::fetchZorvikAppSession(QString token) {
    const QUrl url = zorvikAppSessionURL();
    if (!ServiceAddress::isSafeForToken(url)) throw SessionUnavailable();
    http::Request request;
    request.url = url;
    request.contentType = "application/json";
    request.body = OrderedJson::object({{"token", token}, {"includeSummary", true}}).toJson();
    request.idleTimeout = std::chrono::milliseconds(options_.requestTimeoutMs);
    http::Response response;
    try {
        response = co_await http::send(request, tasks_.token());
    } catch (const http::Error&) {
        throw RequestError("Zorvik could not be reached.");
    }
    if (response.status != 200) throw SessionUnavailable();
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    auto session = doc.isObject() ? ZorvikAppSession::fromJson(doc.object()) : std::nullopt;
    if (!session) throw RequestError("Zorvik returned an unreadable session.");
    co_return *session;
}

// A status other than 200, a server error included, becomes RefreshFailed. A failed connection or
// an unreadable reply becomes RequestError, so callers can tell the two apart.
QCoro::Task<AuthManager::TokenResponse> AuthManager::exchangeRefreshToken(QString refreshToken) {
    const QUrl url = tokenExchangeURL();
    if (!ServiceAddress::isSafeForToken(url)) throw RequestError("The sign-in service address is not secure.");
    http::Request request;
    request.url = url;
    // In a form body a bare "+" means a space and "&" begins the next field, so a token "a+b" has
    // to go out as "a%2Bb".
    request.contentType = "application/x-www-form-urlencoded";
    // Form fields in order; every reserved character of the token is percent-encoded ("+" too).
    request.body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
    request.idleTimeout = std::chrono::milliseconds(options_.requestTimeoutMs);
    http::Response response;
    try {
        response = co_await http::send(request, tasks_.token());
    } catch (const http::Error&) {
        // Descriptions never include the address: it carries the provider's key.
        throw RequestError("The sign-in service could not be reached.");
    }
    if (response.status != 200) throw AuthError(AuthError::Kind::RefreshFailed);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    auto tokens = doc.isObject() ? TokenResponse::fromJson(doc.object()) : std::nullopt;
    if (!tokens) throw RequestError("The sign-in service returned an unreadable response.");
    co_return *tokens;
}

QCoro::Task<QString> AuthManager::validIdToken() {
    return tokens_->validIdToken();
}

void AuthManager::handleZorvikTokenRejected() {
    if (!user_ || !user_->isAppEdition()) return;
    // The message survives the sign-out, which does not touch it, and goes away when storeUser
    // runs for the next sign-in.
    setAuthMessage(kMsgSessionInvalid);
    tasks_.start("sign-out", [this](std::stop_token) { return signOut(); });
}

// Takes the middle piece of a header.payload.signature token and decodes it; the signature is not
// looked at. Too few pieces, bad base64 and a payload that is not a JSON object all give an empty
// object.
QJsonObject AuthManager::idTokenClaims(const QString& token) {
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2) return {};
    QString payload = pieces.at(1);
    // The payload uses the URL form of base64, without padding. The two differing characters are
    // mapped back and "=" is added up to a multiple of four: 10 characters get two, making 12.
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0) payload += QLatin1Char('=');
    // The default would skip invalid characters and decode the rest; this flag makes damaged text
    // fail instead.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QCoro::Task<void> AuthManager::refreshBalance() {
    return balance_->refreshBalance();
}

void AuthManager::scheduleAccountSummaryRefresh(const QDateTime& now) {
    balance_->scheduleAccountSummaryRefresh(now);
}

bool AuthManager::hasAccountSummaryRefreshTimer() const {
    return balance_->hasTimer();
}

}  // namespace tz
