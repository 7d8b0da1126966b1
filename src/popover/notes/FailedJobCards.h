#pragma once

#include "popover/notes/JobCardPresenter.h"

#include <QHash>
#include <QPushButton>
#include <QUuid>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tz {
class AuthManager;
class TranscriptionJobs;
}  // namespace tz
namespace tz::app {
class AppState;
}

namespace tz::popover {

// The full-width top-up button under an out-of-credits failure: "Get gold on
// Zorvik" for the app edition, "Buy credits" otherwise; opens the purchase
// page through the account manager. The room section shows it too.
class TopUpButton final : public QPushButton {
public:
    explicit TopUpButton(AuthManager* auth, QWidget* parent = nullptr);

private:
    void refresh();
    AuthManager* auth_;
};

// The card of one failed job: the message, wrapped and never cut, the close
// button at the top right and, for an out-of-credits failure, the top-up button.
class FailedJobCard final : public QWidget {
public:
    FailedJobCard(AuthManager* auth, QWidget* parent = nullptr);
    void setView(const JobCardView& view);
    const JobCardView& view() const { return view_; }

    std::function<void()> onDismiss;

    QLabel* messageLabel() const { return message_; }
    QPushButton* dismissButton() const { return dismiss_; }
    TopUpButton* topUpButton() const { return topUp_; }

private:
    void refreshColors();

    JobCardView view_;
    QLabel* message_;
    QPushButton* dismiss_;
    TopUpButton* topUp_;
};

// One card for each failed transcription job, in the jobs' order; cards update
// in place and leave when their job is dismissed.
class FailedJobCards final : public QWidget {
public:
    FailedJobCards(TranscriptionJobs& jobs, AuthManager* auth, QWidget* parent = nullptr);
    explicit FailedJobCards(app::AppState& state, QWidget* parent = nullptr);

    QList<FailedJobCard*> cardsInOrder() const;

private:
    void refresh();

    TranscriptionJobs& jobs_;
    AuthManager* auth_;
    QVBoxLayout* layout_;
    QHash<QUuid, FailedJobCard*> cards_;
};

}  // namespace tz::popover
