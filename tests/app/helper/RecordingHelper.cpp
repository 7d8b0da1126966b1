// A stand-in for the app with a meeting being recorded: the central state and
// its lifecycle on the desktop's real services, with an account taken as
// signed in. Prints "recording <work folder>" once the recording runs, then
// lives until it is killed or told to quit (SIGTERM runs the app's quit).
#include "app/AppState.h"
#include "app/CorvalisApp.h"
#include "core/MemoryFootprint.h"
#include "platform/Platform.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavi Zorvik"));
    QApplication::setQuitOnLastWindowClosed(false);

    const auto platform = tz::platform::Platform::createLinux();
    tz::MemoryFootprint::setSource(platform.memory);
    tz::app::AppState::Services services;
    services.recording.audio = platform.audio;
    services.recording.screen = platform.screen;
    services.recording.isSignedIn = [] { return true; };
    tz::app::AppState state(std::move(services));
    tz::app::CorvalisApp lifecycle(state);
    lifecycle.start();

    QObject::connect(&state, &tz::app::AppState::recordingChanged, &state, [&state] {
        if (state.recording().isRecording()) {
            std::printf("recording %s\n", qPrintable(state.meetingRecorder().workDir().value_or(QString())));
            std::fflush(stdout);
        } else if (state.recording().isIdle() && !state.isPreparingForTermination()) {
            std::printf("failed\n");
            std::fflush(stdout);
        }
    });
    state.startMeetingRecording();
    return app.exec();
}
