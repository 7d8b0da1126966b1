#pragma once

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

// Makes writes beyond `bytes` in any file fail with "File too large" while it
// lives: a real write failure without a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

inline qint64 fileSize(const QString& path) {
    return QFile(path).size();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

}  // namespace tz::test
