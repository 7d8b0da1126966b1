#pragma once

#include "account/ZorvikNotesClient.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stdexcept>
#include <variant>

namespace tz {

// What a push of a saved note needs.
struct PushableMeeting {
    QString externalId;  // the meeting's id on the service
    QString notesPath;   // the note file
    QString title;       // the note's file name without extension
    bool operator==(const PushableMeeting&) const = default;
};

// The progress of a note's push to the service.
namespace PushState {
struct Pushed {
    ZorvikPushedNote note;
    bool operator==(const Pushed&) const = default;
};
struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
};
struct Ready {
    bool operator==(const Ready&) const = default;
};
struct Pushing {
    bool operator==(const Pushing&) const = default;
};
}  // namespace PushState
using ZorvikPushState = std::variant<PushState::Pushed, PushState::Failed, PushState::Ready, PushState::Pushing>;

// The progress of the follow-up prompt posted on a pushed note.
namespace FollowUpState {
struct Sent {
    QString assistantName;
    bool operator==(const Sent&) const = default;
};
struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Sending {
    bool operator==(const Sending&) const = default;
};
}  // namespace FollowUpState
using FollowUpProgress = std::variant<FollowUpState::Sent, FollowUpState::Failed, FollowUpState::Idle,
                                      FollowUpState::Sending>;

// The progress of the transcription itself; saved and failed are final.
namespace JobState {
struct Saved {
    QString notePath;
    bool operator==(const Saved&) const = default;
};
struct Failed {
    QString message;
    std::optional<QString> code;  // a machine code such as "insufficient_credits"
    bool operator==(const Failed&) const = default;
};
struct Transcribing {
    bool operator==(const Transcribing&) const = default;
};
}  // namespace JobState
using TranscriptionJobState = std::variant<JobState::Saved, JobState::Failed, JobState::Transcribing>;

// One job card: a meeting on its way to becoming a note.
struct TranscriptionJob {
    QUuid id;
    QString title;
    QDateTime startedAt;
    TranscriptionJobState state = JobState::Transcribing{};
    std::optional<PushableMeeting> pushable;  // only for a saved note of an app-edition account
    ZorvikPushState pushState = PushState::Ready{};
    std::optional<QString> selectedProjectId;
    std::optional<QString> pendingProjectId;  // of the push running or last failed
    std::optional<ZorvikNoteMove> pendingMove;
    FollowUpProgress followUpState = FollowUpState::Idle{};

    bool isTranscribing() const { return std::holds_alternative<JobState::Transcribing>(state); }
    bool isFailed() const { return std::holds_alternative<JobState::Failed>(state); }
    bool isSaved() const { return std::holds_alternative<JobState::Saved>(state); }
    bool operator==(const TranscriptionJob&) const = default;
};

// A failure of the transcription step that carries the server's machine code
// to the card.
class TranscriptionFailure : public std::runtime_error {
public:
    explicit TranscriptionFailure(const QString& message, std::optional<QString> code = std::nullopt)
        : std::runtime_error(message.toStdString()), message_(message), code_(std::move(code)) {}
    QString message() const { return message_; }
    std::optional<QString> code() const { return code_; }

private:
    QString message_;
    std::optional<QString> code_;
};

// The state of the on-device speech models.
namespace LocalModel {
struct NotInstalled {
    bool operator==(const NotInstalled&) const = default;
};
struct Preparing {
    std::optional<double> fraction;  // 0…1
    QString label;
    bool operator==(const Preparing&) const = default;
};
struct Ready {
    bool operator==(const Ready&) const = default;
};
struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
};
}  // namespace LocalModel
using LocalModelState = std::variant<LocalModel::NotInstalled, LocalModel::Preparing, LocalModel::Ready,
                                     LocalModel::Failed>;

// A note of the notes folder as the recent-notes list shows it.
struct RecentNote {
    QString path;
    std::optional<QUrl> zorvikURL;  // the note's page on the service when it was pushed
    bool operator==(const RecentNote&) const = default;
};

// What a recent note offers the user.
namespace Attention {
struct RetryPush {
    QString message;
    bool operator==(const RetryPush&) const = default;
};
struct RetryFollowUp {
    QString message;
    bool operator==(const RetryFollowUp&) const = default;
};
struct Save {
    bool operator==(const Save&) const = default;
};
}  // namespace Attention
using RecentNoteAttention = std::variant<Attention::RetryPush, Attention::RetryFollowUp, Attention::Save>;

}  // namespace tz
