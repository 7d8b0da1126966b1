/*
 * Drives an AutocompleteModelStore through downloads, failures, cancels and restarts, against a
 * local HTTPS server, a temporary folder and a clock that moves when a test advances it. A test
 * first arranges the server, the model or the free space, then builds the store, starts a download
 * and spins the event loop until the wanted state or partial file size shows up. It then compares
 * the state and its text, the number of requests and the files on disk. The models folder and hub
 * address are static settings, so they must be in place before a store is built and are put back
 * afterwards.
 */
#include "autocomplete/AutocompleteModelStore.h"

#include "support/StreamingHttpsServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <csignal>
#include <sys/resource.h>

using namespace tz;
using namespace tz::test;

namespace {

using Kind = AutocompleteModelState::Kind;

class ModelStoreTest : public ::testing::Test {
protected:
    // Also called by the looping tests before each case, to undo changes to the model, folder and
    // hub address. It leaves the free space, the history, the callback and the server's other
    // settings alone, so those loops reset them where needed.
    void SetUp() override {
        AutocompleteModelStore::setModelsFolderForTesting(dir.path());
        AutocompleteModelCatalog::setHubBaseURLForTesting(server.base().toString());
        QByteArray body(300'000, Qt::Uninitialized);
        // The fixed seed gives the same body, and so the same digest, on each run.
        QRandomGenerator rng(7);
        for (auto& b : body) b = char(rng.generate());
        server.body = body;
        // Digest and size are taken from the served body, so an untouched model passes
        // verification. Failure cases alter one of these fields to create a mismatch.
        model = AutocompleteModel{QStringLiteral("test-model"),
                                  QStringLiteral("Test"),
                                  QStringLiteral("A test file."),
                                  QStringLiteral("owner/Test-GGUF"),
                                  QString(40, QLatin1Char('a')),
                                  QStringLiteral("test.Q4_K_M.gguf"),
                                  QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()),
                                  body.size(),
                                  8,
                                  std::nullopt};
    }
    void TearDown() override {
        // The store goes first, while its clock and both static settings still hold.
        store.reset();
        AutocompleteModelStore::setModelsFolderForTesting({});
        AutocompleteModelCatalog::setHubBaseURLForTesting({});
    }

    // Replaces any earlier store, which is how a test imitates a new launch. Call it after
    // arranging the folder and hub address.
    AutocompleteModelStore& makeStore() {
        AutocompleteModelStore::Options options;
        options.clock = &clock;
        // Reads the member at the time of the call, so a test can change the free space without
        // rebuilding the store.
        options.freeSpace = [this](const QString&) { return freeSpace; };
        store = std::make_unique<AutocompleteModelStore>(options);
        QObject::connect(store.get(), &AutocompleteModelStore::statesChanged, [this] {
            // Runs inside the signal, before the store carries on. That lets history keep
            // short-lived states, and lets onChange step in at an exact moment.
            history.push_back(store->state(model));
            if (onChange) onChange(store->state(model));
        });
        return *store;
    }

    AutocompleteModelState state() const { return store->state(model); }
    bool waitFor(Kind kind) {
        // The state alone is not enough: after a delete it says not installed at once, while the
        // transfer may still be winding down. Waiting for both means the work has ended before the
        // disk is checked.
        return processEventsUntil([&] { return state().kind == kind && !store->isDownloading(model); });
    }
    // Waits until the partial file holds `bytes`.
    bool waitForPartial(qint64 bytes) {
        // A missing file has size 0, so the wait may begin before the partial file exists.
        return processEventsUntil([&] { return QFileInfo(AutocompleteModelStore::partialURL(model)).size() >= bytes; });
    }
    bool onDisk(const QString& path) const { return QFileInfo::exists(path); }
    void expectNothingOnDisk() {
        EXPECT_FALSE(onDisk(AutocompleteModelStore::fileURL(model)));
        EXPECT_FALSE(onDisk(AutocompleteModelStore::markerURL(model)));
        EXPECT_FALSE(onDisk(AutocompleteModelStore::partialURL(model)));
    }

