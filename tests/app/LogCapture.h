/*
 * Redirects Qt's log messages into a caller's string list for as long as an object lives, then
 * puts the earlier list and handler back.
 */
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace tz::test {

// Collects the log lines of this process, every category switched on, while it lives.
class LogCapture {
public:
    explicit LogCapture(QStringList* lines) : previousTarget_(target()) {
        target() = lines;
        previousHandler_ = qInstallMessageHandler(&LogCapture::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("team.zorvik.corvalis.*=true"));
    }
    ~LogCapture() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previousHandler_);
        target() = previousTarget_;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    // Qt's message handler is a plain function pointer with no user argument, so the list is
    // reached through this static slot.
    static QStringList*& target() {
        static QStringList* lines = nullptr;
        return lines;
    }
    // Keeps the text alone; nothing is passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (target()) target()->append(message);
    }

    QStringList* previousTarget_;
    QtMessageHandler previousHandler_ = nullptr;
};

}  // namespace tz::test
