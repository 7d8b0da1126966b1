#pragma once

#include <QLabel>

namespace tz::popover {

// The notes folder's path with the home folder shown as "~", on at most two
// lines: a longer path keeps its start and its end and loses its middle. The
// tool tip gives the whole path as it is.
class NotesFolderLabel final : public QLabel {
public:
    explicit NotesFolderLabel(QWidget* parent = nullptr);
    void setPath(const QString& path);
    QString path() const { return path_; }
    // "~/Documents/…" for a path under the home folder, else the path unchanged.
    static QString abbreviated(const QString& path);
    // The (at most two) lines shown at `width`.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
};

}  // namespace tz::popover
