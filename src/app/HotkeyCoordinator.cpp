#include "app/HotkeyCoordinator.h"

#include "core/KeyCodes.h"
#include "core/Log.h"
#include "core/Settings.h"

TZ_LOGGING_CATEGORY(lcHotkeyPolicy, "hotkeys")

namespace tz::app {

namespace {
// A stored combination as the X server names it; nothing for a key code that
// has no key here.
std::optional<platform::KeyCombination> toX11(quint32 keyCode, quint32 modifiers) {
    const auto x11 = KeyCodes::x11Key(keyCode);
    if (!x11) return std::nullopt;
    return platform::KeyCombination{x11->keysym, KeyCodes::x11ModifierMask(modifiers)};
}
}  // namespace

HotkeyCoordinator::HotkeyCoordinator(std::shared_ptr<platform::GlobalHotkeys> hotkeys, QObject* parent)
    : QObject(parent),
      hotkeys_(std::move(hotkeys)),
      captureAsk_(kCaptureAskHotkeyId, hotkeys_, &toX11),
      writing_(kWritingHotkeyId, hotkeys_, &toX11),
      coach_(kCoachHotkeyId, hotkeys_, &toX11) {
    if (hotkeys_) hotkeys_->onHotkey = [this](quint32 id) { dispatch(id); };
}

HotkeyCoordinator::~HotkeyCoordinator() {
    if (hotkeys_) hotkeys_->onHotkey = nullptr;
}

void HotkeyCoordinator::setPaused(bool paused) {
    paused_ = paused;
    // The presses go to the recorder as ordinary keys.
    if (hotkeys_) hotkeys_->paused = paused;
}

void HotkeyCoordinator::dispatch(quint32 id) {
    if (paused_) {
        qCInfo(lcHotkeyPolicy, "Hotkey %u ignored: the shortcut recorder is listening", id);
        return;
    }
    for (HotkeyManager* manager : {&captureAsk_, &coach_, &writing_})
        if (manager->dispatch(id)) return;
}

QString HotkeyCoordinator::takenText(const QString& label) {
    return QStringLiteral("The ") + label + QStringLiteral(" shortcut is taken by another app. Choose another shortcut.");
}

QString HotkeyCoordinator::noX11Text(const QString& label) {
    return QStringLiteral("The ") + label +
           QStringLiteral(" shortcut cannot be used: global shortcuts need an X11 session.");
}

void HotkeyCoordinator::updateCaptureAsk() {
    if (!Settings::captureAskHotkeyEnabled()) {
        captureAsk_.unregisterHotkey();
        setActiveCaptureAskLabel(QString());
        return;
    }
    if (captureAsk_.registerHotkey(Settings::captureAskHotkeyKeyCode(), Settings::captureAskHotkeyModifiers())) {
        setActiveCaptureAskLabel(Settings::captureAskHotkeyLabel());
        return;
    }
    setActiveCaptureAskLabel(QString());
    // The capture-and-ask manager shows this note once it exists.
    const QString note = QStringLiteral("The ") + Settings::captureAskHotkeyLabel() +
                         QStringLiteral(" shortcut is taken by another app.");
    qCWarning(lcHotkeyPolicy, "%s", qPrintable(note));
}

void HotkeyCoordinator::updateWriting(bool enabled, const QString& label) {
    setWritingError(QString());
    if (!enabled) {
        writing_.unregisterHotkey();
        return;
    }
    if (writing_.registerHotkey(Settings::writingHotkeyKeyCode(), Settings::writingHotkeyModifiers())) return;
    // Only a missing X11 display gets its own sentence; every other refusal
    // (held elsewhere, held by another of our hotkeys, no such key here) asks
    // for another shortcut.
    setWritingError(writing_.lastResult() == platform::GlobalHotkeys::Result::Unavailable ? noX11Text(label)
                                                                                           : takenText(label));
}

void HotkeyCoordinator::updateCoach() {
    if (!Settings::coachHotkeyEnabled()) {
        coach_.unregisterHotkey();
        return;
    }
    // A refused coach hotkey shows nothing; the registration log line records it.
    coach_.registerHotkey(Settings::coachHotkeyKeyCode(), Settings::coachHotkeyModifiers());
}

void HotkeyCoordinator::setActiveCaptureAskLabel(const QString& value) {
    if (value == activeCaptureAskLabel_ && value.isNull() == activeCaptureAskLabel_.isNull()) return;
    activeCaptureAskLabel_ = value;
    emit activeCaptureAskLabelChanged();
}

void HotkeyCoordinator::setWritingError(const QString& value) {
    if (value == writingError_ && value.isNull() == writingError_.isNull()) return;
    writingError_ = value;
    emit writingErrorChanged();
}

}  // namespace tz::app