    // Lowers this process's file size limit while it lives (a write beyond it fails with EFBIG).
    struct FileSizeLimit {
        // Ignoring SIGXFSZ matters: its default action ends the process, so the write would never
        // get to return an error.
        explicit FileSizeLimit(rlim_t bytes) {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit lowered = saved;
            // Only the soft limit drops. The hard limit stays, so the destructor can raise the
            // soft one again without privileges.
            lowered.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &lowered);
        }
        // The limit is lifted before the signal's default action returns, so no write in between
        // can end the process.
        ~FileSizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, SIG_DFL);
        }
        rlimit saved{};
    };
    // Optional, so that a case can start the limit and the test can end it before the fixture
    // goes. It holds for the whole process, not just for the store.
    std::optional<FileSizeLimit> fileSizeLimit;

    TempDir dir;
    StreamingHttpsServer server;
    ManualClock clock;
    // About a tebibyte, far more than the download needs, so space matters only in tests that
    // lower it.
    std::optional<qint64> freeSpace = qint64(1) << 40;
    AutocompleteModel model;
    // Declared after the clock it points to, so it is destroyed before it.
    std::unique_ptr<AutocompleteModelStore> store;
    std::vector<AutocompleteModelState> history;
    std::function<void(const AutocompleteModelState&)> onChange;
};

TEST_F(ModelStoreTest, DownloadsVerifiesAndInstalls) {
    auto& s = makeStore();
    s.download(model);
    // The bar is indeterminate until the first bytes arrive.
    EXPECT_EQ(state(), AutocompleteModelState::downloading(std::nullopt, QStringLiteral("Starting download…")));
    s.download(model);  // already running: nothing more
    ASSERT_TRUE(waitFor(Kind::Ready));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.paths().value(0), "/owner/Test-GGUF/resolve/" + QByteArray(40, 'a') + "/test.Q4_K_M.gguf");
    // The added line break lets the header match even as the last one. Lower case is used because
    // header names ignore case.
    EXPECT_TRUE((server.heads().value(0) + "\r\n").toLower().contains("\r\nuser-agent: tavi-zorvik-linux\r\n"))
        << server.heads().value(0).toStdString();
    EXPECT_TRUE(AutocompleteModelStore::isInstalled(model));
    EXPECT_FALSE(onDisk(AutocompleteModelStore::partialURL(model)));
    // This state passes too quickly to wait for, so it is looked up in the history.
    EXPECT_NE(std::find(history.begin(), history.end(),
                        AutocompleteModelState::downloading(std::nullopt, QStringLiteral("Checking the download…"))),
              history.end());

    s.download(model);  // installed: nothing is fetched again
    EXPECT_EQ(state(), AutocompleteModelState::ready());
    EXPECT_EQ(server.requestCount(), 1);

    s.deleteModel(model);
    EXPECT_EQ(state(), AutocompleteModelState::notInstalled());
    expectNothingOnDisk();
}

