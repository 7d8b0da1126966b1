// A small Qt program for desktop tests: a dialog with a line edit, a password
// line edit and a text edit, as another application's fields.
//   --title=T        the window's title
//   --focus=F        the field that takes the focus: line, password or edit (the default)
//   --window-text    a label above the fields, and text in each of them
//   --text=T         the text of the field that takes the focus (after --window-text)
// Escape closes it, as it closes any dialog.
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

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
    parser.addOptions({title, focus, windowText, text});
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
    QObject::connect(&window, &QDialog::finished, &app, &QApplication::quit);
    return app.exec();
}
