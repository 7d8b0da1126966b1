#pragma once

#include "assistant/ConversationStoreFixture.h"
#include "assistant/ui/AskPanelModel.h"
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "support/RunTask.h"

#include <QFile>

#include <ostream>

// GoogleTest finds this through argument-dependent lookup, so it has to live in QString's own
// namespace, the global one. Inside tz::test it would not be found.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tz::test {

// A recorder whose state the test sets; stop() hands back a real file.
class FakeRecorder final : public AskVoiceRecorder {
public:
    explicit FakeRecorder(QString dir) : dir_(std::move(dir)) {}
    bool isRecording() const override { return recording; }
    int elapsedSec() const override { return elapsed; }
    double level() const override { return levelValue; }
    void start() override {
        // Counted before the possible throw, so a failed start is included. The count also names
        // the file: the first start writes ask-tavi-1.m4a, and a later recording never reuses an
        // earlier path.
        ++starts;
        if (startError) throw std::runtime_error(startError->toStdString());
        recording = true;
        elapsed = 0;
        file = dir_ + QStringLiteral("/ask-tavi-%1.m4a").arg(starts);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write("audio");
        emit changed();
    }
    // The file stays on disk and whoever receives the path has to delete it. The path also remains
    // in the file field, so a test can check for the deletion afterwards.
    std::optional<QString> stop() override {
        if (!recording) return std::nullopt;
        recording = false;
        emit changed();
        return file;
    }
    void discard() override {
        // Without a running recording nothing is counted or removed, so discards counts real
        // discards rather than calls.
        if (!recording) return;
        recording = false;
        ++discards;
        QFile::remove(file);
        emit changed();
    }
    // Call this after start(), which resets the time to zero.
    void setElapsed(int s) {
        elapsed = s;
        emit changed();
    }

    bool recording = false;
    int elapsed = 0;
    double levelValue = 0;
    int starts = 0;
    int discards = 0;
    std::optional<QString> startError;
    QString file;

private:
    QString dir_;
};

// Permission answers and transcriptions that wait until the test releases them.
struct FakeVoiceServices {
    // Shared by permission requests and transcriptions, so one advance frees whichever of them is
    // waiting.
    ManualClock gate;
    bool eligible = true;
    bool granted = true;
    int permissionRequests = 0;
    int alerts = 0;
    std::vector<QString> uploads;
    std::variant<TranscribeResponse, QString> reply = TranscribeResponse{};

    // A static coroutine with a pointer parameter, because parameters are copied into the
    // coroutine frame while a lambda's captures vanish with the lambda. The fake itself must
    // outlive the task.
    static QCoro::Task<bool> permission(FakeVoiceServices* self) {
        ++self->permissionRequests;
        co_await self->gate.sleep(Seconds(1));
        // Read after the wait, so a test can still change the answer while the request is pending.
        co_return self->granted;
    }
    static QCoro::Task<TranscribeResponse> transcribe(FakeVoiceServices* self, QString file, int seconds,
                                                      std::stop_token stop) {
        // Logged before the wait, so an upload that is later cancelled still appears in the list.
        self->uploads.push_back(file + QStringLiteral("@") + QString::number(seconds));
        co_await self->gate.sleep(Seconds(1), stop);
        // The reply is also chosen after the wait: a string is thrown as an error, anything else
        // is returned.
        if (auto* failure = std::get_if<QString>(&self->reply)) throw std::runtime_error(failure->toStdString());
        co_return std::get<TranscribeResponse>(self->reply);
    }
    // The callbacks hold this object's address, so it must stay in place for as long as the
    // composer may call them.
    AskTaviComposer::Services services() {
        AskTaviComposer::Services s;
        s.canDictate = [this] { return eligible; };
        s.requestMicrophonePermission = [this] { return permission(this); };
        s.showMicrophoneAlert = [this] { ++alerts; };
        s.transcribe = [this](QString file, int seconds, std::stop_token stop) {
            return transcribe(this, file, seconds, stop);
        };
        return s;
    }
    void release() {
        gate.advance(Seconds(1));
        // Resumed coroutines can post further events, so one pass might stop halfway. A wait that
        // begins during these rounds needs a release of its own.
        for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    }
};

