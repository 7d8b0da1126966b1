/*
 * Supplies the theme's colours, fonts and window background, and keeps styled windows in step with
 * the desktop. A colour is a light and dark pair that is resolved against isDark() when it is
 * used, so code that stores a resolved colour has to fetch it again after a switch. Changes reach
 * the theme through one watcher on the application object, which passes them on to the actions
 * registered with onAppearanceChange(). style() relies on that signal and also on an event filter
 * on the window itself. Font files are registered once, at the first request for a font.
 */
#include "core/TaviTheme.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <mutex>
#include <optional>

namespace tz {

QColor DynamicColor::current() const {
    return resolve(TaviTheme::isDark());
}

namespace TaviTheme {

namespace {
// Unpacks 0xRRGGBB into an opaque colour: 0x007FFF becomes red 0, green 127, blue 255. The top
// byte is ignored.
QColor rgb(quint32 value) {
    return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

// Empty means the desktop decides. Setting it sends no change signal, so listeners don't run
// because of it.
std::optional<bool> darkOverride;

struct Faces {
    bool regular = false;
    bool medium = false;
    bool bold = false;
};

// Files are looked for only on the first call, and the result holds for the rest of the process.
// Each face has its own flag, so a missing Medium doesn't disable Regular or Bold.
const Faces& registeredFaces() {
    static Faces faces;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString folder = fontsFolder();
        auto load = [&](const char* name) {
            const QString path = folder + u'/' + QLatin1String(name) + QStringLiteral(".ttf");
            if (!QFileInfo::exists(path)) return false;
            return QFontDatabase::addApplicationFont(path) >= 0;
        };
        faces.regular = load("Roboto-Regular");
        faces.medium = load("Roboto-Medium");
        faces.bold = load("Roboto-Bold");
    });
    return faces;
}

// Keeps a styled window's background in step with the desktop's appearance.
class WindowColorKeeper final : public QObject {
public:
    using QObject::QObject;
    // Returns false so that the window still handles the event itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange ||
            event->type() == QEvent::ThemeChange || event->type() == QEvent::Show) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) apply(widget);
        }
        return false;
    }
    static void apply(QWidget* window) {
        const QColor colour = windowColor().current();
        QPalette palette = window->palette();
        // setPalette() sends a PaletteChange that comes back through eventFilter(). This check
        // ends that second pass, which would otherwise set the palette again and again.
        if (palette.color(QPalette::Window) == colour) return;
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
    }
};

// Tells its listeners when the application's palette or theme changed: the
// application object receives every such change, whichever widget it reaches.
class AppearanceWatcher final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application object sees the events of other objects too, so without this
        // test one switch would notify once for each widget it reaches.
        if (watched == qApp &&
            (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
            // After Qt has handed the new palette down to every widget.
            QMetaObject::invokeMethod(this, &AppearanceWatcher::changed, Qt::QueuedConnection);
        return false;
    }
signals:
    void changed();
};

AppearanceWatcher* watcher() {
    static AppearanceWatcher* instance = [] {
        auto* w = new AppearanceWatcher(qApp);
        qApp->installEventFilter(w);
        return w;
    }();
    return instance;
}
}  // namespace

DynamicColor color(quint32 light, quint32 dark) {
    return DynamicColor{rgb(light), rgb(dark)};
}

#define TZ_THEME_COLOR(name, light, dark)                     \
    const DynamicColor& name() {                              \
        static const DynamicColor value = color(light, dark); \
        return value;                                         \
    }
