/*
 * Checks KeychainStore against a real keyring, so each test first requires that service. The store
 * calls are coroutines that runTask drives to an end. Entries outlive the process, so the tests
 * remove what they write and clear leftovers where a first read must find nothing.
 */
#include "account/KeychainStore.h"

#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <qt6keychain/keychain.h>
#include <qcoro/qcorosignal.h>

using namespace tz;
using namespace tz::test;

namespace {

const QString kService = QStringLiteral("team.zorvik.corvalis.test-store");

// Writes through QKeychain directly, to store bytes that are not text. The parameters are by value
// because the coroutine frame must own them across the suspension.
QCoro::Task<void> writeRaw(QString service, QString key, QByteArray bytes) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(bytes);
    job->start();
    // The cast gives qCoro the class that declares the signal.
    co_await qCoro(static_cast<QKeychain::Job*>(job), &QKeychain::Job::finished);
}

}  // namespace

TEST(KeychainStore, WritesReadsReplacesAndDeletes) {
    TZ_REQUIRE_SERVICE(hasKeyring(), "keyring");
    KeychainStore store(kService);
    KeychainStore other(kService + ".other");
    runTask(store.remove("k"));
    runTask(other.remove("k"));

    EXPECT_FALSE(runTask(store.string("k")));
    EXPECT_TRUE(runTask(store.set("first", "k")));
    EXPECT_EQ(runTask(store.string("k")), "first");
    EXPECT_TRUE(runTask(store.set("zweite Sitzung — ü", "k")));
    EXPECT_EQ(runTask(store.string("k")), "zweite Sitzung — ü");

    // Another service with the same account is neither read nor changed.
    EXPECT_FALSE(runTask(other.string("k")));
    EXPECT_TRUE(runTask(other.set("theirs", "k")));
    runTask(store.remove("k"));
    EXPECT_FALSE(runTask(store.string("k")));
    EXPECT_EQ(runTask(other.string("k")), "theirs");
    runTask(store.remove("never-written"));
    runTask(other.remove("k"));
}

TEST(KeychainStore, InvalidUtf8ReadsAsAbsent) {
    TZ_REQUIRE_SERVICE(hasKeyring(), "keyring");
    // The byte 0xff occurs nowhere in UTF-8, so this value cannot be decoded.
    runTask(writeRaw(kService, "bad", QByteArray("\xff\xfe\x80", 3)));
    KeychainStore store(kService);
    EXPECT_FALSE(runTask(store.string("bad")));
    runTask(store.remove("bad"));
}
