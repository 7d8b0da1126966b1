#pragma once

#include "support/RunTask.h"
#include "support/Services.h"

#include <QString>
#include <QStringList>

namespace tz::test {

// Source control of the test sound server through pactl.
inline bool sourceMuted(const QString& source) {
    QByteArray out;
    runProgram(QStringLiteral("pactl"), {"get-source-mute", source}, 5000, &out);
    return out.contains("yes");
}
inline void setSourceMuted(const QString& source, bool muted) {
    runProgram(QStringLiteral("pactl"), {"set-source-mute", source, muted ? "1" : "0"}, 5000);
}
inline QString defaultSource() {
    QByteArray out;
    runProgram(QStringLiteral("pactl"), {"get-default-source"}, 5000, &out);
    return QString::fromUtf8(out).trimmed();
}
// Makes `source` the default input, as a user choosing another microphone does,
// and waits until the server reports it.
inline bool chooseDefaultSource(const QString& source) {
    runProgram(QStringLiteral("pactl"), {"set-default-source", source}, 5000);
    return processEventsUntil([&] { return defaultSource() == source; }, std::chrono::seconds(10));
}

// Another microphone beside the test server's "virtmic" (a second remap of the
// same null sink's monitor). It goes away with this object, and "virtmic" is
// the default input again, unmuted.
class SecondMicrophone {
public:
    static inline const QString kMain = QStringLiteral("virtmic");

    explicit SecondMicrophone(QString name = QStringLiteral("tz_room_mic2")) : name_(std::move(name)) {
        QByteArray out;
        runProgram(QStringLiteral("pactl"),
                   {"load-module", "module-remap-source", "master=micsrc_sink.monitor", "source_name=" + name_,
                    "channels=1", "source_properties=device.description=Second-Microphone"},
                   10000, &out);
        module_ = QString::fromUtf8(out).trimmed();
        ready_ = !module_.isEmpty() && processEventsUntil(
                                           [&] {
                                               QByteArray list;
                                               runProgram(QStringLiteral("pactl"), {"list", "short", "sources"}, 5000,
                                                          &list);
                                               return list.contains(name_.toUtf8());
                                           },
                                           std::chrono::seconds(10));
    }
    ~SecondMicrophone() {
        chooseDefaultSource(kMain);
        setSourceMuted(kMain, false);
        if (!module_.isEmpty()) runProgram(QStringLiteral("pactl"), {"unload-module", module_}, 10000);
    }
    SecondMicrophone(const SecondMicrophone&) = delete;
    SecondMicrophone& operator=(const SecondMicrophone&) = delete;

    bool ready() const { return ready_; }
    const QString& name() const { return name_; }

private:
    QString name_;
    QString module_;
    bool ready_ = false;
};

}  // namespace tz::test
