/*
 * Builds the addresses of the account services and decides which stored overrides may replace
 * them. resolve tries the client's own key, then the common base, then the built-in address, and a
 * refused value simply leads to the next step. Built-in addresses come from the current deployment
 * through site, which uses https except for loopback hosts.
 */
#include "account/ZorvikEndpoint.h"

#include "core/HttpRequest.h"

#include "core/Deployment.h"

#include <QHostAddress>

#include <QtGlobal>

namespace tz {

namespace ServiceAddress {

bool isLoopbackHost(const QString& host) {
    return http::isLoopbackHost(host);
}

QUrl site(const QString& hostField, const QString& path) {
    const Deployment& d = Deployment::current();
    QString scheme = QStringLiteral("https");
    // Parsed as a URL only to separate the host from a port: "localhost:8080" gives "localhost".
    // Both the deployment's scheme and this host must allow http.
    QUrl probe(QStringLiteral("https://") + hostField);
    // Plain http only ever for a loopback host (local servers and tests).
    if (d.scheme == QLatin1String("http") && isLoopbackHost(probe.host())) scheme = QStringLiteral("http");
    return QUrl(scheme + QStringLiteral("://") + hostField + path);
}

bool isSafeForToken(const QUrl& url) {
    // An address without a host is refused before its scheme counts.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return true;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) return isLoopbackHost(url.host());
    return false;
}

}  // namespace ServiceAddress

namespace ZorvikEndpoint {

QSet<QString> productionHosts() {
    const Deployment& d = Deployment::current();
    // Parsing drops a port from the configured host, which matches url.host() in isTrusted; the
    // port of a URL is thus not compared.
    return {QUrl(QStringLiteral("https://") + d.appSiteHost).host().toLower(),
            QUrl(QStringLiteral("https://") + d.functionsHost).host().toLower()};
}

bool isTrusted(const QUrl& url) {
    if (url.scheme().isEmpty() || url.scheme().toLower() != QLatin1String("https")) return false;
    if (!url.userName().isEmpty()) return false;
    if (!url.password().isEmpty()) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    const QString domain = Deployment::current().trustedDomain.toLower();
    // The leading dot limits the match to real subdomains: for the domain "example.org",
    // "api.example.org" passes and "badexample.org" does not. The bare domain passes only as a
    // production host. An empty domain switches this rule off, as the suffix would then be a lone
    // dot.
    return productionHosts().contains(host) || (!domain.isEmpty() && host.endsWith(QLatin1Char('.') + domain));
}

std::optional<QUrl> override(const QString& key, const UserDefaults& defaults) {
    const auto stored = defaults.value(key);
    if (!stored.isString()) return std::nullopt;
    const QString text = stored.toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Strict parsing rejects a malformed address instead of repairing it into a different one.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // An address without a scheme parses but is not trusted: it is reported like any other.
    if (isTrusted(url)) return url;
    // A plain log line (no category): it names the key, never the value.
    qWarning("[ZorvikEndpoint] ignoring %s: only https Zorvik hosts are allowed in release builds", qPrintable(key));
    return std::nullopt;
}

std::optional<QString> baseOverride(const UserDefaults& defaults) {
    auto url = override(QString::fromLatin1(kBaseKey), defaults);
    if (!url) return std::nullopt;
    QString text = url->toString(QUrl::FullyEncoded);
    if (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

QUrl resolve(const QString& key, const QString& basePath, const QUrl& builtInDefault, const UserDefaults& defaults) {
    if (auto url = override(key, defaults)) return *url;
    if (auto base = baseOverride(defaults)) {
        const QUrl joined(*base + basePath, QUrl::StrictMode);
        if (joined.isValid()) return joined;
    }
    return builtInDefault;
}

QUrl functionUrl(const QString& functionName) {
    return ServiceAddress::site(Deployment::current().functionsHost, QStringLiteral("/") + functionName);
}

}  // namespace ZorvikEndpoint

}  // namespace tz
