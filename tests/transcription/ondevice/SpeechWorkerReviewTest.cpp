// Where the app finds the worker and where the worker finds its recognizer
// library, in the build tree and in an installed layout.
#include "transcription/ondevice/SpeechWorkerEngine.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace tz::test {
namespace {

using ondevice::SpeechEngineError;
using ondevice::SpeechWorkerEngine;

bool makeExecutable(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("#!/bin/sh\n");
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(SpeechWorkerLocationTest, TheAppFindsTheWorkerInstalledOrInTheBuildTree) {
    TempDir dir;
    // Installed: <prefix>/bin/tavi-zorvik and <prefix>/bin/tavi-speech-worker.
    ASSERT_TRUE(makeExecutable(dir.file("prefix/bin/tavi-speech-worker")));
    EXPECT_EQ(SpeechWorkerEngine::programBeside(dir.file("prefix/bin")), dir.file("prefix/bin/tavi-speech-worker"));
    // Build tree: <build>/src/tavi-zorvik and <build>/src/speech-worker/tavi-speech-worker.
    ASSERT_TRUE(makeExecutable(dir.file("build/src/speech-worker/tavi-speech-worker")));
    EXPECT_EQ(SpeechWorkerEngine::programBeside(dir.file("build/src")),
              dir.file("build/src/speech-worker/tavi-speech-worker"));
    // Neither: a call fails with the missing-worker sentence.
    QDir().mkpath(dir.file("empty"));
    SpeechWorkerEngine::Options options;
    options.program = SpeechWorkerEngine::programBeside(dir.file("empty"));
    SpeechWorkerEngine engine(options);
    try {
        runTask(engine.createRecognizer(dir.file("model.bin"), "CPU"));
        FAIL() << "no worker to start";
    } catch (const SpeechEngineError& e) {
        EXPECT_STREQ(e.what(), SpeechWorkerEngine::kMissingMessage);
    }
}

// The worker copied into <prefix>/bin, its libraries (links to the bootstrap's
// copy) in <prefix>/lib/tavi-zorvik/speech-worker, as the install rules lay them out.
class InstalledWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(dir.file("prefix/bin"));
        QDir().mkpath(libDir());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_SPEECH_WORKER), worker()));
        ASSERT_TRUE(QFile::setPermissions(worker(), QFile::ReadOwner | QFile::ExeOwner));
        QProcess gen;
        gen.start(QStringLiteral(TZ_GEN_TINY_WHISPER), {dir.file("tiny.bin")});
        ASSERT_TRUE(gen.waitForFinished(60000));
        ASSERT_EQ(gen.exitCode(), 0);
    }
    QString worker() const { return dir.file("prefix/bin/tavi-speech-worker"); }
    QString libDir() const { return dir.file("prefix/lib/tavi-zorvik/speech-worker"); }
    void linkLibraries() {
        const QDir source(QStringLiteral(TZ_WHISPER_LIB_DIR));
        for (const QString& name : source.entryList({"*.so*"}, QDir::Files))
            ASSERT_TRUE(QFile::link(source.filePath(name), QDir(libDir()).filePath(name))) << name.toStdString();
    }
    std::unique_ptr<SpeechWorkerEngine> engine() {
        SpeechWorkerEngine::Options options;
        options.program = worker();
        options.threads = 2;
        return std::make_unique<SpeechWorkerEngine>(options);
    }
    TempDir dir;
};

TEST_F(InstalledWorkerTest, TheInstalledWorkerLoadsTheLibraryBesideItFirst) {
    // A library there that cannot load proves the worker looked there before the build tree.
    QFile broken(QDir(libDir()).filePath("libwhisper.so"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    auto first = engine();
    try {
        runTask(first->createRecognizer(dir.file("tiny.bin"), "CPU"), std::chrono::seconds(60));
        FAIL() << "the broken library beside the worker was not used";
    } catch (const SpeechEngineError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(libDir())) << e.what();
    }
    first.reset();

    ASSERT_TRUE(QFile::remove(broken.fileName()));
    linkLibraries();
    auto second = engine();
    runTask(second->createRecognizer(dir.file("tiny.bin"), "CPU"), std::chrono::seconds(60));
    EXPECT_GT(second->workerProcessId(), 0);
    runTask(second->unloadRecognizer(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace tz::test
