#include "transcription/NoteDialogs.h"

#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace tz::test {
namespace {


QString acceptText(QFileDialog& dialog) {
    const auto* box = dialog.findChild<QDialogButtonBox*>();
    if (!box) return {};
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return button->text();
    return {};
}

QString messageText(QFileDialog& dialog) {
    const auto* label = dialog.findChild<QLabel*>("dialogMessage");
    return label && label->isVisible() ? label->text() : QString();
}

QFileDialog* visibleFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// While the modal dialog runs: checks it, saves a picture of it, then picks
// `choice` (cancels when empty). Polls until the dialog is on screen.
void answerNextDialog(const QString& picture, const QString& choice, QString* title, QString* accept,
                      QString* message) {
    auto* poll = new QTimer;
    auto shownFor = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=] {
        QFileDialog* dialog = visibleFileDialog();
        if (!dialog) return;
        if (++*shownFor < 6) return;  // let it lay itself out
        poll->stop();
        poll->deleteLater();
        *title = dialog->windowTitle();
        *accept = acceptText(*dialog);
        *message = messageText(*dialog);
        dialog->grab().save(screenshotPath(picture));
        if (!choice.isEmpty()) {
            // Typed as a user would: the name in the dialog's folder.
            dialog->setDirectory(QFileInfo(choice).absolutePath());
            if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(QFileInfo(choice).fileName());
        }
        QMetaObject::invokeMethod(dialog, choice.isEmpty() ? "reject" : "accept");
        // A choice the dialog refused leaves it open: close it so the test fails instead of hanging.
        if (dialog->isVisible()) QMetaObject::invokeMethod(dialog, "reject");
    });
    poll->start(50);
}

TEST(NoteDialogs, MediaImportOffersOneAudioOrVideoFile) {
    TempDir folder;
    QDir().mkpath(folder.path());
    const QString audio = folder.file("Standup.m4a");
    QFile(audio).open(QIODevice::WriteOnly);

    QFileDialog dialog;
    NoteDialogs::setUpMediaDialog(dialog);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    const QString filter = dialog.nameFilters().join(' ');
    for (const char* ext : {"*.m4a", "*.mp3", "*.wav", "*.mp4", "*.mov", "*.mkv", "*.webm"})
        EXPECT_TRUE(filter.contains(ext)) << ext;
    // Playlists and text files are not media.
    for (const char* ext : {"*.m3u", "*.txt", "*.ffconcat", "*.*", "(*)"})
        EXPECT_FALSE(filter.contains(ext)) << ext;

    QString title, accept, message;
    dialog.setDirectory(folder.path());
    answerNextDialog("media-import-dialog.png", audio, &title, &accept, &message);
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedFiles(), QStringList{audio});
    EXPECT_EQ(title, "Choose meeting audio or video");
    EXPECT_EQ(accept, "Transcribe");
    EXPECT_EQ(message, "Tavi will extract and compress the audio before uploading it for transcription.");

    answerNextDialog("media-import-dialog-cancelled.png", QString(), &title, &accept, &message);
    EXPECT_EQ(NoteDialogs::chooseMediaFile(nullptr), QString());
}

// The import dialog opens where recordings are kept: the desktop's Music
// folder (as the user's folder settings name it), or home when it does not
// exist; never the folder the app was started in.
TEST(NoteDialogs, MediaImportOpensInTheMusicFolderOrAtHome) {
    TempDir config, places;
    const QString music = places.file("Tunes");
    QFile dirs(config.file("user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_MUSIC_DIR=\"" + music.toUtf8() + "\"\n");
    dirs.close();
    // The user's folder settings and the working folder as they were, whatever happens below.
    struct Restore {
        bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        QByteArray config = qgetenv("XDG_CONFIG_HOME");
        QString current = QDir::currentPath();
        ~Restore() {
            QDir::setCurrent(current);
            if (hadConfig)
                qputenv("XDG_CONFIG_HOME", config);
            else
                qunsetenv("XDG_CONFIG_HOME");
        }
    } restore;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    ASSERT_TRUE(QDir::setCurrent(places.path()));
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::MusicLocation), music);

    const struct {
        const char* name;
        bool musicExists;
        QString opensIn;
    } cases[] = {
        {"no Music folder", false, QDir::homePath()},
        {"a Music folder", true, music},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.musicExists) ASSERT_TRUE(QDir().mkpath(music));
        QFileDialog dialog;
        NoteDialogs::setUpMediaDialog(dialog);
        EXPECT_EQ(QDir(dialog.directory()).absolutePath().toStdString(), QDir(c.opensIn).absolutePath().toStdString());
    }
}

}  // namespace
}  // namespace tz::test
