#include "writing/WritingDesktopTextboxes.h"

#include "audio/ScreenFreezeCapture.h"
#include "platform/Cancellation.h"
#include "platform/CapturePermission.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QSet>

namespace tz::writing {

namespace {

Q_LOGGING_CATEGORY(lcInsertion, "team.zorvik.corvalis.writing-insertion")

using Kind = WritingDestinationError::Kind;

[[noreturn]] void fail(Kind kind, const char* step = nullptr) {
    if (step) qCInfo(lcInsertion, "Writing insertion stopped: %s", step);
    throw WritingDestinationError(kind);
}

// Enough for any text field a draft is written into; longer fields are not captured.
constexpr int kMaxFieldLength = 1'000'000;

platform::TextFieldReadOptions textOnly() {
    platform::TextFieldReadOptions options;
    options.maxLength = kMaxFieldLength;
    options.geometry = false;
    options.font = false;
    return options;
}

WritingRange selectionOf(const platform::TextFieldReading& reading) {
    if (reading.selection) return {reading.selection->start, reading.selection->length()};
    return {reading.caret, 0};
}

// Toolkits that render web pages, as they name themselves on the accessibility bus.
bool isBrowserToolkit(const QString& toolkit) {
    return toolkit.compare(QLatin1String("Chromium"), Qt::CaseInsensitive) == 0 ||
           toolkit.compare(QLatin1String("Gecko"), Qt::CaseInsensitive) == 0 ||
           toolkit.startsWith(QLatin1String("WebKit"), Qt::CaseInsensitive);
}

bool sameWindow(const std::optional<platform::WindowInfo>& window, const platform::WindowInfo& captured) {
    return window && window->id == captured.id && window->pid == captured.pid;
}

}  // namespace

struct WritingDesktopTextboxes::Handle final : WritingFieldHandle {
    platform::TextElement element;
    platform::WindowInfo window;
    // The window's tab bar: the window on the accessibility bus and the tab that showed at capture.
    std::optional<platform::TextElement> tabWindow;
    std::optional<platform::TextElement> originalTab;
    // The tab the user had chosen when insertion showed the original one again.
    mutable std::optional<platform::TextElement> previousTab;
    // A web browser's window: its tabs are pages (another program's tabs are documents or views).
    bool inBrowser = false;
};

WritingDesktopTextboxes::WritingDesktopTextboxes(Services services)
    : services_(std::move(services)),
      clock_(services_.clock ? *services_.clock : Clock::system()),
      ownPid_(services_.ownPid ? services_.ownPid : QCoreApplication::applicationPid()) {
    if (!services_.accessibilityEnabled)
        services_.accessibilityEnabled = [] { return platform::CapturePermissions::accessibilityEnabled(); };
    if (!services_.isRunning)
        services_.isRunning = [](qint64 pid) { return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); };
    if (!services_.screenAt) {
        services_.screenAt = [](QPoint point) -> QScreen* {
            if (QScreen* screen = QGuiApplication::screenAt(point)) return screen;
            return ScreenFreezeCapture::targetScreen();
        };
    }
}

WritingDesktopTextboxes::~WritingDesktopTextboxes() {
    if (subscription_ && services_.fields) services_.fields->unsubscribe(subscription_);
}

bool WritingDesktopTextboxes::isTerminal(const QString& windowClass) {
    static const QSet<QString> terminals{
        QStringLiteral("xterm"),          QStringLiteral("uxterm"),          QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"), QStringLiteral("konsole"),  QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),  QStringLiteral("lxterminal"),      QStringLiteral("qterminal"),
        QStringLiteral("terminator"),     QStringLiteral("tilix"),           QStringLiteral("kitty"),
        QStringLiteral("alacritty"),      QStringLiteral("urxvt"),           QStringLiteral("rxvt"),
        QStringLiteral("st-256color"),    QStringLiteral("wezterm"),         QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("foot"),           QStringLiteral("sakura"),          QStringLiteral("guake"),
        QStringLiteral("tilda"),          QStringLiteral("yakuake"),         QStringLiteral("terminology"),
        QStringLiteral("cool-retro-term"), QStringLiteral("kgx"),            QStringLiteral("org.gnome.console"),
        QStringLiteral("ptyxis"),         QStringLiteral("blackbox"),        QStringLiteral("x-terminal-emulator"),
        QStringLiteral("deepin-terminal"), QStringLiteral("terminal")};
    return terminals.contains(windowClass.toLower());
}