// An empty list leaves segments unset, which differs from a list with one blank text. success
// stays true even when an error is given, so a test can cover a reply that succeeded but carries a
// message.
inline TranscribeResponse segments(const QStringList& texts, std::optional<QString> error = std::nullopt) {
    TranscribeResponse r;
    r.success = true;
    if (!texts.isEmpty()) {
        r.segments = Transcript{};
        for (const auto& t : texts) r.segments->push_back(TranscriptSegment{"A", 0, 1, t});
    }
    r.error = std::move(error);
    return r;
}

// The capture-and-ask manager as the panel sees it, over a real conversation store.
class FakeHost final : public AskPanelHost {
public:
    FakeHost(AskTaviConversationStore& store, AskTaviComposer& composer) : store_(store), composer_(composer) {}
    AskTaviConversationStore& conversation() override { return store_; }
    AskTaviComposer& composer() override { return composer_; }
    bool isAvailable() const override { return available; }
    void showAccountNotice() override { ++accountNotices; }
    Phase phase() const override { return phaseValue; }
    void clearCaptureError() override { captureErrorCleared = true; }
    QString requestId() const override { return requestIdValue; }
    void setRequestId(const QString& id) override { requestIdValue = id; }
    int nextSendSequence() const override { return sequence; }
    void setNextSendSequence(int s) override { sequence = s; }
    std::optional<AssistantConversationTarget> captureTarget() const override { return captureTargetValue; }
    void dismissCaptureUI() override { ++dismissals; }
    void enqueue(const AskOutgoingMessage& message, quint64 version) override {
        // Message and version are pushed together, so equal indexes in the two lists belong to one
        // call.
        enqueued.push_back(message);
        versions.push_back(version);
    }
    bool deliveryFailed() const override { return failed; }
    std::optional<AskOutgoingMessage> retryPayload() const override { return retry; }
    void trigger(const std::optional<AssistantConversationTarget>& target) override { triggers.push_back(target); }
    QCoro::Task<std::optional<AssistantMessageAttachment>> chooseConversationAttachment() override {
        ++choices;
        // The chooser has its own clock, so releasing the voice services does not answer it. The
        // choice or error is read after the wait and can be set while the chooser is open.
        co_await chooser.sleep(Seconds(1));
        if (chooseError) throw std::runtime_error(chooseError->toStdString());
        co_return chosen;
    }
    void openConversationInZorvik() override { ++openInZorvik; }
    bool openWebUrl(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }

    bool available = true;
    int accountNotices = 0;
    Phase phaseValue = Phase::Idle;
    bool captureErrorCleared = false;
    QString requestIdValue = QStringLiteral("ask-old");
    int sequence = 0;
    std::optional<AssistantConversationTarget> captureTargetValue;
    int dismissals = 0;
    std::vector<AskOutgoingMessage> enqueued;
    std::vector<quint64> versions;
    bool failed = false;
    std::optional<AskOutgoingMessage> retry;
    std::vector<std::optional<AssistantConversationTarget>> triggers;
    ManualClock chooser;
    int choices = 0;
    std::optional<AssistantMessageAttachment> chosen;
    std::optional<QString> chooseError;
    int openInZorvik = 0;
    std::vector<QUrl> opened;

private:
    AskTaviConversationStore& store_;
    AskTaviComposer& composer_;
};

// Handlers may post new events as they run, so several rounds are needed to let a chain of them
// finish.
inline void settleEvents(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// Frees the replies the service holds back, then runs the event loop so that the store and the
// views have reacted when this returns.
inline void release(FakeConversationService& service) {
    service.release();
    settleEvents();
}

}  // namespace tz::test
