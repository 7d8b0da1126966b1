/*
 * Downloads a generated model file from a local HTTPS server and checks what is on disk after
 * success, failure, retry and cancellation. The store writes to a partial file first, and the
 * final file counts as installed only after a separate ready mark. The models folder is a static
 * setting shared by the store's path functions, so each test points it into its own temporary
 * folder and TearDown clears it. Several tests call SetUp() again to restore the source between
 * rounds, but the server object, its request count and its limits carry over. The last test covers
 * where the download address comes from.
 */
#include "transcription/models/SpeechModelStore.h"

#include "core/Cancellation.h"
#include "core/UserDefaults.h"
#include "core/VerifiedDownload.h"
#include "support/RunTask.h"
#include "support/StreamingHttpsServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace tz;
using namespace tz::test;

namespace {

class SpeechModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SpeechModelStore::setModelsFolderForTesting(dir.file(QStringLiteral("Models")));
        QByteArray body(300'000, Qt::Uninitialized);
        // The fixed seed gives the same 300,000 bytes on every run and every SetUp() call. The
        // size lies well above the 100,000 and 120,000 byte limits used below, so those cut the
        // transfer in the middle.
        QRandomGenerator rng(11);
        for (auto& b : body) b = char(rng.generate());
        server.body = body;
        // The digest and size are computed from the body, so this source passes verification as it
        // stands and a test spoils just the one field it is about. The revision is 40 hexadecimal
        // characters, because a branch name is refused.
        source = SpeechModelSource{server.base().toString(),
                                   QStringLiteral("owner/speech-models"),
                                   QString(40, QLatin1Char('b')),
                                   QStringLiteral("ggml-test.bin"),
                                   QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()),
                                   body.size()};
    }
    void TearDown() override { SpeechModelStore::setModelsFolderForTesting({}); }

    std::unique_ptr<SpeechModelStore> makeStore() {
        SpeechModelStore::Options options;
        // The source is copied here, so a test has to change it before it makes the store.
        options.source = source;
        return std::make_unique<SpeechModelStore>(options);
    }
    static void writeFile(const QString& path, const QByteArray& data) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Runs a download and returns the error text, empty on success.
    std::string download(SpeechModelStore& store, std::vector<double>* fractions = nullptr) {
        try {
            // The pointer is captured by value and may be null when a test does not care about
            // progress. The task is run to its end before returning, so the vector outlives every
            // call to the lambda.
            runTask(store.download([fractions](double f) {
                if (fractions) fractions->push_back(f);
            }));
            return {};
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    TempDir dir;
    StreamingHttpsServer server;
    SpeechModelSource source;
};

TEST_F(SpeechModelStoreTest, DownloadsThePinnedFileAndCountsItInstalledOnlyOnceMarkedReady) {
    auto store = makeStore();
    std::vector<double> fractions;
    ASSERT_EQ(download(*store, &fractions), "");
    EXPECT_EQ(server.paths().value(0), "/owner/speech-models/resolve/" + QByteArray(40, 'b') + "/ggml-test.bin");
    EXPECT_EQ(readFile(SpeechModelStore::modelFilePath()), server.body);
    EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::partialPath()));
    ASSERT_FALSE(fractions.empty());
    // Progress must not go backwards and must finish at exactly 1, so a progress bar neither jumps
    // back nor stops short.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GE(fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    // The engine marks the models ready once it loaded them.
    EXPECT_FALSE(SpeechModelStore::isModelInstalled());
    ASSERT_TRUE(SpeechModelStore::markReady());
    EXPECT_TRUE(SpeechModelStore::isModelInstalled());
    // The total may exceed the 300,000 bytes of the model by less than 65,536. That leaves room
    // for the ready mark but would expose a leftover partial file of full size.
    EXPECT_GE(SpeechModelStore::installedSizeBytes(), server.body.size());
    EXPECT_LT(SpeechModelStore::installedSizeBytes(), server.body.size() + 64 * 1024);

    // A second download finds the verified file in place and fetches nothing.
    fractions.clear();
    ASSERT_EQ(download(*store, &fractions), "");
    // Still the one request from the first download. The progress callback runs once with 1.0, so
    // a caller sees completion even though nothing was transferred.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(fractions, std::vector<double>{1.0});

    SpeechModelStore::removeModels();
    EXPECT_FALSE(SpeechModelStore::isModelInstalled());
    // The folder itself goes, not just its files, and asking for the size of the absent folder
    // gives 0 and no error.
    EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::modelsFolder()));
    EXPECT_EQ(SpeechModelStore::installedSizeBytes(), 0);
}

