// Work folders that an earlier process left behind are recovered when the state
// object is created: what can be read is mixed into the notes folder, what
// cannot is kept whole, and nothing of a meeting is deleted on the way.
// Before the fixture: its tz::test::detail would hide the clock's tz::detail.
#include "support/ManualClock.h"

#include "RecordingFixture.h"

#include "../audio/AudioFileTestSignals.h"
#include "../transcription/UnwritableFolder.h"

#include "audio/AudioDecoder.h"
#include "transcription/JobFolderRecord.h"
#include "transcription/MeetingNoteWriter.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <utime.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;

namespace {

constexpr int kRate = 48000;

class RecordingRecoveryTest : public RecordingFixture {
protected:
    QString folder(const QString& name) {
        const QString path = tempRoot_.file(name);
        QDir().mkpath(path);
        return path;
    }
    static void writeJpeg(const QString& path) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(path, "JPG"));
    }
    // Constructs the state object, as a launch does, and waits for the recovery.
    void launch() {
        state = std::make_unique<AppState>(services(nullptr, &clock));
        runTask(state->waitForRecovery(), 60s);
    }
    QStringList notes(const QString& pattern = "*") const {
        return QDir(notesFolder()).entryList({pattern}, QDir::Files, QDir::Name);
    }
    // When a recording's folder was made: the start its rescued files are named after.
    QString bornStamp(const QString& path) const {
        const QDateTime born = QFileInfo(path).birthTime();
        return MeetingNoteWriter::fileStamp(born.isValid() ? born : clock.now());
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(14, 5), Qt::LocalTime)};
    std::unique_ptr<AppState> state;
};

TEST_F(RecordingRecoveryTest, ReadableTracksAreMixedIntoTheNotesFolderWithTheirScreenshots) {
    const QString dir = folder("meeting-0A5E2C8D-0000-4000-8000-000000000001");
    writeM4a(dir + "/mic.m4a", tone(440, 2.0, kRate), kRate);
    writeM4a(dir + "/system.m4a", tone(1000, 3.0, kRate), kRate);
    writeJpeg(dir + "/screenshot-1.jpg");
    writeJpeg(dir + "/screenshot-2.jpg");
    // A job folder whose upload was never transcribed, from the same earlier run,
    // of a meeting that began in the same minute.
    const QString job = folder("meeting-job-0A5E2C8D-0000-4000-8000-000000000002");
    writeM4a(job + "/upload.m4a", tone(700, 1.0, 16000), 16000);
    const QDateTime born = QFileInfo(dir).birthTime();
    ASSERT_TRUE((JobFolderRecord{born.isValid() ? born : clock.now(), std::nullopt}.writeTo(job)));
    const QString stamp = bornStamp(dir);
    // An import's copy of a file the user still has is not ours to recover.
    const QString import = folder("meeting-import-0A5E2C8D-0000-4000-8000-000000000003");
    writeM4a(import + "/upload.m4a", tone(700, 1.0, 16000), 16000);

    // The recording is older than the job: folders are recovered oldest first.
    const auto age = [](const QString& path, int minutes) {
        const time_t when = time(nullptr) - minutes * 60;
        const utimbuf times{when, when};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    age(dir, 20);
    age(job, 10);

    launch();
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_TRUE(QFileInfo::exists(import + "/upload.m4a"));
    EXPECT_EQ(notes(), (QStringList{"Meeting " + stamp + " (2) (audio).m4a", "Meeting " + stamp + " (audio).m4a",
                                    "Meeting " + stamp + " screenshot 1.jpg", "Meeting " + stamp + " screenshot 2.jpg"}))
        << "named after the recordings' start, and two rescues in one minute never share a name";

    // Both tracks are in the mix, which is as long as the longer one.
    std::vector<float> mixed;
    for (const QString& name : notes("*(audio).m4a")) {
        auto samples = AudioDecoder::readAll(notesFolder() + "/" + name, 16000);
        if (samples.size() > mixed.size()) mixed = std::move(samples);
    }
    EXPECT_NEAR(mixed.size() / 16000.0, 3.0, 0.15);
    EXPECT_GT(tonePower(mixed, 440, 16000, 8000, 8000), 0.001);
    EXPECT_GT(tonePower(mixed, 1000, 16000, 8000, 8000), 0.001);

    ASSERT_EQ(jobs->cards.size(), 2u);
    QStringList messages{jobs->cards[0].message, jobs->cards[1].message};
    messages.sort();
    EXPECT_EQ(messages, (QStringList{"Tavi Zorvik closed during this recording — audio saved as Meeting " + stamp +
                                         " (2) (audio).m4a in your notes folder.",
                                     "Tavi Zorvik closed during this recording — audio saved as Meeting " + stamp +
                                         " (audio).m4a in your notes folder. 2 screenshots saved there too."}));
    for (const auto& card : jobs->cards) {
        EXPECT_TRUE(card.title.startsWith("Meeting at "));
        EXPECT_FALSE(card.code);
    }
}

TEST_F(RecordingRecoveryTest, UnreadableFilesAreKeptWholeAndEmptyFoldersGo) {
    const QString broken = folder("meeting-0A5E2C8D-0000-4000-8000-000000000004");
    QFile garbage(broken + "/mic.m4a");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, '\x5a'));
    garbage.close();
    writeJpeg(broken + "/screenshot-1.jpg");
    const QString empty = folder("meeting-0A5E2C8D-0000-4000-8000-000000000005");
    QFile(empty + "/mic.m4a").open(QIODevice::WriteOnly);

    launch();
    EXPECT_FALSE(QFileInfo::exists(broken));
    EXPECT_FALSE(QFileInfo::exists(empty)) << "a recording that captured nothing leaves nothing to keep";
    EXPECT_TRUE(notes().isEmpty());
    const QStringList kept = QDir(recoveredRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    const QString keptDir = recoveredRoot() + "/" + kept[0];
    EXPECT_EQ(QFileInfo(keptDir + "/mic.m4a").size(), 4096);
    EXPECT_TRUE(QFileInfo::exists(keptDir + "/screenshot-1.jpg"));
    ASSERT_EQ(jobs->cards.size(), 1u);
    EXPECT_EQ(jobs->cards[0].message, "Tavi Zorvik closed during this recording and its audio could not be mixed — "
                                      "the recording's files were kept in “" + keptDir + "”.");

    // The next launch finds nothing more to do.
    state.reset();
    jobs->cards.clear();
    launch();
    EXPECT_TRUE(jobs->cards.empty());
}

