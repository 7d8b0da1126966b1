#pragma once

#include "platform/ScreenImages.h"

namespace tz::test {

// A screen whose grabs fail with a given reason, as the platform reports it.
class FailingScreenImages final : public platform::ScreenImages {
public:
    explicit FailingScreenImages(QString reason) : reason_(std::move(reason)) {}
    void grabFirstDisplay(bool, std::function<void(const QImage&, const QString&)> done) override {
        done({}, reason_);
    }
    void grabDisplay(int, bool, std::function<void(const QImage&, const QString&)> done) override {
        done({}, reason_);
    }

private:
    QString reason_;
};

}  // namespace tz::test
