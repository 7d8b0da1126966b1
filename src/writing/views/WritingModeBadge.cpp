/*
 * Makes a small flat button that tells by its text, icon and colour whether writing happens on
 * this computer or online, and runs the given callback when clicked. The constructor reads the
 * mode once and keeps no copy of it.
 */
#include "writing/views/WritingModeBadge.h"

#include "core/TaviTheme.h"
#include "writing/views/WritingWidgets.h"

namespace tz::writing {

WritingModeBadge::WritingModeBadge(bool local, std::function<void()> openSettings, QWidget* parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("writingModeBadge"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    // A click must not take the keyboard focus from a text field being edited.
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setText(title(local));
    setFont(TaviTheme::font(10, QFont::Medium));
    const DynamicColor& color = local ? TaviTheme::success() : accentText();
    setThemedIcon(this, local ? QStringLiteral("doc.on.doc") : QStringLiteral("cloud"), color, 12);
    auto tint = [this, &color] {
        QPalette p = palette();
        p.setColor(QPalette::ButtonText, color.current());
        setPalette(p);
    };
    tint();
    TaviTheme::onAppearanceChange(this, tint);
    setToolTip(toolTipText());
    setAccessibleName(accessibleText(local));
    // The callback moves into the connection and lives as long as it does; an empty one makes the
    // click do nothing.
    connect(this, &QToolButton::clicked, this, [openSettings = std::move(openSettings)] {
        if (openSettings) openSettings();
    });
}

QString WritingModeBadge::title(bool local) {
    return local ? QStringLiteral("On this computer") : QStringLiteral("Online · Zorvik");
}

QString WritingModeBadge::accessibleText(bool local) {
    return local ? QStringLiteral("Written on this computer. Opens settings.")
                 : QStringLiteral("Written online by your assistant on Zorvik. Opens settings.");
}

QString WritingModeBadge::toolTipText() {
    return QStringLiteral("Change where Tavi writes in Settings → Autocomplete");
}

}  // namespace tz::writing
