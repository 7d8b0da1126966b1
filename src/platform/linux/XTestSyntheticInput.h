#pragma once

#include "platform/SyntheticInput.h"
#include "platform/linux/OwnInputMarks.h"

#include <memory>
#include <mutex>

typedef struct _XDisplay Display;

namespace tz::platform {

// Synthetic keys through XTest on a display connection of its own. A
// character the keyboard map lacks is typed through a spare keycode, bound to
// it for the moment and unbound afterwards.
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
    std::shared_ptr<OwnInputMarks> marks_;
    std::mutex mutex_;
    Display* display_ = nullptr;
};

}  // namespace tz::platform
