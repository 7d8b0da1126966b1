#include "transcription/NoteDialogs.h"

#include "transcription/TranscriptionJobs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>

namespace tz::NoteDialogs {

namespace {

// The Qt dialog has no message area of its own: the line goes below its controls.
void addMessage(QFileDialog& dialog, const QString& message) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return;
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("dialogMessage"));
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
}

QString run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace

void setUpMediaDialog(QFileDialog& dialog) {
    // The widget dialog, so that the message line and the filters are the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(QString::fromUtf8(TranscriptionJobs::kImportDialogTitle));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(TranscriptionJobs::importNameFilters());
    // Recordings are kept in the Music folder more often than anywhere else; without one, at home.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    dialog.setDirectory(!music.isEmpty() && QFileInfo(music).isDir() ? music : QDir::homePath());
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(TranscriptionJobs::kImportDialogPrompt));
    addMessage(dialog, QString::fromUtf8(TranscriptionJobs::kImportDialogMessage));
}

void setUpNotesFolderDialog(QFileDialog& dialog, const QString& current) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(QString::fromUtf8(TranscriptionJobs::kFolderDialogTitle));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setDirectory(current);
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(TranscriptionJobs::kFolderDialogPrompt));
    addMessage(dialog, QString::fromUtf8(TranscriptionJobs::kFolderDialogMessage));
}

QString chooseMediaFile(QWidget* parent) {
    QFileDialog dialog(parent);
    setUpMediaDialog(dialog);
    return run(dialog);
}

QString chooseNotesFolder(QWidget* parent, const QString& current) {
    QFileDialog dialog(parent);
    setUpNotesFolderDialog(dialog, current);
    return run(dialog);
}

}  // namespace tz::NoteDialogs
