#pragma once

#include "platform/AudioCapture.h"
#include "platform/CapturePermission.h"

#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <thread>
#include <optional>

#include <qcoro/qcorotask.h>

class QFrame;
class QLabel;
class QPushButton;

namespace tz::popover {

// The permissions tab: one row per thing the app may need, with its status
// and, while it is missing, a button that asks for it. The status is read
// again every second while the tab is shown.
class PermissionsSettingsView final : public QWidget {
    Q_OBJECT
public:
    using Permission = platform::CapturePermission;
    using ReadPermissions = std::function<QSet<Permission>()>;
    using RequestPermission = std::function<QCoro::Task<void>(Permission)>;
    // Why the system's audio cannot be captured now (no sound server answers, no
    // output device); nothing when it can. Blocking: it runs off the main thread.
    using SystemAudioCheck = std::function<std::optional<QString>()>;

    // meetingAudioAccess: what the running recording learned about capturing
    // the system's audio (false: refused, true: captured, absent: no recording
    // or microphone only).
    // systemAudio: absent, the system audio row follows the permissions alone.
    explicit PermissionsSettingsView(std::optional<bool> meetingAudioAccess = std::nullopt, ReadPermissions read = {},
                                     RequestPermission request = {}, QWidget* parent = nullptr,
                                     SystemAudioCheck systemAudio = {});
    ~PermissionsSettingsView() override;

    // The sound server's answer behind the system audio row.
    static std::optional<QString> systemAudioProblem(platform::AudioSystem& audio);

    enum class Access { Allowed, NotAllowed, ToCheck, Unavailable };
    struct RowState {
        QString title;
        Access access;
        QString statusText;
        bool hasButton;
        QString buttonTitle;
        bool buttonEnabled;
        QString explanation;
    };
    // The four rows as shown now, top to bottom.
    QList<RowState> rows() const;
    bool requestInProgress() const { return requestInProgress_; }
    QPushButton* button(int row) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        QString title;
        QString buttonTitle;
        Permission permission;
        QString explanation;
        QLabel* titleLabel = nullptr;
        QLabel* status = nullptr;
        QLabel* explanationLabel = nullptr;
        QFrame* divider = nullptr;  // above the row; none above the first
        QPushButton* button = nullptr;
    };
    // Takes the theme's colours for the desktop's appearance now.
    void applyColors();
    Access accessOf(int row) const;
    void refresh();
    void render();
    QCoro::Task<void> request(Permission permission);
    // Asks the sound server on a thread of its own; the answer comes back on the main thread.
    void checkSystemAudio();

    std::optional<bool> meetingAudioAccess_;
    ReadPermissions read_;
    RequestPermission request_;
    SystemAudioCheck systemAudio_;
    std::optional<QString> systemAudioProblem_;
    bool checkingSystemAudio_ = false;
    // Shared with a running check, which reports only while this view lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread checker_;
    QSet<Permission> allowed_;
    bool requestInProgress_ = false;
    QList<Row> rows_;
    QTimer refreshTimer_;
};

}  // namespace tz::popover
