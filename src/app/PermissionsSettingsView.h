#pragma once

#include "platform/CapturePermission.h"

#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QFrame;
class QLabel;
class QPushButton;

namespace tz::app {

// The permissions tab: one row per thing the app may need, with its status
// and, while it is missing, a button that asks for it. The status is read
// again every second while the tab is shown.
class PermissionsSettingsView final : public QWidget {
    Q_OBJECT
public:
    using Permission = platform::CapturePermission;
    using ReadPermissions = std::function<QSet<Permission>()>;
    using RequestPermission = std::function<QCoro::Task<void>(Permission)>;

    // meetingAudioAccess: what the running recording learned about capturing
    // the system's audio (false: refused, true: captured, absent: no recording
    // or microphone only).
    explicit PermissionsSettingsView(std::optional<bool> meetingAudioAccess = std::nullopt, ReadPermissions read = {},
                                     RequestPermission request = {}, QWidget* parent = nullptr);

    enum class Access { Allowed, NotAllowed, ToCheck };
    struct RowState {
        QString title;
        Access access;
        QString statusText;
        bool hasButton;
        QString buttonTitle;
        bool buttonEnabled;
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

    std::optional<bool> meetingAudioAccess_;
    ReadPermissions read_;
    RequestPermission request_;
    QSet<Permission> allowed_;
    bool requestInProgress_ = false;
    QList<Row> rows_;
    QTimer refreshTimer_;
};

}  // namespace tz::app