void WritingDesktopTextboxes::trackApplications() {
    if (subscription_ || !services_.fields) return;
    if (!services_.windows) return;
    std::weak_ptr<std::optional<platform::WindowInfo>> last = lastExternal_;
    std::weak_ptr<platform::ActiveWindow> windows = services_.windows;
    subscription_ = services_.fields->subscribe([last, windows, own = ownPid_](platform::TextFieldChange change,
                                                                                qint64 pid, quint64) {
        const auto remembered = last.lock();
        const auto desktop = windows.lock();
        if (!remembered || !desktop || change != platform::TextFieldChange::Focus || pid == 0 || pid == own) return;
        std::optional<platform::WindowInfo> window = desktop->current();
        if (window && window->pid == pid) *remembered = std::move(window);
    });
}

QCoro::Task<WritingDesktopTextboxes::FieldLookup> WritingDesktopTextboxes::lookUp(qint64 pid, bool ownWindowInFront,
                                                                                  platform::TextFieldReadOptions options) {
    std::optional<platform::TextFieldReading> reading = co_await services_.fields->readFocused(pid, options);
    // This app's own window is in front: the other application's window is not
    // active and reports no focused element, so its last focused field counts.
    if (ownWindowInFront && (!reading || reading->element.isNull()))
        reading = co_await services_.fields->readLastFocused(pid, options);
    FieldLookup found;
    if (!reading || reading->element.isNull()) {
        found.role = QStringLiteral("none");
        co_return found;
    }
    const QString role = reading->role.isEmpty() ? QStringLiteral("unknown") : reading->role;
    // Only an editable field whose whole text was read; never a password field or a terminal.
    if (reading->isSecure() || !reading->isEditable || !reading->hasText || reading->role == QLatin1String("terminal")) {
        found.role = role;
        co_return found;
    }
    if (!reading->textRead || !WritingInsertionPolicy::replacing(reading->text, selectionOf(*reading), QString())) {
        found.role = reading->role + QStringLiteral(" without text");
        co_return found;
    }
    found.reading = std::move(reading);
    co_return found;
}