TEST_F(SpeechModelStoreTest, AFailedDownloadLeavesNothingThatCountsAsInstalled) {
    // The message is compared as a prefix, since those ending in "(" or "offers " go on with
    // details that vary. The request count tells how far an attempt got: 0 means it was refused
    // before sending or reached no server, 1 means the test server was asked.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        int requests;
    } cases[] = {
        {"digest mismatch", [&] { source.sha256 = QString(64, QLatin1Char('0')); },
         "The downloaded model was damaged. Try again.", 1},
        {"cut-off transfer", [&] { server.sendLimit = 120'000, server.closeAtLimit = true; },
         "The model download was interrupted (", 1},
        // The host announces more than the listed size: refused before the body.
        {"longer than the listed size", [&] { source.bytes -= 1; }, "The model download failed: the host offers ", 1},
        {"http error", [&] { server.status = 503; }, "The model download failed (HTTP 503). Try again later.", 1},
        {"unreachable host", [&] { source.hubBaseURL = QStringLiteral("https://127.0.0.1:1/"); },
         "The model's host could not be reached (", 0},
        {"plain http hub", [&] { source.hubBaseURL = QStringLiteral("http://127.0.0.1:9/"); },
         "The model address is not a secure (https) address.", 0},
        {"moving revision", [&] { source.revision = QStringLiteral("main"); },
         "The model's download address in the settings is not valid.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the source that the previous case changed. The limits and the status belong to
        // the server and are not touched by SetUp(), hence the lines below; a send limit of -1
        // means the whole body is sent.
        SetUp();
        server.status = 200;
        server.sendLimit = -1;
        server.closeAtLimit = false;
        // An earlier install whose file is being replaced: it no longer counts once a download starts.
        ASSERT_TRUE(QDir().mkpath(SpeechModelStore::modelsFolder()));
        // Five bytes that match neither the listed size nor the digest, so the store cannot take
        // the file for a finished download and skip the transfer.
        writeFile(SpeechModelStore::modelFilePath(), "older");
        ASSERT_TRUE(SpeechModelStore::markReady());
        c.arrange();
        // The server counts across all cases, so each case compares the difference.
        const int before = server.requestCount();
        auto store = makeStore();
        const std::string error = download(*store);
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
        EXPECT_NE(error, "");
        EXPECT_EQ(server.requestCount() - before, c.requests);
        // Expected for the cases without a request too: even an attempt refused for its address
        // leaves the earlier install not counting as installed, although its file stays.
        EXPECT_FALSE(SpeechModelStore::isModelInstalled());
        EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::partialPath()));
        EXPECT_EQ(readFile(SpeechModelStore::modelFilePath()), "older");  // never replaced by a bad file
        // The flag has to drop on every failure path, or the store would refuse the next attempt
        // as a second download.
        EXPECT_FALSE(store->isDownloading());
    }
}

TEST_F(SpeechModelStoreTest, ARetryAfterACutOffTransferStartsClean) {
    server.sendLimit = 100'000;
    server.closeAtLimit = true;
    auto store = makeStore();
    EXPECT_NE(download(*store), "");
    // The partial file is deleted when the transfer fails, so there is nothing left to resume from
    // and the retry must fetch from the first byte.
    EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::partialPath()));

    server.sendLimit = -1;
    server.closeAtLimit = false;
    ASSERT_EQ(download(*store), "");
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(server.heads().value(1).toLower().contains("range:"));  // the whole file again, not a resume
    EXPECT_EQ(readFile(SpeechModelStore::modelFilePath()), server.body);
}

TEST_F(SpeechModelStoreTest, CancellingOrDestroyingTheStoreStopsTheTransfer) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "store destroyed" : "cancelled");
        SetUp();
        // The server stops after 100,000 bytes and keeps the connection open, which holds the
        // download at a known point for as long as the test needs.
        server.sendLimit = 100'000;
        auto store = makeStore();
        std::stop_source stop;
        TaskProbe<void> probe(store->download({}, stop.get_token()));
        // Waits until the bytes are on disk, so that the checks below prove a partial file was
        // removed and not that none had been written yet.
        ASSERT_TRUE(processEventsUntil([] { return QFileInfo(SpeechModelStore::partialPath()).size() >= 100'000; }));
        EXPECT_TRUE(store->isDownloading());
        // A second download while one runs is refused.
        EXPECT_THROW(runTask(store->download({})), DownloadError);
        if (destroy) {
            // Destroying the store while its task is suspended must end that task as a stop
            // request does. The caller gets CancelledError either way and is not left waiting.
            store.reset();
        } else {
            stop.request_stop();
        }
        ASSERT_TRUE(probe.waitDone());
        ASSERT_TRUE(probe.error());
        EXPECT_THROW(std::rethrow_exception(probe.error()), CancelledError);
        EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::partialPath()));
        EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::modelFilePath()));
        server.release();
    }
}

