#pragma once

#include "writing/views/WritingComposePresentation.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tz {
class ActivityIndicator;
}

namespace tz::writing {

class ThemedLabel;
class WritingInstructionsEditor;
class WritingViewModel;

// The compose page of the writing window: the header card with the status and
// the mode badge, then by the state the compose form (screenshot, project,
// instructions with dictation, "Generate & Insert"), the progress form or the
// result form (draft, failure, the ways to go on).
class WritingComposeView final : public QWidget {
public:
    explicit WritingComposeView(WritingViewModel& model, QWidget* parent = nullptr);

    void refresh();
    WritingInstructionsEditor* editor() const { return editor_; }
    bool instructionFocused() const { return instructionFocused_; }
    WritingComposePresentation presentation() const;

private:
    QWidget* buildComposeForm();
    QWidget* buildProgressForm();
    QWidget* buildResultForm();
    void generate();
    void tryAgain();

    WritingViewModel& model_;
    bool instructionFocused_ = false;

    ThemedLabel* status_ = nullptr;
    QWidget* composeForm_ = nullptr;
    QWidget* progressForm_ = nullptr;
    QWidget* resultForm_ = nullptr;

    QWidget* screenshotColumn_ = nullptr;
    QLabel* screenshot_ = nullptr;
    QComboBox* projects_ = nullptr;
    QWidget* editorFrame_ = nullptr;
    WritingInstructionsEditor* editor_ = nullptr;
    ThemedLabel* voiceError_ = nullptr;
    QPushButton* dictation_ = nullptr;
    ActivityIndicator* transcribing_ = nullptr;
    QPushButton* generate_ = nullptr;

    ThemedLabel* progressStatus_ = nullptr;

    QPushButton* permission_ = nullptr;
    ThemedLabel* notice_ = nullptr;
    ThemedLabel* instructions_ = nullptr;
    QWidget* instructionsScroll_ = nullptr;
    QWidget* draftCard_ = nullptr;
    QPlainTextEdit* draft_ = nullptr;
    QPushButton* copyDraft_ = nullptr;
};

}  // namespace tz::writing
