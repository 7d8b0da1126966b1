/*
 * Checks the binding between a sign-in that was begun and the callback that returns its state.
 * begin issues a state for one edition, and consume accepts it once, for the same edition and
 * within its lifetime. The times are passed in, so expiry needs no waiting. The last test covers
 * the address side: reading a callback's query and adding the state to the sign-in page.
 */
#include "account/SignInCallbackBinding.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace tz;

namespace {
const QDateTime kStart(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
constexpr auto App = AuthProvider::ZorvikApp;
constexpr auto Team = AuthProvider::ZorvikTeam;
}  // namespace

TEST(SignInCallbackBinding, StateIsAcceptedOnceWithinItsLifetime) {
    SignInCallbackBinding b;
    const QString state = b.begin(App, kStart);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(state).hasMatch());
    EXPECT_NE(state, b.begin(Team, kStart));
    // A refused attempt does not use up the state: after these two the right one is still
    // accepted.
    EXPECT_FALSE(b.consume(App, state.toUpper(), kStart));
    EXPECT_FALSE(b.consume(Team, state, kStart)) << "another edition never matches";
    EXPECT_TRUE(b.consume(App, state, kStart.addSecs(599)));
    EXPECT_FALSE(b.consume(App, state, kStart.addSecs(599)));

    SignInCallbackBinding expiring;
    const QString late = expiring.begin(App, kStart);
    // The lifetime ends at exactly 600 seconds; 599 above still passed.
    EXPECT_FALSE(expiring.consume(App, late, kStart.addSecs(600)));
}

TEST(SignInCallbackBinding, AtMostThreePendingPerEdition) {
    SignInCallbackBinding b;
    QStringList app;
    for (int i = 0; i < 4; ++i) app << b.begin(App, kStart.addSecs(i));
    QStringList team;
    for (int i = 0; i < 3; ++i) team << b.begin(Team, kStart.addSecs(i));
    // The fourth app sign-in pushed out the oldest, app[0], so 3 app and 3 team ones remain.
    EXPECT_EQ(b.pending().size(), 6);
    EXPECT_FALSE(b.consume(App, app[0], kStart.addSecs(10)));
    EXPECT_TRUE(b.consume(App, app[2], kStart.addSecs(10)));
    // The other pending sign-ins of that edition are gone; the team ones stay.
    EXPECT_FALSE(b.consume(App, app[3], kStart.addSecs(10)));
    EXPECT_EQ(b.pending().size(), 3);
    EXPECT_FALSE(b.consume(Team, QString(), kStart.addSecs(10)));
    EXPECT_FALSE(b.consume(Team, std::nullopt, kStart.addSecs(10)));
    EXPECT_EQ(b.pending().size(), 3);
    EXPECT_TRUE(b.consume(Team, team[1], kStart.addSecs(10)));
}

TEST(SignInCallbackBinding, QueryParsing) {
    using Map = QMap<QString, QString>;
    EXPECT_EQ(SignInCallbackBinding::uniqueQueryValues(QUrl("corvalis://auth?state=a&token=b%2Bc&flag")),
              (Map{{"state", "a"}, {"token", "b+c"}, {"flag", ""}}));
    // A repeated name makes the whole query unusable, so no value is picked between the two. Names
    // differ by case, so State and state are two.
    EXPECT_FALSE(SignInCallbackBinding::uniqueQueryValues(QUrl("corvalis://auth?state=a&state=a")));
    EXPECT_EQ(SignInCallbackBinding::uniqueQueryValues(QUrl("corvalis://auth?State=a&state=b"))->size(), 2);
    EXPECT_FALSE(SignInCallbackBinding::uniqueQueryValues(QUrl("corvalis://auth")));

    const QUrl page =
        SignInCallbackBinding::signInURL(QUrl("https://app.zorvik.example/app-auth?src=tray&state=x"), "abc");
    EXPECT_EQ(page.toString(), "https://app.zorvik.example/app-auth?src=tray&state=x&state=abc");
}
