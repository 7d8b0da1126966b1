#pragma once

#include "platform/SyntheticInput.h"
#include "platform/linux/OwnInputMarks.h"

#include <QList>
#include <QPair>

#include <memory>
#include <mutex>

typedef struct _XDisplay Display;

namespace tz::platform {

// Synthetic keys through XTest on a display connection of its own. A
// character the keyboard map lacks is typed through a spare keycode bound to
// it. The binding stays until a later typing no longer needs it (or this
// object goes): a program that reads the changed map only when our keys
// reach it (a browser) must still find the character there.
class XTestSyntheticInput final : public SyntheticInput {
public:
    explicit XTestSyntheticInput(std::shared_ptr<OwnInputMarks> marks);
    ~XTestSyntheticInput() override;

    bool typeText(const QString& text) override;
    bool pressKeycode(quint32 keycode) override;
    bool pressKey(KeyCombination key, bool own) override;
    bool pasteInto(quint64 window) override;

private:
    bool open();
    void unbind(const QList<QPair<int, unsigned long>>& keys);
    std::shared_ptr<OwnInputMarks> marks_;
    QList<QPair<int, unsigned long>> bound_;  // spare keycode → keysym bound for a character
    std::mutex mutex_;
    Display* display_ = nullptr;
};

}  // namespace tz::platform