TEST_F(ModelStoreTest, WithoutALengthTheCatalogSizeGivesTheFraction) {
    server.sendLength = false;
    // The server holds the body at half of its 300,000 bytes, which gives a steady 0.5 to check.
    server.sendLimit = 150'000;
    auto& s = makeStore();
    s.download(model);
    ASSERT_TRUE(waitForPartial(150'000)) << server.requestCount() << " requests, partial "
                                         << QFileInfo(AutocompleteModelStore::partialURL(model)).size() << " "
                                         << state().label.toStdString();
    // Progress is reported on the test clock, so bytes already in the file show in the label once
    // it moves.
    clock.advance(Seconds(0.25));
    EXPECT_EQ(state(), AutocompleteModelState::downloading(0.5, QStringLiteral("Downloading 150 KB of 300 KB (50%)")));
    server.release();
    ASSERT_TRUE(waitFor(Kind::Ready));
    EXPECT_TRUE(AutocompleteModelStore::isInstalled(model));
}

// A download that fails: how the test brings it about, what the user reads, how many requests reach the server.
struct FailureCase {
    const char* name;
    // Runs after SetUp and before the store is built, so it may change the folder or hub address
    // as well as the model and server.
    std::function<void()> arrange;
    QString message;
    int requests;
};

TEST_F(ModelStoreTest, FailuresLeaveNoPartialFile) {
    const FailureCase cases[] = {
        {"404", [&] { server.status = 404; }, QStringLiteral("The model download failed (HTTP 404). Try again later."), 1},
        {"digest", [&] { model.sha256 = QString(64, QLatin1Char('0')); },
         QStringLiteral("The downloaded model was damaged. Try again."), 1},
        {"longer than the catalog says, without a length", [&] {
             // The model now claims 299,000 bytes and the server sends 300,000. With no length
             // announced, nothing can be refused on the headers, so the mismatch ends as a damaged
             // file.
             model.bytes -= 1000;
             server.sendLength = false;
         },
         QStringLiteral("The downloaded model was damaged. Try again."), 1},
        {"announced one kilobyte longer than the catalog says", [&] { model.bytes -= 1000; },
         QStringLiteral("The model download failed: the host offers 300 KB where the model has 299 KB. Try again later."),
         1},
        // Refused on its headers, before the body (which never comes) could fill the disk.
        {"announced far beyond the catalog size",
         [&] {
             // The first factor is widened to 64 bits because the product, 10,000,000,000,000,
             // does not fit an int.
             server.announcedLength = qint64(10'000) * 1'000'000'000;
             server.sendLimit = 0;
         },
         QStringLiteral("The model download failed: the host offers 10000.00 GB where the model has 300 KB. Try "
                        "again later."),
         1},
        {"one byte short of the space", [&] { freeSpace = model.bytes + 500'000'000 - 1; },
         QStringLiteral("Not enough free disk space for this model."), 0},
        {"plain http to another host", [&] { AutocompleteModelCatalog::setHubBaseURLForTesting(QStringLiteral("http://models.example/")); },
         QStringLiteral("The model address is not a secure (https) address."), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The server's count runs on across cases, so each case compares the difference.
        const int before = server.requestCount();
        // An older file of that name, without a marker, stays as it was.
        QFile older(AutocompleteModelStore::fileURL(model));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older");
        older.close();
        c.arrange();
        auto& s = makeStore();
        s.download(model);
        ASSERT_TRUE(waitFor(Kind::Failed));
        EXPECT_EQ(state(), AutocompleteModelState::failed(c.message)) << state().message.toStdString();
        EXPECT_EQ(server.requestCount() - before, c.requests);
        EXPECT_FALSE(onDisk(AutocompleteModelStore::partialURL(model)));
        EXPECT_FALSE(onDisk(AutocompleteModelStore::markerURL(model)));
        QFile check(AutocompleteModelStore::fileURL(model));
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), "older");
        QFile::remove(AutocompleteModelStore::fileURL(model));
        // SetUp does not restore these, and a leftover setting would make the next case fail for
        // the wrong reason.
        server.status = 200;
        server.sendLimit = -1;
        server.sendLength = true;
        server.announcedLength.reset();
        freeSpace = qint64(1) << 40;
    }
}

// Failures on this machine's disk carry the system's reason to the user.
TEST_F(ModelStoreTest, DiskFailuresSayTheSystemsReason) {
    const FailureCase cases[] = {
        {"a file where the models folder goes",
         [&] {
             QFile blocker(dir.path() + QStringLiteral("/blocker"));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
             // The parent of this path is a regular file, so creating the folder fails with "Not a
             // directory", before a request is made.
             AutocompleteModelStore::setModelsFolderForTesting(blocker.fileName() + QStringLiteral("/models"));
         },
         QStringLiteral("The models folder could not be created (Not a directory)."), 0},
        {"the downloaded file gone before its digest",
         [&] {
             // Removes the partial file inside the state signal, after the transfer has ended and
             // before the digest reads it.
             onChange = [&](const AutocompleteModelState& st) {
                 if (st.label == QStringLiteral("Checking the download…"))
                     QFile::remove(AutocompleteModelStore::partialURL(model));
             };
         },
         QStringLiteral("The downloaded file could not be read (No such file or directory)."), 1},
        // The file stops growing as on a full disk: this process may write no more than 100 KB to a file.
        {"the file can't grow", [&] { fileSizeLimit.emplace(100'000); },
         QStringLiteral("The model download failed: the file could not be saved (File too large)."), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int before = server.requestCount();
        c.arrange();
        makeStore().download(model);
        const bool failed = waitFor(Kind::Failed);
        // Lifted before the assertions, whatever the wait returned, so that the limit cannot
        // hamper the rest of the test.
        fileSizeLimit.reset();
        ASSERT_TRUE(failed);
        EXPECT_EQ(state(), AutocompleteModelState::failed(c.message)) << state().message.toStdString();
        EXPECT_EQ(server.requestCount() - before, c.requests);
        expectNothingOnDisk();
        // The callback would otherwise delete the next case's partial file too.
        onChange = {};
        store.reset();
    }
}

TEST_F(ModelStoreTest, ExactlyTheNeededSpacePasses) {
    // The need is the model plus 500,000,000 bytes, here 500,300,000. One byte less is refused in
    // the failure table, so the comparison must accept equality.
    freeSpace = model.bytes + 500'000'000;
    makeStore().download(model);
    ASSERT_TRUE(waitFor(Kind::Ready));
}

TEST_F(ModelStoreTest, AStalledBodyIsCutAfterSixtySecondsWithoutData) {
    server.sendLimit = 100'000;
    auto& s = makeStore();
    s.download(model);
    ASSERT_TRUE(waitForPartial(100'000));
    // The two steps straddle the limit: 59.9 seconds must not end the download, 60.1 must.
    // Processing events between them gives a timer that is set too short the chance to fire.
    clock.advance(Seconds(59.9));
    QCoreApplication::processEvents();
    EXPECT_EQ(state().kind, Kind::Downloading);
    clock.advance(Seconds(0.2));
    ASSERT_TRUE(waitFor(Kind::Failed));
    EXPECT_EQ(state(), AutocompleteModelState::failed(QStringLiteral("The request timed out.")));
    EXPECT_FALSE(onDisk(AutocompleteModelStore::partialURL(model)));
}

TEST_F(ModelStoreTest, ASlowBodyIsCutAtTheTotalLimit) {
    server.sendLimit = 50'000;
    // Built by hand because makeStore sets no total limit. The signal is not connected, so history
    // and onChange play no part here.
    AutocompleteModelStore::Options options;
    options.clock = &clock;
    options.freeSpace = [](const QString&) { return std::optional<qint64>(qint64(1) << 40); };
    options.totalTimeout = 100;
    store = std::make_unique<AutocompleteModelStore>(options);
    store->download(model);
    ASSERT_TRUE(waitForPartial(50'000));
    clock.advance(Seconds(50));
    server.release(100'000);  // data keeps coming, so the idle limit never fires
    ASSERT_TRUE(waitForPartial(100'000));
    // The total stands at 99.9 seconds, then 100.1, while the last data came at 50. The idle time
    // reaches only 50.1, below its limit of 60, so the total limit must be what ends it.
    clock.advance(Seconds(49.9));
    QCoreApplication::processEvents();
    EXPECT_EQ(state().kind, Kind::Downloading);
    clock.advance(Seconds(0.2));
    ASSERT_TRUE(waitFor(Kind::Failed));
    EXPECT_EQ(state(), AutocompleteModelState::failed(QStringLiteral("The request timed out.")));
}

TEST_F(ModelStoreTest, CancelOrDeleteDuringTheTransfer) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "delete" : "cancel");
        server.sendLimit = 100'000;
        auto& s = makeStore();
        s.download(model);
        ASSERT_TRUE(waitForPartial(100'000));
        remove ? s.deleteModel(model) : s.cancel(model);
        // Only a delete is expected to show its result at once. After a cancel the state is
        // awaited below.
        if (remove) {
            EXPECT_EQ(state(), AutocompleteModelState::notInstalled());  // at once
        }
        clock.advance(Seconds(1));  // a late progress report changes nothing
        // Lets the held rest of the body go, to show that bytes arriving now bring no file back.
        server.release();
        ASSERT_TRUE(waitFor(Kind::NotInstalled));
        // Gives leftover queued events a chance to run, since a late one could still change the
        // state or write a file.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(state(), AutocompleteModelState::notInstalled());
        expectNothingOnDisk();
        store.reset();
    }
}

TEST_F(ModelStoreTest, CancelOrDeleteAfterTheTransferEndedIsFinal) {
    // Lands after the transfer's last check, while the digest is computed: the
    // file never goes into place, and the state never says ready.
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "delete" : "cancel");
        // The history outlives each round, and ready states are counted in it below.
        history.clear();
        auto& s = makeStore();
        onChange = [&](const AutocompleteModelState& st) {
            if (st.label == QStringLiteral("Checking the download…")) remove ? s.deleteModel(model) : s.cancel(model);
        };
        s.download(model);
        ASSERT_TRUE(waitFor(Kind::NotInstalled));
        // The callback refers to this round's local variables, so it must not outlast them.
        onChange = {};
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(state(), AutocompleteModelState::notInstalled());
        // Checks the whole history, because a brief ready state would not show in the final one.
        EXPECT_EQ(std::count(history.begin(), history.end(), AutocompleteModelState::ready()), 0);
        expectNothingOnDisk();
        store.reset();
    }
}

TEST_F(ModelStoreTest, ADownloadReplacesAnUnverifiedFileAndLeavesAnOldMarker) {
    // The file of an earlier digest: its marker names that digest, so the entry is not installed.
    AutocompleteModel older = model;
    // Only the digest differs, so both models share one file path but have different marker paths.
    older.sha256 = QString(64, QLatin1Char('f'));
    QFile file(AutocompleteModelStore::fileURL(model));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("older");
    file.close();
    QFile oldMarker(AutocompleteModelStore::markerURL(older));
    ASSERT_TRUE(oldMarker.open(QIODevice::WriteOnly));
    // An empty marker is enough, as its name carries the digest.
    oldMarker.close();
    auto& s = makeStore();
    EXPECT_EQ(state(), AutocompleteModelState::notInstalled());
    s.download(model);
    ASSERT_TRUE(waitFor(Kind::Ready));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), server.body);
    EXPECT_TRUE(onDisk(AutocompleteModelStore::markerURL(model)));
    EXPECT_TRUE(onDisk(AutocompleteModelStore::markerURL(older)));
}

TEST_F(ModelStoreTest, AnUnfinishedDownloadOfAnEarlierRunIsRemovedAtLaunch) {
    // A catalog entry, since the store is built without being told of the fixture's own model.
    const AutocompleteModel entry = AutocompleteModelCatalog::all().at(0);
    QFile partial(AutocompleteModelStore::partialURL(entry));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(QByteArray(4096, 'x'));
    partial.close();
    QFile other(dir.path() + QStringLiteral("/notes.txt"));  // not the store's: stays
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // Building the store stands for the launch, so the leftovers must be on disk before this.
    EXPECT_EQ(makeStore().state(entry), AutocompleteModelState::notInstalled());
    EXPECT_FALSE(onDisk(AutocompleteModelStore::partialURL(entry)));
    EXPECT_TRUE(onDisk(other.fileName()));
}

TEST_F(ModelStoreTest, StartsFromWhatIsOnDisk) {
    const AutocompleteModel entry = AutocompleteModelCatalog::all().at(1);
    QFile file(AutocompleteModelStore::fileURL(entry));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The file is empty and has no marker, so its presence alone does not count as installed.
    EXPECT_EQ(makeStore().state(entry), AutocompleteModelState::notInstalled());  // no marker
    QFile marker(AutocompleteModelStore::markerURL(entry));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // A second store looks at the folder afresh. File and marker together are enough for ready,
    // even though both are empty: the content is not hashed again at start.
    EXPECT_EQ(makeStore().state(entry), AutocompleteModelState::ready());
    EXPECT_EQ(store->states().size(), 8);
}

}  // namespace