// A failed transcription whose audio the notes folder would not take keeps its
// job folder and says why: the next launch places the audio when it can and
// never calls that a crash. A crash whose audio the notes folder would not take
// says so instead of blaming the mix.
TEST_F(RecordingRecoveryTest, KeptFoldersAndCopiesTheNotesFolderRefusesAreToldAsTheyAre) {
    const QDateTime started(QDate(2026, 3, 2), QTime(19, 18), Qt::LocalTime);
    const QString title = AppState::jobTitle(started);
    const auto keptJob = [&](const QString& name) {
        const QString job = folder(name);
        writeM4a(job + "/upload.m4a", tone(700, 1.0, 16000), 16000);
        EXPECT_TRUE((JobFolderRecord{started, QString("No space left on device")}.writeTo(job)));
        return job;
    };

    // The notes folder takes it now: the audio is named after the meeting, not the launch.
    const QString job = keptJob("meeting-job-0A5E2C8D-0000-4000-8000-000000000011");
    launch();
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_EQ(notes(), QStringList{"Meeting 2026-03-02 19.18 (audio).m4a"});
    ASSERT_EQ(jobs->cards.size(), 1u);
    EXPECT_EQ(jobs->cards[0].title, title);
    EXPECT_EQ(jobs->cards[0].message, "The audio that could not be copied into your notes folder earlier is now "
                                      "saved there as Meeting 2026-03-02 19.18 (audio).m4a.");

    // It still takes nothing: the files are kept whole, and the card says why.
    state.reset();
    jobs->cards.clear();
    UnwritableFolder blocked(UnwritableFolder::Kind::ParentIsAFile, notesFolder());
    UserDefaults::shared().setString(QString::fromLatin1(SettingsKey::outputDirectoryPath), blocked.path);
    keptJob("meeting-job-0A5E2C8D-0000-4000-8000-000000000012");
    const QString crashed = folder("meeting-0A5E2C8D-0000-4000-8000-000000000013");
    writeM4a(crashed + "/mic.m4a", tone(440, 1.0, kRate), kRate);
    launch();
    EXPECT_TRUE(workFolders().isEmpty());
    QStringList kept = QDir(recoveredRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 2);
    ASSERT_EQ(jobs->cards.size(), 2u);
    QStringList messages;
    for (const auto& card : jobs->cards) messages << card.message;
    messages.sort();
    QStringList expected;
    for (const QString& name : kept) {
        const QString where = recoveredRoot() + "/" + name;
        if (QFileInfo::exists(where + "/upload.m4a"))
            expected << "The audio of this recording still could not be copied into your notes folder (" +
                            blocked.reason + ") — the recording's files were kept in “" + where + "”.";
        else
            expected << "Tavi Zorvik closed during this recording and its audio could not be copied into your notes "
                        "folder (" + blocked.reason + ") — the recording's files were kept in “" + where + "”.";
    }
    expected.sort();
    EXPECT_EQ(messages, expected);
    // Kept under the meeting's start, not the launch's time.
    EXPECT_TRUE(kept.contains("Meeting 2026-03-02 19.18.00")) << kept.join(", ").toStdString();

    // A later launch with the notes folder writable again places what was kept.
    state.reset();
    jobs->cards.clear();
    UserDefaults::shared().setString(QString::fromLatin1(SettingsKey::outputDirectoryPath), notesFolder());
    QDir(notesFolder()).removeRecursively();
    launch();
    EXPECT_TRUE(QDir(recoveredRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << "the kept folders stayed although the notes folder takes them now";
    EXPECT_TRUE(notes().contains("Meeting 2026-03-02 19.18 (audio).m4a")) << notes().join(", ").toStdString();
    ASSERT_EQ(jobs->cards.size(), 2u);
    for (const auto& card : jobs->cards) EXPECT_TRUE(card.message.contains("is now saved in your notes folder as"));
}

}  // namespace
