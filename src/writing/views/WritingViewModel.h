#pragma once

#include "writing/views/WritingViewState.h"

#include <QObject>
#include <QPointer>

namespace tz::writing {

// The one object the writing windows observe: the session manager's state as
// last published, its operations, and its instructions composer. The owner
// (the wiring beside the manager) sets the state at every change of the
// manager. Main thread only.
class WritingViewModel final : public QObject {
    Q_OBJECT
public:
    explicit WritingViewModel(QObject* parent = nullptr) : QObject(parent) {}

    const WritingViewState& state() const { return state_; }
    void setState(WritingViewState state) {
        state_ = std::move(state);
        emit changed();
    }

    WritingActions actions;

    // The instructions and their dictation; none before the manager has one.
    AskTaviComposer* composer() const;
    void setComposer(AskTaviComposer* composer);

signals:
    void changed();

private:
    WritingViewState state_;
    QPointer<AskTaviComposer> composer_;
};

// Calls `action` with `args` when it is set.
template <typename F, typename... Args>
void call(const F& action, Args&&... args) {
    if (action) action(std::forward<Args>(args)...);
}

}  // namespace tz::writing
