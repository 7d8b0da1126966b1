#pragma once

#include "core/UserDefaults.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace tz {

// Decides which endpoint override of a service client is honoured: the
// client's own key, else the common base "zorvikAppBaseURL" plus the client's
// path, else its built-in address. Only https addresses on the service's own
// hosts, without user name or password, are accepted.
namespace ZorvikEndpoint {

inline constexpr const char* kBaseKey = "zorvikAppBaseURL";

// The two lower-case production hosts: the app site and the cloud-functions host.
QSet<QString> productionHosts();

// The accepted URL stored under `key`, or nothing. A rejected value is logged by key.
std::optional<QUrl> override(const QString& key, const UserDefaults& defaults = UserDefaults::shared());
// The accepted base override without one trailing "/", or nothing.
std::optional<QString> baseOverride(const UserDefaults& defaults = UserDefaults::shared());
bool isTrusted(const QUrl& url);

// The endpoint of a client: override key, else base + path, else the built-in default.
QUrl resolve(const QString& key, const QString& basePath, const QUrl& builtInDefault,
             const UserDefaults& defaults = UserDefaults::shared());

// The built-in address of a named cloud function of this deployment.
QUrl functionUrl(const QString& functionName);

}  // namespace ZorvikEndpoint

// Addresses of this deployment's sites, and the transport rule of every
// account request.
namespace ServiceAddress {

// scheme://host + path on a host of the deployment (the host may carry a port).
QUrl site(const QString& hostField, const QString& path = {});
// Whether a request may carry the account's token to `url`: https, or plain
// http to a loopback address only.
bool isSafeForToken(const QUrl& url);
bool isLoopbackHost(const QString& host);

}  // namespace ServiceAddress

}  // namespace tz
