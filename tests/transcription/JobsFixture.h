/*
 * Builds the surroundings of a job test: SetUp() replaces process-wide state (settings, hosts,
 * temp root, clock) with private ones, and TearDown() puts it back. A test adds its routes to the
 * server, calls make(), starts a job and waits for it with finished(). The jobs reach the account,
 * balance and import flag through callbacks into the fixture's fields, so a test steers and checks
 * them there.
 */
#pragma once

#include "transcription/MeetingNoteWriter.h"
#include "transcription/TranscriptionJobs.h"

#include "account/ZorvikNotesClient.h"
#include "core/Deployment.h"
#include "core/Settings.h"
#include "core/TempRoot.h"
#include "core/UserDefaults.h"

#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <memory>
#include <ostream>
#include <optional>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of
// QString, which these macros open when Qt is built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tz::test {

// The transcription jobs against the transcription server and the service on
// one loopback TLS server, with a private settings file, notes folder and
// temp root. The account is a plain value the test changes.
class JobsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The private settings come first, because the server URL below is stored in them.
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
        Deployment d = Deployment::builtIn();
        // The hosts all name the same server, so one set of routes answers for each of them. The
        // port is known only at run time.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        d.appSiteHost = host;
        d.teamSiteHost = host;
        d.functionsHost = host;
        d.roomServerHost = host;
        d.trustedDomain = "zorvik.example";
        Deployment::setForTesting(d);
        ASSERT_TRUE(Settings::setOutputDirectory(dir.file("Notes")));
        QDir().mkpath(dir.file("tmp"));
        TempRoot::setOverrideForTesting(dir.file("tmp"));
        ZorvikNotesClient::setClockForTesting(&clock);
        UserDefaults::shared().setString(SettingsKey::serverURL, "wss://" + host);
    }

    void TearDown() override {
        // Let every task end before the jobs go.
        processEventsUntil([this] { return !jobs || jobs->activeNoteJobs().isEmpty(); }, std::chrono::seconds(5));
        // The jobs go before the overrides are undone, since they hold a pointer to the clock and
        // callbacks into this fixture.
        jobs.reset();
        ZorvikNotesClient::setClockForTesting(nullptr);
        TempRoot::setOverrideForTesting({});
        Deployment::resetForTesting();
        UserDefaults::setSharedForTesting(nullptr);
    }

    // The token names the user at the time of the call, such as "tok-u1", or "tok-none" when
    // signed out. Calls are counted in both cases.
    QCoro::Task<QString> token() {
        ++tokenRequests;
        co_return QStringLiteral("tok-") + (user ? user->uid : QStringLiteral("none"));
    }

    // Virtual, so a derived fixture can change the callbacks that make() passes on. They read the
    // fields when called, so changing `user` after make() still takes effect.
    virtual TranscriptionJobs::Services services() {
        TranscriptionJobs::Services s;
        s.clock = &clock;
        s.currentUser = [this] { return user; };
        s.validIdToken = [this] { return token(); };
        s.setCreditBalance = [this](qint64 b) { balance = b; };
        // A rejected token signs the user out, so currentUser returns nullopt from then on.
        s.tokenRejected = [this] {
            ++tokenRejections;
            user.reset();
        };
        // The meeting is handed out once: the exchange leaves nullopt for the next call.
        s.takeJoinedCalendarMeeting = [this] { return std::exchange(joined, std::nullopt); };
        s.canImport = [this] { return !preparingImport; };
        // The same flag answers canImport, so an import being prepared blocks the next one.
        s.onImportPreparing = [this](bool preparing) { preparingImport = preparing; };
        return s;
    }

    // A second call destroys the earlier jobs, and references to them then dangle.
    TranscriptionJobs& make() {
        jobs = std::make_unique<TranscriptionJobs>(services());
        return *jobs;
    }

    QString notes() const { return Settings::outputDirectory(); }

    // A recording's work folder with its upload file and screenshots.
    QString workFolder(int screenshots = 0) {
        const QString folder = TempRoot::makeWorkFolder("meeting-job-");
        writeFile(folder + "/upload.m4a", QByteArray(2048, 'u'));
        for (int i = 1; i <= screenshots; ++i) writeFile(folder + QString("/screenshot-%1.jpg").arg(i), "jpeg" + QByteArray::number(i));
        return folder;
    }
    // Times are 10 apart: a count of 3 gives 10, 20 and 30. The files are not created here, so
    // `count` should match the number given to workFolder().
    static std::vector<MeetingRecorder::Screenshot> shotsIn(const QString& folder, int count) {
        std::vector<MeetingRecorder::Screenshot> shots;
        for (int i = 1; i <= count; ++i) shots.push_back({i * 10.0, folder + QString("/screenshot-%1.jpg").arg(i)});
        return shots;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that can't be opened reads as empty, so this can't tell a missing file from an empty
    // one.
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Passing nullopt leaves the "balance" key out of the reply.
    static QJsonObject transcript(std::optional<qint64> balanceAfter = 90) {
        QJsonObject o{{"success", true},
                      {"segments", QJsonArray{QJsonObject{{"speaker", "Ann"}, {"start", 12}, {"end", 14}, {"text", "Welcome."}},
                                              QJsonObject{{"speaker", "Bob"}, {"start", 30}, {"end", 31}, {"text", "Thanks."}}}},
                      {"languageCode", "en"},
                      {"creditsCharged", 2}};
        if (balanceAfter) o.insert("balance", *balanceAfter);
        return o;
    }
    static QJsonObject pushed(const QString& noteId = "n1", const QString& projectId = "p1") {
        return QJsonObject{{"success", true}, {"noteId", noteId}, {"projectId", projectId}, {"projectName", "Team"},
                           {"url", "https://127.0.0.1/notes/" + noteId}};
    }

    // Waits until the job with this id has left the transcribing state.
    TranscriptionJob finished(const QUuid& id) {
        // A push or follow-up under way counts as unfinished too, so the returned copy has
        // settled. The id must belong to a job that stays listed, as the result is dereferenced.
        EXPECT_TRUE(processEventsUntil([&] {
            const auto j = jobs->job(id);
            return j && !j->isTranscribing() && !std::holds_alternative<PushState::Pushing>(j->pushState) &&
                   !std::holds_alternative<FollowUpState::Sending>(j->followUpState);
        }));
        return *jobs->job(id);
    }

    QUuid startRecordingJob(int screenshots = 0, std::optional<CoachHandoff> handoff = std::nullopt) {
        const QString folder = workFolder(screenshots);
        lastWorkFolder = folder;
        return jobs->startTranscriptionJob("Meeting at 9:00 AM", meetingStart, folder + "/upload.m4a", 95,
                                           shotsIn(folder, screenshots), folder, handoff);
    }

    TempDir dir;
    LoopbackHttpServer server;
    ManualClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 30), Qt::UTC)};
    std::optional<AuthUser> user = AuthUser{"u1", "ann@x.example", "Ann", AuthProvider::ZorvikApp};
    std::optional<qint64> balance;
    std::optional<JoinedCalendarMeeting> joined;
    int tokenRequests = 0;
    int tokenRejections = 0;
    bool preparingImport = false;
    QString lastWorkFolder;
    // Local time, unlike the clock's UTC, so that it reads 9:00 in whatever time zone the test
    // runs.
    const QDateTime meetingStart{QDate(2026, 1, 5), QTime(9, 0), Qt::LocalTime};
    std::unique_ptr<TranscriptionJobs> jobs;
};

}  // namespace tz::test