TEST_F(SpeechModelStoreTest, TheSourceComesFromTheSettingsWithBuiltInValues) {
    // The built-in source is the build's: the model hub shared with the other local models, and the speech
    // model's own repository, revision, file, digest and size, as cmake was given them.
    const SpeechModelSource builtIn = SpeechModelSource::builtIn();
    EXPECT_EQ(builtIn.hubBaseURL, QStringLiteral(TZ_BUILD_MODEL_HUB_BASE_URL));
    EXPECT_EQ(builtIn.repository, QStringLiteral(TZ_BUILD_SPEECH_MODEL_REPOSITORY));
    EXPECT_EQ(builtIn.revision, QStringLiteral(TZ_BUILD_SPEECH_MODEL_REVISION));
    EXPECT_EQ(builtIn.fileName, QStringLiteral(TZ_BUILD_SPEECH_MODEL_FILE));
    EXPECT_EQ(builtIn.sha256, QStringLiteral(TZ_BUILD_SPEECH_MODEL_SHA256));
    EXPECT_EQ(builtIn.bytes, qint64(TZ_BUILD_SPEECH_MODEL_BYTES));
    // The base address is joined without adding a slash, so the build's value has to end in one.
    // The mirror address below has none and gets it inserted.
    EXPECT_EQ(builtIn.downloadURL().toString(), QStringLiteral(TZ_BUILD_MODEL_HUB_BASE_URL) + builtIn.repository +
                                                    QStringLiteral("/resolve/") + builtIn.revision + QLatin1Char('/') +
                                                    builtIn.fileName);
    // SHA-256 gives 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(builtIn.sha256.size(), 64);

    // Puts an empty settings file in place of the shared settings, so the first read finds no keys
    // and gives the built-in values. The shared object is reset at the end; this test uses only
    // EXPECT checks, so a failed one does not skip that.
    UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file(QStringLiteral("settings.json"))));
    auto& defaults = UserDefaults::shared();
    EXPECT_EQ(SpeechModelSource::fromSettings().downloadURL(), builtIn.downloadURL());
    defaults.setString(QStringLiteral("localModelHubBaseURL"), QStringLiteral("https://mirror.example/hub"));
    defaults.setString(QStringLiteral("localModelRepository"), QStringLiteral("team/models"));
    defaults.setString(QStringLiteral("localModelRevision"), QString(40, QLatin1Char('c')));
    // Three settings are replaced while the file name still comes from the build, so each field
    // falls back on its own.
    EXPECT_EQ(SpeechModelSource::fromSettings().downloadURL().toString(),
              QStringLiteral("https://mirror.example/hub/team/models/resolve/") + QString(40, QLatin1Char('c')) +
                  QLatin1Char('/') + builtIn.fileName);
    defaults.setString(QStringLiteral("localModelRevision"), QString());  // empty reads the built-in value
    EXPECT_EQ(SpeechModelSource::fromSettings().revision, builtIn.revision);

    // A repository must be two plain parts: "../etc" has two but climbs out, "owner/name/../x" has
    // too many and "single" too few. A revision needs 40 hexadecimal digits, so "main" and forty
    // times "G" fail for different reasons. A hub address with a query is refused because the path
    // is appended to it.
    struct Bad {
        const char* field;
        QString value;
    } bad[] = {{"repository", QStringLiteral("../etc")},   {"repository", QStringLiteral("owner/name/../x")},
               {"repository", QStringLiteral("single")},   {"revision", QStringLiteral("main")},
               {"revision", QString(40, QLatin1Char('G'))}, {"hub", QStringLiteral("https://hub.example/?q=1")},
               {"hub", QStringLiteral("not a url")}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.value.toStdString());
        // Starts from the valid built-in source each time, so the one replaced field is the sole
        // reason for the refusal.
        SpeechModelSource s = builtIn;
        (std::string(b.field) == "repository" ? s.repository : std::string(b.field) == "revision" ? s.revision : s.hubBaseURL) = b.value;
        // An invalid field gives an empty address and no exception; the store turns that into the
        // "not valid" message seen in the "moving revision" case above.
        EXPECT_TRUE(s.downloadURL().isEmpty());
    }
    UserDefaults::setSharedForTesting(nullptr);
}

}  // namespace