TZ_THEME_COLOR(accent, 0x007FFF, 0x5AACFF)
TZ_THEME_COLOR(accentFill, 0x0066CC, 0x1F6FD1)
TZ_THEME_COLOR(accentText, 0x0062C4, 0x5AACFF)
TZ_THEME_COLOR(text, 0x04142F, 0xEDF3FF)
TZ_THEME_COLOR(secondary, 0x4E5D78, 0xB6C5DA)
TZ_THEME_COLOR(muted, 0x586477, 0x9AABC2)
TZ_THEME_COLOR(canvas, 0xF1F3F4, 0x182334)
TZ_THEME_COLOR(paper, 0xFFFFFF, 0x233147)
TZ_THEME_COLOR(blueWash, 0xEBF5FF, 0x1C314B)
TZ_THEME_COLOR(border, 0xD8E3ED, 0x35465C)
TZ_THEME_COLOR(controlBorder, 0x6E7B91, 0x7C8CA3)
TZ_THEME_COLOR(blueBorder, 0xC7E3FF, 0x345780)
TZ_THEME_COLOR(success, 0x057651, 0x7BEAC5)
TZ_THEME_COLOR(warning, 0xA66007, 0xFFCE8F)
TZ_THEME_COLOR(error, 0xBD0303, 0xFFA3A3)
#undef TZ_THEME_COLOR

const DynamicColor& windowColor() {
    // The light value equals that of blueWash, while the dark one comes to about 28, 48, 74, a
    // shade off blueWash's 28, 49, 75.
    static const DynamicColor value{QColor::fromRgbF(235 / 255.0f, 245 / 255.0f, 1.0f),
                                    QColor::fromRgbF(0.11f, 0.19f, 0.29f)};
    return value;
}

// The override wins even without an application object; with neither, the answer is light.
// Lightness runs from 0 to 255, so a window colour of 0x182334, at 38, counts as dark and white as
// light.
bool isDark() {
    if (darkOverride) return *darkOverride;
    if (!qGuiApp) return false;
    // The desktop's palette as Qt received it; our own windows set palettes
    // only on themselves, never on the application.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void setDarkOverrideForTesting(std::optional<bool> dark) {
    darkOverride = dark;
}

void paintWindowBackground(QPainter& painter, const QRectF& rect, bool darkAppearance) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, blueWash().resolve(darkAppearance));
    gradient.setColorAt(1, canvas().resolve(darkAppearance));
    painter.fillRect(rect, gradient);
}

QString fontsFolder() {
    return QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF");
}

// The size is rounded to whole pixels and kept at 1 or more, as Qt rejects a pixel size of zero:
// 13.5 gives 14 and 0.3 gives 1.
QFont font(qreal size, QFont::Weight weight) {
    const Faces& faces = registeredFaces();
    QFont::Weight faceWeight = QFont::Normal;
    bool available = faces.regular;
    if (weight == QFont::Bold || weight == QFont::DemiBold) {
        faceWeight = QFont::Bold;
        available = faces.bold;
    } else if (weight == QFont::Medium) {
        faceWeight = QFont::Medium;
        available = faces.medium;
    }
    QFont result;
    if (available) {
        result = QFont(QStringLiteral("Roboto"));
        result.setWeight(faceWeight);
    } else {
        // The fallback keeps the weight as requested, so DemiBold stays DemiBold here instead of
        // becoming Bold.
        result = QApplication::font();
        result.setWeight(weight);
    }
    // Sizes are device-independent pixels: Qt scales them for the screen, and
    // text keeps its size against the layout's insets whatever the font DPI.
    result.setPixelSize(std::max(1, qRound(size)));
    return result;
}

QFont nativeFont(qreal size) {
    return font(size, QFont::Normal);
}

void style(QWidget* window) {
    static WindowColorKeeper* keeper = new WindowColorKeeper(qApp);
    window->setAutoFillBackground(true);
    WindowColorKeeper::apply(window);
    window->installEventFilter(keeper);
    // Runs once the new palette has been handed down, which catches a colour replaced after the
    // filter ran. The window is also the context, so the captured pointer isn't used after its
    // destruction.
    onAppearanceChange(window, [window] { WindowColorKeeper::apply(window); });
}

void onAppearanceChange(QObject* context, std::function<void()> action) {
    // Without an application there is nothing to watch, and the action is dropped, not kept for
    // later.
    if (!qApp) return;
    QObject::connect(watcher(), &AppearanceWatcher::changed, context, std::move(action));
}

}  // namespace TaviTheme
}  // namespace tz

#include "TaviTheme.moc"
