#pragma once

#include <QString>

namespace tz {

// Where this build's service lives. The values come from the build settings;
// tests point the app at loopback servers with setForTesting().
struct Deployment {
    QString appSiteHost;
    QString teamSiteHost;
    QString trustedDomain;
    QString functionsHost;
    QString creditsPurchaseUrl;
    QString roomServerHost;
    QString idpTokenUrl;
    QString idpApiKey;
    QString docDbUrl;
    QString docDbProject;
    QString docDbDatabase;
    // Scheme of the site and function addresses: "https", or "http" only for loopback hosts in tests.
    QString scheme = QStringLiteral("https");

    static const Deployment& current();
    static Deployment builtIn();
    static void setForTesting(const Deployment& deployment);
    static void resetForTesting();
};

// This build's version, the project's version in CMake ("0.1.0"): sent with every
// assistant message and set as the application's version at start-up.
QString applicationVersion();

}  // namespace tz
