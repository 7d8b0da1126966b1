#pragma once

#include "coach/capture/CaptureSelectionModel.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tz {

class AskTaviComposer;

// The content of the capture overlay: the frozen screen, dimmed outside the
// selection, the selection with its handles and pixel-size label, the hint,
// and the comment card where the question is typed or dictated and sent. In
// text-only mode the screenshot is dropped and the card asks a plain
// question. The view holds only its selection: the draft and the dictation are
// the shared composer's, and the capture-and-ask manager sets the rest and
// acts on the signals.
class CaptureSelectionView final : public QWidget {
    Q_OBJECT
public:
    // `image`: the frozen frame in pixels; `composer`: the shared draft and dictation.
    CaptureSelectionView(QImage image, AskTaviComposer& composer, QWidget* parent = nullptr);

    // The manager's state.
    void setSelecting(bool selecting);
    void setTextOnly(bool textOnly);  // true clears the selection and focuses the comment field
    void setCaptureError(const std::optional<QString>& error);

    const CaptureSelectionModel& model() const { return model_; }
    QString draft() const;
    bool textOnly() const { return textOnly_; }
    QLineEdit* commentField() const { return field_; }
    QPushButton* sendButton() const { return send_; }
    QWidget* card() const { return card_; }

    // Return in the field and the send button: sends unless a dictation is
    // being recorded or transcribed.
    void sendNow();

signals:
    // The comment (untrimmed), the selection when one goes with it, and the view's size.
    void sendRequested(const QString& comment, const std::optional<QRectF>& viewRect, const QSizeF& viewSize);
    void cancelRequested();  // after the composer's dictation was aborted
    void textOnlyRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* buildHint();
    QWidget* buildCard();
    void refresh();
    void updateCursor(QPointF at);
    bool recording() const;

    QImage image_;
    AskTaviComposer& composer_;
    CaptureSelectionModel model_;
    bool selecting_ = true;
    bool textOnly_ = false;
    bool focusPending_ = false;

    QWidget* hint_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* voiceError_ = nullptr;
    QLabel* captureError_ = nullptr;
    QLabel* keyHint_ = nullptr;
    QPushButton* send_ = nullptr;
};

}  // namespace tz
