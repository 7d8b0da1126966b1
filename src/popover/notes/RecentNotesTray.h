#pragma once

#include "popover/notes/RecentNotesPresenter.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHash>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tz {
class AuthManager;
class TranscriptionJobs;
}  // namespace tz
namespace tz::app {
class AppState;
}
namespace tz::platform {
class Desktop;
}

namespace tz::popover {

class Disclosure;
class ElidedLabel;

// The tray's header: the chevron, "Recent notes" and the count of notes that
// need attention; the whole row toggles the list.
class NotesTrayHeader final : public QAbstractButton {
public:
    explicit NotesTrayHeader(QWidget* parent = nullptr);
    void setBadge(const std::optional<QString>& badge);
    std::optional<QString> badge() const { return badge_; }
    void setChevronRotation(qreal degrees);
    qreal chevronRotation() const { return rotation_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QString> badge_;
    qreal rotation_ = 0;
};

// One note that needs attention: its icon, title and status, the action button
// and the "More actions" menu.
class RecentNoteRow final : public QFrame {
public:
    explicit RecentNoteRow(QWidget* parent = nullptr);
    void setView(const NoteRowView& view);
    const NoteRowView& view() const { return view_; }

    std::function<void()> onAction;
    std::function<void()> onOpenNote;
    std::function<void()> onReveal;
    std::function<void()> onOpenInZorvik;
    std::function<void()> onDismiss;

    // The parts, for tests.
    ElidedLabel* titleLabel() const { return title_; }
    ElidedLabel* statusLabel() const { return status_; }
    QPushButton* actionButton() const { return action_; }
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    // Draws the symbols and text colours anew (after a switch of appearance).
    void refreshColors();

protected:
    void paintEvent(QPaintEvent*) override;

private:

    NoteRowView view_;
    QLabel* icon_;
    ElidedLabel* title_;
    ElidedLabel* status_;
    QPushButton* action_;
    QToolButton* menuButton_;
    QMenu* menu_;
    QAction* zorvikSeparator_;
    QAction* openInZorvik_;
};

// The collapsible list of recent notes that still need the user: a note not
// saved to the service, a failed push or a failed follow-up prompt. Updates in
// place as the jobs, the notes and the account change, so an open menu stays open.
class RecentNotesTray final : public QWidget {
public:
    // `auth` may be absent (no account); notes open and show through `desktop`.
    RecentNotesTray(TranscriptionJobs& jobs, AuthManager* auth, platform::Desktop& desktop, QWidget* parent = nullptr);
    RecentNotesTray(app::AppState& state, platform::Desktop& desktop, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    const NotesTrayView& view() const { return view_; }
    // Draws the symbols and text colours anew (after a switch of appearance).
    void refreshColors();

    // The parts, for tests.
    NotesTrayHeader* header() const { return header_; }
    Disclosure* disclosure() const { return disclosure_; }
    // The list as it opens and closes (cut off at its growing edge meanwhile).
    QWidget* list() const { return listBox_; }
    QLabel* nothingLabel() const { return nothing_; }
    QPushButton* openFolderButton() const { return openFolder_; }
    // The row of a note file, when listed.
    RecentNoteRow* row(const QString& path) const { return rows_.value(path); }
    QList<RecentNoteRow*> rowsInOrder() const;

private:
    void refresh();
    RecentNoteRow* makeRow(const QString& path);
    std::optional<AttentionNote> current(const QString& path) const;

    TranscriptionJobs& jobs_;
    platform::Desktop& desktop_;
    bool expanded_ = false;
    NotesTrayView view_;
    NotesTrayInput input_;
    NotesTrayHeader* header_;
    QWidget* list_;
    QWidget* listBox_ = nullptr;
    QVBoxLayout* rowsLayout_;
    QLabel* nothing_;
    QPushButton* openFolder_;
    QHash<QString, RecentNoteRow*> rows_;
    // Fades the list in or out while its height grows from or shrinks to nothing.
    Disclosure* disclosure_;
};

}  // namespace tz::popover
