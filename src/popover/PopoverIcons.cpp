/*
 * Finds the SVG behind a symbol name and draws it as an icon in one palette colour. icon()
 * resolves the colour, path() locates the file, and themeFile() supplies the name from the table.
 * path() and icon() each keep a static cache without a lock, so both belong on the GUI thread,
 * where pixmaps must be made anyway. Misses are cached too: a theme installed while the program
 * runs is not picked up until the next start.
 */
#include "popover/PopoverIcons.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <utility>

namespace tz::popover::PopoverIcons {

namespace {

// Symbol name → file under the theme's "scalable" folder (without ".svg").
const std::pair<const char*, const char*> kTable[] = {
    {"gearshape", "emblems/emblem-system-symbolic"},
    {"arrow.triangle.2.circlepath", "actions/view-refresh-symbolic"},
    {"person.crop.circle", "status/avatar-default-symbolic"},
    {"person.crop.circle.badge.checkmark", "status/avatar-default-symbolic"},
    {"record.circle", "actions/media-record-symbolic"},
    {"square.and.arrow.up", "actions/document-send-symbolic"},
    {"camera.fill", "devices/camera-photo-symbolic"},
    {"camera", "devices/camera-photo-symbolic"},
    {"trash", "places/user-trash-symbolic"},
    {"pause.fill", "actions/media-playback-pause-symbolic"},
    {"play.fill", "actions/media-playback-start-symbolic"},
    {"stop.circle.fill", "actions/media-playback-stop-symbolic"},
    {"pause.circle.fill", "actions/media-playback-pause-symbolic"},
    {"mic.slash.fill", "status/microphone-sensitivity-muted-symbolic"},
    {"waveform", "devices/audio-input-microphone-symbolic"},
    {"lightbulb", "categories/emoji-objects-symbolic"},
    {"exclamationmark.triangle.fill", "status/dialog-warning-symbolic"},
    {"arrow.up.doc", "actions/go-up-symbolic"},
    {"ellipsis.circle", "actions/view-more-symbolic"},
    {"folder", "status/folder-open-symbolic"},
    {"doc.text", "mimetypes/text-x-generic-symbolic"},
    {"xmark", "ui/window-close-symbolic"},
    {"chevron.down", "ui/pan-down-symbolic"},
    {"chevron.right", "ui/pan-end-symbolic"},
    // The settings page's tabs and its on-device model block.
    {"person.2.wave.2", "legacy/system-users-symbolic"},
    {"square.and.pencil", "actions/document-edit-symbolic"},
    {"text.cursor", "actions/insert-text-symbolic"},
    {"lock.shield", "status/security-high-symbolic"},
    {"arrow.down.circle", "places/folder-download-symbolic"},
    {"checkmark.circle.fill", "emblems/emblem-ok-symbolic"},
    // The account, Ask and room cards.
    {"person.crop.circle.fill", "status/avatar-default-symbolic"},
    {"door.left.hand.open", "actions/system-log-out-symbolic"},
    {"circlebadge.2.fill", "status/starred-symbolic"},
    {"checklist", "actions/view-list-bullet-symbolic"},
    {"bubble.left.and.bubble.right", "actions/chat-message-new-symbolic"},
    {"bell", "legacy/preferences-system-notifications-symbolic"},
    {"calendar", "mimetypes/x-office-calendar-symbolic"},
    {"rectangle.dashed.badge.record", "actions/selection-mode-symbolic"},
    {"paperplane.fill", "actions/mail-send-symbolic"},
    {"checkmark.seal.fill", "emblems/emblem-ok-symbolic"},
    {"arrow.up.right", "actions/go-up-symbolic"},
    {"person.3.fill", "legacy/system-users-symbolic"},
    {"antenna.radiowaves.left.and.right", "devices/network-wireless-symbolic"},
    // The theme has no raised hand: a claim of the microphone shows the microphone.
    {"hand.raised", "devices/audio-input-microphone-symbolic"},
    {"hand.raised.fill", "devices/audio-input-microphone-symbolic"},
    {"hand.raised.slash", "status/microphone-sensitivity-muted-symbolic"},
};

}  // namespace

// Exact, case-sensitive match in table order, so the first entry would win if a symbol were listed
// twice. "camera" gives "devices/camera-photo-symbolic", without the folder prefix and ".svg" that
// path() adds.
QString themeFile(const QString& symbol) {
    for (const auto& [name, file] : kTable)
        if (symbol == QLatin1String(name)) return QString::fromLatin1(file);
    return {};
}

// Keeps the table's order. Different symbols may share one file, as "camera" and "camera.fill" do,
// so this is not a list of distinct images.
QStringList symbols() {
    QStringList out;
    for (const auto& entry : kTable) out << QString::fromLatin1(entry.first);
    return out;
}

QString path(const QString& symbol) {
    static QHash<QString, QString> found;
    if (const auto it = found.constFind(symbol); it != found.constEnd()) return *it;
    const QString file = themeFile(symbol);
    QString result;
    if (!file.isEmpty()) {
        const QString relative = QStringLiteral("icons/Adwaita/scalable/") + file + QStringLiteral(".svg");
        // Searches the user's data folder before the system ones, so a user's own copy of the
        // theme wins. The fixed folder below covers a session whose data paths leave out
        // /usr/share.
        result = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
        if (result.isEmpty() && QFileInfo::exists(QStringLiteral("/usr/share/") + relative))
            result = QStringLiteral("/usr/share/") + relative;
    }
    // An empty result is stored as well, which spares the disk search on later calls for an
    // unknown symbol or a missing file.
    found.insert(symbol, result);
    return result;
}

QIcon icon(const QString& symbol, ColorToken token, int size) {
    const QColor color = resolve(token);
    // The key holds the resolved colour, not the token, so a switch between light and dark gets
    // its own entry instead of a stale icon. Alpha is included: OnAccent at 16 gives
    // "trash|#ffffffff|16", while a translucent white differs in its first two digits.
    const QString key = symbol + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size);
    static QHash<QString, QIcon> cache;
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    const QString file = path(symbol);
    QIcon result;
    if (!file.isEmpty()) {
        QSvgRenderer renderer(file);
        if (renderer.isValid()) {
            const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
            // The pixmap is sized in device pixels but painted in logical ones: size 16 at ratio 2
            // allocates 32 by 32, and once the ratio is set the painter's 16 by 16 rectangle fills
            // it.
            QPixmap pixmap(QSize(size, size) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            // A new pixmap's contents are undefined. The tinting below relies on alpha 0 wherever
            // the icon draws nothing.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, size, size));
            // Symbolic icons are drawn in one grey: paint the wanted colour through their shape.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            // SourceIn multiplies the new colour by the alpha already there, so smooth edges
            // survive and the empty area stays clear.
            painter.fillRect(QRectF(0, 0, size, size), color);
            painter.end();
            result.addPixmap(pixmap);
            // A disabled button shows its icon faded.
            QPixmap faded(pixmap.size());
            faded.setDevicePixelRatio(ratio);
            faded.fill(Qt::transparent);
            QPainter fade(&faded);
            // Opacity scales the alpha, so a fully opaque pixel ends near 89 of 255. Supplying
            // this pixmap for the disabled mode keeps Qt from generating its own greyed version.
            fade.setOpacity(0.35);
            fade.drawPixmap(0, 0, pixmap);
            fade.end();
            result.addPixmap(faded, QIcon::Disabled);
        }
    }
    // Also stores the null icon of a missing or invalid file.
    cache.insert(key, result);
    return result;
}

}  // namespace tz::popover::PopoverIcons