QCoro::Task<WritingDestination> WritingDesktopTextboxes::capture() {
    if (!services_.accessibilityEnabled()) fail(Kind::Accessibility);
    if (!services_.fields || !services_.windows) fail(Kind::NoTextbox);
    // The active window, unless it is this app's own (its writing window): then the app before it.
    std::optional<platform::WindowInfo> window = services_.windows->current();
    const bool ownWindowInFront = !window || window->pid == 0 || window->pid == ownPid_;
    if (!ownWindowInFront) {
        *lastExternal_ = window;
    } else {
        window = *lastExternal_;
    }
    if (!window || window->pid == 0 || !services_.isRunning(window->pid)) fail(Kind::NoTextbox);
    if (isTerminal(window->windowClass)) fail(Kind::NoTextbox);

    platform::TextFieldReadOptions options = textOnly();
    options.geometry = true;
    FieldLookup found = co_await lookUp(window->pid, ownWindowInFront, options);
    if (!found.reading) {
        // The accessibility bus is on (checked above), but the field may not be
        // ready: a toolkit that lost the focus to a keyboard grab takes it back a
        // moment later, a page builds its tree late. Look again for a second.
        const QString firstRole = found.role;
        const auto deadline = clock_.monotonicNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          Seconds(kLookupRetrySeconds));
        do {
            co_await clock_.sleep(Seconds(kLookupIntervalSeconds));
            found = co_await lookUp(window->pid, ownWindowInFront, options);
        } while (!found.reading && clock_.monotonicNow() < deadline);
        qCInfo(lcInsertion, "Writing textbox lookup: app=%s firstRole=%s found=%d",
               qUtf8Printable(window->windowClass.isEmpty() ? QStringLiteral("?") : window->windowClass),
               qUtf8Printable(firstRole), found.reading ? 1 : 0);
        if (!found.reading) fail(Kind::NoTextbox);
    }
    const std::optional<platform::TextFieldReading> reading = std::move(found.reading);
    const WritingRange range = selectionOf(*reading);

    WritingDestination destination;
    destination.appName = reading->appName.isEmpty() ? window->windowClass : reading->appName;
    destination.pid = window->pid;
    destination.windowClass = window->windowClass;
    destination.windowTitle = reading->windowTitle.isEmpty() ? window->title : reading->windowTitle;
    // What the field is called: its description, else its name (the title),
    // else its placeholder. The bus answers every name and description, empty
    // when the toolkit has none, so an empty one counts as not given; a
    // placeholder the toolkit reports counts even when empty.
    if (!reading->description.isEmpty())
        destination.label = reading->description;
    else if (!reading->name.isEmpty())
        destination.label = reading->name;
    else if (reading->placeholder)
        destination.label = *reading->placeholder;
    else
        destination.label = QStringLiteral("Textbox");
    destination.originalText = reading->text;
    destination.range = range;
    destination.selectedText = reading->text.mid(range.location, range.length);
    const QPoint corner = reading->frame ? reading->frame->topLeft().toPoint() : window->frame.topLeft();
    QScreen* screen = services_.screenAt(corner);
    if (!screen) fail(Kind::NoTextbox);
    destination.screenName = screen->name();
    auto handle = std::make_shared<Handle>();
    handle->element = reading->element;
    handle->window = *window;
    // Any window may have a tab bar; the tab that shows is the one remembered.
    if (services_.tabs) {
        const std::optional<platform::WindowTabs> tabs = co_await services_.tabs->readTabs(reading->element);
        if (const std::optional<platform::BrowserTab> shown = tabs ? tabs->selected() : std::nullopt) {
            destination.browserTab = WritingBrowserTab{tabs->pageTitle.isEmpty() ? shown->name : tabs->pageTitle,
                                                       tabs->pageAddress};
            handle->tabWindow = tabs->window;
            handle->originalTab = shown->element;
            handle->inBrowser = tabs->pageAddress.has_value() || isBrowserToolkit(reading->toolkit);
        }
    }
    destination.handle = std::move(handle);
    qCInfo(lcInsertion, "Writing destination captured: windowTab=%d", destination.browserTab ? 1 : 0);
    co_return destination;
}

