#include "platform/SecretStore.h"

#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QUuid>

using tz::platform::SecretStore;
using tz::test::runTask;

TEST(SecretStore, TheKeyringKeepsBytesPerServiceAndKey) {
    TZ_REQUIRE_SERVICE(tz::test::hasKeyring(), "the keyring");
    const QString service = "team.zorvik.test." + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto keyring = SecretStore::keyring();
    const QByteArray secret("\x00\xff token \xc3\xa9", 12);
    EXPECT_EQ(runTask(keyring->read(service, "token")), std::nullopt);
    EXPECT_TRUE(runTask(keyring->write(service, "token", secret)));
    EXPECT_TRUE(runTask(keyring->write(service + ".other", "token", "other")));
    EXPECT_EQ(runTask(keyring->read(service, "token")), secret);
    EXPECT_TRUE(runTask(keyring->write(service, "token", "replaced")));
    EXPECT_EQ(runTask(keyring->read(service, "token")), QByteArray("replaced"));
    runTask(keyring->remove(service, "token"));
    runTask(keyring->remove(service, "token"));  // a missing item is no error
    EXPECT_EQ(runTask(keyring->read(service, "token")), std::nullopt);
    EXPECT_EQ(runTask(keyring->read(service + ".other", "token")), QByteArray("other"));
    runTask(keyring->remove(service + ".other", "token"));
}
