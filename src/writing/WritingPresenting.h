#pragma once

class QScreen;

namespace tz::writing {

class WritingSessionManager;

// How the manager shows and hides its two windows: the writing window and
// the floating progress panel. The writing window's controller implements it.
class WritingPresenting {
public:
    virtual ~WritingPresenting() = default;
    // Creates the writing window on first use, brings it to the front and activates the app.
    virtual void show(WritingSessionManager& manager) = 0;
    virtual void hideWindow() = 0;
    // Shows the progress panel for the manager on `screen` (null: the panel's choice).
    virtual void showActivity(WritingSessionManager& manager, QScreen* screen) = 0;
    // Stops a pending timed hide and hides the progress panel.
    virtual void hideActivity() = 0;
    // Hides the progress panel after its completion delay.
    virtual void dismissActivityAfterCompletion() = 0;
};

}  // namespace tz::writing
