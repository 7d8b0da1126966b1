/*
 * Captures Qt log messages for a test and offers small helpers for file size and content. Qt's
 * handler is a plain function pointer, so it reaches the capture through one static pointer; for
 * that reason only one LogCapture may live at a time. Captured messages are not passed on to the
 * previous handler.
 */
#pragma once

#include "support/FileSizeLimit.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <mutex>
#include <sys/resource.h>

namespace tz::test {

// Collects the log lines written while it lives (from any thread).
class LogCapture {
public:
    LogCapture() {
        // Set before the handler is installed, so that the first message already finds its
        // capture. The destructor goes the opposite way and restores the old handler first.
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }
    bool contains(const QString& text) {
        std::lock_guard guard(lock_);
        for (const QString& line : lines_)
            if (line.contains(text)) return true;
        return false;
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (LogCapture* capture = current()) {
            std::lock_guard guard(capture->lock_);
            capture->lines_ << message;
        }
    }
    std::mutex lock_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

inline qint64 fileSize(const QString& path) {
    return QFile(path).size();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

}  // namespace tz::test