QCoro::Task<void> WritingDesktopTextboxes::insert(WritingDestination destination, QString draft, std::stop_token stop) {
    const auto handle = std::dynamic_pointer_cast<const Handle>(destination.handle);
    if (!services_.accessibilityEnabled()) fail(Kind::Accessibility);
    if (!handle || !services_.fields || !services_.windows) fail(Kind::Changed);
    if (!services_.isRunning(destination.pid)) fail(Kind::Changed);
    if (!WritingInsertionPolicy::replacing(destination.originalText, destination.range, draft)) fail(Kind::Changed);
    if (isTerminal(handle->window.windowClass)) fail(Kind::Focus);

    const std::optional<platform::WindowInfo> previous = services_.windows->current();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> pasting = paste(handle, destination, draft, stop);
        co_await std::move(pasting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only while the user still looks at the destination: the tab they had chosen, then the
    // third application they were in. When the user or the page has moved on from the tab, nothing.
    if (sameWindow(services_.windows->current(), handle->window)) {
        bool stillThere = true;
        if (handle->originalTab) {
            stillThere = co_await originalTabShows(handle);
            if (stillThere) co_await restorePreviousTab(handle);
        }
        if (stillThere && previous && previous->id != handle->window.id && previous->pid != 0 &&
            previous->pid != ownPid_ && services_.isRunning(previous->pid))
            services_.windows->activate(previous->id);
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> WritingDesktopTextboxes::originalTabShows(std::shared_ptr<const Handle> handle) {
    if (!handle->tabWindow || !handle->originalTab || !services_.tabs) co_return false;
    const std::optional<platform::WindowTabs> tabs = co_await services_.tabs->readTabs(*handle->tabWindow);
    const std::optional<platform::BrowserTab> tab = tabs ? tabs->find(*handle->originalTab) : std::nullopt;
    co_return tab && tab->isSelected;
}

QCoro::Task<void> WritingDesktopTextboxes::restoreOriginalTab(std::shared_ptr<const Handle> handle,
                                                              std::stop_token stop) {
    handle->previousTab.reset();
    if (!services_.tabs) fail(Kind::BrowserTabUnavailable);
    std::optional<platform::WindowTabs> tabs = co_await services_.tabs->readTabs(*handle->tabWindow);
    // A browser that has just come to the front may answer too late for one
    // read: it is asked again at the tab poll's pace before its window counts as gone.
    for (int attempt = 1; !tabs && attempt < kTabPolls; ++attempt) {
        co_await clock_.sleep(Seconds(kTabPollSeconds), stop);
        tabs = co_await services_.tabs->readTabs(*handle->tabWindow);
    }
    // Only a browser's tab is "the original browser tab"; another program's tab
    // or window that is gone is a textbox that cannot be brought back.
    if (!tabs || !tabs->find(*handle->originalTab))
        fail(handle->inBrowser ? Kind::BrowserTabUnavailable : Kind::Focus, "tab gone");
    const std::optional<platform::BrowserTab> shown = tabs->selected();
    if (shown && shown->element == *handle->originalTab) co_return;
    if (shown) handle->previousTab = shown->element;
    if (!co_await services_.tabs->selectTab(*handle->originalTab)) fail(Kind::Focus, "tab refused to switch");
    // The browser switches on its own time: wait until the tab shows, and still shows a moment later.
    for (int attempt = 0;; ++attempt) {
        if (stop.stop_requested()) throw CancelledError();
        if (co_await originalTabShows(handle)) {
            co_await clock_.sleep(Seconds(kTabSettleSeconds), stop);
            if (!co_await originalTabShows(handle)) fail(Kind::Focus, "tab switched away again");
            qCInfo(lcInsertion, "Writing original browser tab restored");
            co_return;
        }
        co_await clock_.sleep(Seconds(kTabPollSeconds), stop);
        if (attempt + 1 >= kTabPolls) fail(Kind::Focus, "tab did not switch");
    }
}

QCoro::Task<void> WritingDesktopTextboxes::restorePreviousTab(std::shared_ptr<const Handle> handle) {
    if (!handle->previousTab || !services_.tabs) co_return;
    const std::optional<platform::WindowTabs> tabs = co_await services_.tabs->readTabs(*handle->tabWindow);
    const std::optional<platform::BrowserTab> original = tabs ? tabs->find(*handle->originalTab) : std::nullopt;
    if (!original || !original->isSelected || !tabs->find(*handle->previousTab)) co_return;
    if (co_await services_.tabs->selectTab(*handle->previousTab))
        qCInfo(lcInsertion, "Writing previous browser tab restored");
}

QCoro::Task<void> WritingDesktopTextboxes::paste(std::shared_ptr<const Handle> handle, WritingDestination destination,
                                                 QString draft, std::stop_token stop) {
    const platform::TextElement element = handle->element;
    const platform::WindowInfo window = handle->window;
    const WritingRange range = destination.range;
    services_.windows->activate(window.id);
    co_await clock_.sleep(Seconds(kActivationSeconds), stop);
    if (handle->originalTab) co_await restoreOriginalTab(handle, stop);

    // The field must still hold what was captured.
    if (!services_.accessibilityEnabled()) fail(Kind::Accessibility);
    std::optional<platform::TextFieldReading> reading = co_await services_.fields->read(element, textOnly());
    if (!reading || reading->isSecure() || !reading->textRead || reading->text != destination.originalText) {
        qCInfo(lcInsertion, "Writing field check: read=%d grabbed=%d password=%d textRead=%d sameLength=%d",
               reading ? 1 : 0, reading && reading->keyboardGrabbed ? 1 : 0,
               reading && reading->isPasswordRole ? 1 : 0, reading && reading->textRead ? 1 : 0,
               reading && reading->text.size() == destination.originalText.size() ? 1 : 0);
        fail(Kind::Changed, "field changed");
    }

    // Focus and selection back, then everything checked again.
    co_await services_.fields->focus(element);
    const platform::TextRange wanted{static_cast<int>(range.location), static_cast<int>(range.location + range.length)};
    co_await services_.fields->select(element, wanted);
    reading = co_await services_.fields->read(element, textOnly());
    // A browser that has just shown the tab again applies the selection a moment later.
    for (int read = 1; read < kSelectionReads && (!reading || selectionOf(*reading) != range); ++read) {
        co_await clock_.sleep(Seconds(kConfirmSeconds), stop);
        reading = co_await services_.fields->read(element, textOnly());
    }
    if (!reading || selectionOf(*reading) != range) fail(Kind::Focus, "selection not restored");
    if (reading->isSecure() || !reading->textRead || reading->text != destination.originalText)
        fail(Kind::Focus, "text changed while focusing");

    if (!co_await stillTheDestination(handle)) fail(Kind::Focus, "not the focus after focusing");

    // At a caret, the field's own editable text takes the draft on the verified element.
    if (range.length == 0 && reading->canInsertText) {
        if (co_await services_.fields->insertText(element, static_cast<int>(range.location), draft)) {
            if (co_await confirmed(handle, destination, draft, stop, kInsertConfirmReads)) co_return;
            // Some toolkits answer yes and change nothing (a browser's page). Only
            // while the field still holds exactly what was captured did nothing go
            // in: then the paste follows. Anything else there may be the draft
            // arriving late or changed, and a paste could add it twice.
            const std::optional<platform::TextFieldReading> after = co_await services_.fields->read(element, textOnly());
            if (!after || !after->textRead || after->text != destination.originalText) {
                qCWarning(lcInsertion, "Writing insertion unconfirmed after the field took it");
                fail(Kind::InsertionUnverified);
            }
            qCInfo(lcInsertion, "Writing insertion through editable text did not show: pasting instead");
        }
        if (!co_await stillTheDestination(handle)) fail(Kind::Focus, "not the focus after an insertion without effect");
    }

    if (!services_.clipboard || !services_.input) fail(Kind::Focus);
    const platform::ClipboardSnapshot saved = services_.clipboard->snapshot();
    const quint64 token = services_.clipboard->setText(draft);
    std::optional<Kind> failure;
    // Checked again right before the keys go out.
    const bool stillThere = co_await stillTheDestination(handle);
    if (!stillThere || !services_.input->pasteInto(handle->window.id)) {
        qCInfo(lcInsertion, "Writing insertion stopped: not the focus right before the paste");
        failure = Kind::Focus;
    } else {
        qCInfo(lcInsertion, "Writing paste posted: expectedUTF16=%lld",
               static_cast<long long>(destination.originalText.size() - range.length + draft.size()));
        // A cancelled wait ends the call, after the clipboard is put back.
        std::exception_ptr cancelled;
        bool shown = false;
        try {
            shown = co_await confirmed(handle, destination, draft, stop, kConfirmReads);
        } catch (...) {
            cancelled = std::current_exception();
        }
        if (cancelled) {
            services_.clipboard->restore(saved, token);
            std::rethrow_exception(cancelled);
        }
        if (!shown) {
            qCWarning(lcInsertion, "Writing insertion unconfirmed: clipboardChanged=%d",
                      services_.clipboard->holds(token) ? 0 : 1);
            failure = Kind::InsertionUnverified;
        }
    }
    services_.clipboard->restore(saved, token);
    if (failure) fail(*failure);
    qCInfo(lcInsertion, "Writing insertion confirmed");
}

QCoro::Task<bool> WritingDesktopTextboxes::stillTheDestination(std::shared_ptr<const Handle> handle) {
    // Keys reach whatever has the focus: the destination's window, its captured
    // tab and the captured element, never a terminal.
    const std::optional<platform::WindowInfo> active = services_.windows->current();
    if (!sameWindow(active, handle->window) || isTerminal(active->windowClass)) co_return false;
    if (handle->originalTab) {
        const bool shows = co_await originalTabShows(handle);
        if (!shows) co_return false;
    }
    const std::optional<platform::TextFieldReading> focused =
        co_await services_.fields->readFocused(handle->window.pid, textOnly());
    co_return focused && focused->element == handle->element && !focused->isSecure();
}

QCoro::Task<bool> WritingDesktopTextboxes::confirmed(std::shared_ptr<const Handle> handle,
                                                     WritingDestination destination, QString draft,
                                                     std::stop_token stop, int reads) {
    for (int attempt = 0; attempt < reads; ++attempt) {
        co_await clock_.sleep(Seconds(kConfirmSeconds), stop);
        const auto value = co_await services_.fields->read(handle->element, textOnly());
        if (value && value->textRead &&
            WritingInsertionPolicy::accepts(destination.originalText, destination.range, draft, value->text))
            co_return true;
    }
    co_return false;
}

}  // namespace tz::writing
