/*
 * Wires the capture manager to the platform bundle, the shared account and the transcription
 * client. Services not set here are left to the defaults of the manager's constructor.
 */
#include "coach/capture/CaptureAskServices.h"

#include "account/AuthManager.h"
#include "assistant/voice/VoiceMessageRecorder.h"
#include "platform/DesktopNotification.h"
#include "platform/Platform.h"
#include "transcription/TranscriptionClient.h"

#include <QPointer>

namespace tz {

namespace {

// The arguments are taken by value because the coroutine suspends while it waits for the token.
// The user is read after that wait, so the provider matches the account as it is then, and is
// absent if nobody is signed in.
QCoro::Task<TranscribeResponse> transcribeDictation(QString file, int seconds, QString server, std::stop_token stop) {
    AuthManager& auth = AuthManager::shared();
    const QString token = co_await auth.validIdToken();
    const auto user = auth.user();
    const std::optional<QString> provider =
        user ? std::optional<QString>(authProviderRawValue(user->provider)) : std::nullopt;
    co_return co_await TranscriptionClient::transcribe(std::move(file), seconds, std::move(server), token, provider,
                                                       Clock::system(), std::move(stop));
}

}  // namespace

CaptureAskManager::Services captureAskServices(const platform::Platform& platform,
                                               std::function<QString()> roomServer) {
    CaptureAskManager::Services s;
    s.screen = platform.screen;
    s.desktop = platform.desktop;
    s.recorder = std::make_unique<VoiceMessageRecorder>(platform.audio);
    // Asked anew on each call, so signing in or out takes effect without rebuilding the services.
    s.dictation.canDictate = [] {
        const auto user = AuthManager::shared().user();
        return user && user->isAppEdition();
    };
    // The microphone needs no permission on this desktop.
    s.dictation.transcribe = [roomServer = std::move(roomServer)](QString file, int seconds, std::stop_token stop) {
        // The server is looked up for each dictation, not once at setup; without a callback an
        // empty name is passed.
        return transcribeDictation(std::move(file), seconds, roomServer ? roomServer() : QString(), std::move(stop));
    };
    s.notifySendFailed = [](const QString& failure) {
        platform::showDesktopNotification(QStringLiteral("Your message to Tavi was not sent"), failure,
                                          QStringLiteral("dialog-warning"));
    };
    return s;
}

}  // namespace tz
