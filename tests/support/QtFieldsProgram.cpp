// A small Qt program for desktop tests: a dialog with a line edit, a password
// line edit and a text edit, as another application's fields.
//   --title=T        the window's title
//   --focus=F        the field that takes the focus: line, password or edit (the default)
//   --window-text    a label above the fields, and text in each of them
//   --text=T         the text of the field that takes the focus (after --window-text)
//   --password-when=FILE  the password field takes the focus by itself while FILE exists,
//                    and gives it back to the --focus field when FILE goes;
//                    what it holds is printed at every change ("password: …")
// Escape closes it, as it closes any dialog.
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("window title"), QStringLiteral("title"),
                                   QStringLiteral("tz-qt-fields"));
    const QCommandLineOption focus(QStringLiteral("focus"), QStringLiteral("focused field"), QStringLiteral("field"),
                                   QStringLiteral("edit"));
    const QCommandLineOption windowText(QStringLiteral("window-text"), QStringLiteral("text around the fields"));
    const QCommandLineOption text(QStringLiteral("text"), QStringLiteral("text of the focused field"),
                                  QStringLiteral("text"));
    const QCommandLineOption passwordWhen(QStringLiteral("password-when"),
                                          QStringLiteral("the password field takes the focus once this file exists"),
                                          QStringLiteral("file"));
    parser.addOptions({title, focus, windowText, text, passwordWhen});
    parser.process(app);

    QDialog window;
    window.setWindowTitle(parser.value(title));
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    auto* edit = new QTextEdit;
    if (parser.isSet(windowText)) {
        layout->addWidget(new QLabel(QStringLiteral("Quarterly report: the numbers are attached below.")));
        line->setText(QStringLiteral("typed into the focused field"));
        password->setText(QStringLiteral("hunter2-secret"));
        edit->setPlainText(QStringLiteral("Notes from the review meeting on Tuesday."));
    }
    layout->addWidget(line);
    layout->addWidget(password);
    layout->addWidget(edit);
    window.resize(420, 300);
    window.show();
    const QString field = parser.value(focus);
    QWidget* target = field == QLatin1String("password") ? static_cast<QWidget*>(password)
                      : field == QLatin1String("line")   ? static_cast<QWidget*>(line)
                                                         : static_cast<QWidget*>(edit);
    if (parser.isSet(text)) {
        if (target == edit)
            edit->setPlainText(parser.value(text));
        else
            static_cast<QLineEdit*>(target)->setText(parser.value(text));
    }
    QTimer::singleShot(0, target, [target] { target->setFocus(); });
    if (parser.isSet(passwordWhen)) {
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, password,
                         [password, target, file = parser.value(passwordWhen), existed = false]() mutable {
                             const bool exists = QFile::exists(file);
                             if (exists == existed) return;
                             existed = exists;
                             (exists ? static_cast<QWidget*>(password) : target)->setFocus();
                         });
        poll->start(20);
        QObject::connect(password, &QLineEdit::textChanged, [](const QString& now) {
            std::printf("password: %s\n", qUtf8Printable(now));
            std::fflush(stdout);
        });
    }
    QObject::connect(&window, &QDialog::finished, &app, &QApplication::quit);
    return app.exec();
}
