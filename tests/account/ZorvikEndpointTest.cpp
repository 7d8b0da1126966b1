/*
 * Checks how the service addresses are chosen and which addresses may carry a token.
 * ZorvikNotesClient tries an address's own setting, then the base setting, then the built-in
 * address; an override that fails ZorvikEndpoint's rule is logged and skipped. AccountEnvironment
 * supplies the settings, and WarningCapture records the log lines that the tests search.
 * ServiceAddress is checked apart, for TLS and loopback hosts.
 */
#include "account/ZorvikEndpoint.h"
#include "account/ZorvikNotesClient.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

using namespace tz;
using tz::test::AccountEnvironment;
using tz::test::WarningCapture;

namespace {

// Compares whole lines, so a message that also carried the rejected value would not match.
bool loggedIgnoring(const QString& key) {
    for (const auto& line : WarningCapture::lines())
        if (line ==
            QStringLiteral("[ZorvikEndpoint] ignoring %1: only https Zorvik hosts are allowed in release builds")
                .arg(key))
            return true;
    return false;
}

}  // namespace

TEST(ZorvikEndpoint, DefaultsAndOverrides) {
    AccountEnvironment env;
    auto& d = env.defaults();
    EXPECT_EQ(ZorvikNotesClient::projectsURL().toString(), "https://functions.zorvik.example/menubarProjects");
    EXPECT_EQ(ZorvikNotesClient::notesURL().toString(), "https://functions.zorvik.example/menubarPushNote");

    // Surrounding blanks and newlines are trimmed, and the query is kept.
    d.setString("zorvikAppProjectsURL", " \n https://api.zorvik.example/p?x=1 \t\n");
    EXPECT_EQ(ZorvikNotesClient::projectsURL().toString(), "https://api.zorvik.example/p?x=1");

    d.setString("zorvikAppBaseURL", "https://base.zorvik.example/");
    EXPECT_EQ(ZorvikNotesClient::notesURL().toString(), "https://base.zorvik.example/api/menubar/notes");
    // One trailing slash is taken off the base, not all of them: with two, one stays and the path
    // starts with a double slash.
    d.setString("zorvikAppBaseURL", "https://base.zorvik.example//");
    EXPECT_EQ(ZorvikNotesClient::notesURL().toString(), "https://base.zorvik.example//api/menubar/notes");
    EXPECT_EQ(ZorvikEndpoint::baseOverride(d), "https://base.zorvik.example/");
}

TEST(ZorvikEndpoint, AcceptanceRule) {
    AccountEnvironment env;
    struct Case {
        const char* url;
        bool trusted;
    };
    // The host must end in a dot and the domain, so the bare domain and evilzorvik are refused.
    // Scheme and host ignore case, a port is allowed, and user info is refused even without a
    // password.
    const Case cases[] = {
        {"https://app.zorvik.example/x", true},          {"HTTPS://API.ZORVIK.EXAMPLE/x", true},
        {"https://functions.zorvik.example", true},      {"https://dev.zorvik.example:8443/p", true},
        {"http://api.zorvik.example/x", false},          {"https://user@api.zorvik.example/x", false},
        {"https://user:pw@api.zorvik.example/x", false}, {"https://zorvik.example/x", false},
        {"https://evilzorvik.example/x", false},         {"https://zorvik.example.evil.com/x", false},
        {"ftp://api.zorvik.example/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ZorvikEndpoint::isTrusted(QUrl(c.url)), c.trusted) << c.url;
}

TEST(ZorvikEndpoint, RejectedOverridesAreLoggedByKeyAndSkipped) {
    AccountEnvironment env;
    auto& d = env.defaults();
    {
        WarningCapture capture;
        d.setString("zorvikAppBaseURL", "http://base.zorvik.example");
        EXPECT_EQ(ZorvikNotesClient::projectsURL().toString(), "https://functions.zorvik.example/menubarProjects");
        EXPECT_TRUE(loggedIgnoring("zorvikAppBaseURL"));
        // The rejected value must stay out of the log; only the setting's key is named.
        for (const auto& line : WarningCapture::lines()) EXPECT_FALSE(line.contains("base.zorvik.example"));
    }
    {
        WarningCapture capture;
        d.setString("zorvikAppBaseURL", "https://base.zorvik.example");
        d.setString("zorvikAppNotesURL", "https://attacker.example/steal");
        // With the notes setting refused, the search goes on to the base setting instead of the
        // built-in address.
        EXPECT_EQ(ZorvikNotesClient::notesURL().toString(), "https://base.zorvik.example/api/menubar/notes");
        EXPECT_TRUE(loggedIgnoring("zorvikAppNotesURL"));
        EXPECT_FALSE(loggedIgnoring("zorvikAppBaseURL"));
    }
    {
        WarningCapture capture;
        // The settings carry over between these blocks, so the base must go before the built-in
        // address can come through. A blank override counts as absent and logs nothing.
        d.remove("zorvikAppBaseURL");
        d.setString("zorvikAppNotesURL", "  \n ");
        EXPECT_EQ(ZorvikNotesClient::notesURL().toString(), "https://functions.zorvik.example/menubarPushNote");
        EXPECT_TRUE(WarningCapture::lines().isEmpty());
    }
    {
        // An address without a scheme is a rejected override, not an absent one.
        WarningCapture capture;
        d.setString("zorvikAppNotesURL", "api.zorvik.example/api/menubar/notes");
        EXPECT_EQ(ZorvikNotesClient::notesURL().toString(), "https://functions.zorvik.example/menubarPushNote");
        EXPECT_TRUE(loggedIgnoring("zorvikAppNotesURL"));
    }
}

TEST(ServiceAddress, TokensTravelOnlyOverTlsExceptOnLoopback) {
    EXPECT_TRUE(ServiceAddress::isSafeForToken(QUrl("https://app.zorvik.example/x")));
    EXPECT_TRUE(ServiceAddress::isSafeForToken(QUrl("http://127.0.0.1:8080/x")));
    EXPECT_TRUE(ServiceAddress::isSafeForToken(QUrl("http://[::1]:8080/x")));
    EXPECT_TRUE(ServiceAddress::isSafeForToken(QUrl("http://localhost/x")));
    EXPECT_FALSE(ServiceAddress::isSafeForToken(QUrl("http://app.zorvik.example/x")));
    EXPECT_FALSE(ServiceAddress::isSafeForToken(QUrl("http://10.0.0.1/x")));
    EXPECT_FALSE(ServiceAddress::isSafeForToken(QUrl("ws://app.zorvik.example/x")));

    AccountEnvironment env;
    env.deployment().scheme = "http";
    env.apply();
    // A plain-http deployment setting applies only to loopback hosts.
    EXPECT_EQ(ServiceAddress::site("app.zorvik.example", "/a").scheme(), "https");
    EXPECT_EQ(ServiceAddress::site("127.0.0.1:9000", "/a").toString(), "http://127.0.0.1:9000/a");
}
