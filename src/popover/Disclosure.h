#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

class QWidget;

namespace tz::popover {

// Opens and closes the content under a section's header: the content fades in
// while it grows from no height (and the reverse), and the header's chevron
// turns from 0 to 90 degrees along with it, eased in and out over one duration.
// Runs on the application's animation timer; while the content's parent is not
// on screen it settles at once.
class Disclosure final : public QObject {
    Q_OBJECT
public:
    Disclosure(QWidget* content, int durationMs, QObject* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return open_; }
    bool isRunning() const { return animation_.state() == QAbstractAnimation::Running; }
    // 0 closed, 1 open, in between while it runs.
    qreal progress() const { return progress_; }
    qreal chevronRotation() const { return 90 * progress_; }
    int duration() const { return animation_.duration(); }

signals:
    // Each step of the way, and once more when it settles.
    void progressChanged(qreal progress);

private:
    void step(qreal progress);
    void settle();

    QPointer<QWidget> content_;
    QVariantAnimation animation_;
    bool open_ = false;
    qreal progress_ = 0;
};

}  // namespace tz::popover
