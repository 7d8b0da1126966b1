// The contrast audit of the window tests finds a faint text or outline wherever
// a control draws it, and nothing in a readable control of the same kind.

#include "core/TaviComponents.h"
#include "support/ContrastAudit.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTabBar>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace tz::test {
namespace {

constexpr QColor kFaint{0xC8, 0xC8, 0xC8};  // 1.7:1 on white
// About 13:1 on white, far above what either audit asks for.
constexpr QColor kReadable{0x30, 0x30, 0x30};

// A case states the expected result of both audits, so a faint text must not be reported as a
// faint outline, nor the other way round.
struct AuditCase {
    const char* name;
    // Builds the control as a child of the given window, which then owns it. The style is there
    // for the case that needs it; the others ignore it.
    std::function<QWidget*(QWidget* parent, QStyle* fusion)> make;
    bool faintText;
    bool faintOutline;
};

QComboBox* picker(QWidget* parent, const QColor& text) {
    auto* combo = new QComboBox(parent);
    combo->addItem(QStringLiteral("Auto-detect"));
    // Starts from the picker's own palette and changes the one role its label is drawn in.
    QPalette palette = combo->palette();
    palette.setColor(QPalette::ButtonText, text);
    combo->setPalette(palette);
    return combo;
}

QTabBar* tabs(QWidget* parent, const QColor& text) {
    auto* bar = new QTabBar(parent);
    bar->addTab(QStringLiteral("General"));
    bar->addTab(QStringLiteral("Meetings"));
    // Colours the titles through a style sheet, where the picker uses its palette, so the audit
    // meets both ways of setting a colour. Without a border, the titles are what is left to
    // measure.
    bar->setStyleSheet(QStringLiteral("QTabBar::tab { color: %1; padding: 6px; border: none; }").arg(text.name()));
    return bar;
}

TEST(ContrastAuditTest, FindsFaintTextsAndOutlinesWhereverAControlDrawsThem) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    // setStyle doesn't take ownership, so the style is held here and outlives each window of the
    // loop below.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const AuditCase cases[] = {
        // A picker's arrow is drawn in the text colour: its label is measured beside it.
        {"faint picker label", [](QWidget* p, QStyle*) { return picker(p, kFaint); }, true, false},
        {"readable picker label", [](QWidget* p, QStyle*) { return picker(p, kReadable); }, false, false},
        {"faint tab titles", [](QWidget* p, QStyle*) { return tabs(p, kFaint); }, true, false},
        {"readable tab titles", [](QWidget* p, QStyle*) { return tabs(p, kReadable); }, false, false},
        // The base style outlines a radio button in the window colour darkened: 2:1 on white.
        {"radio button in the base style",
         [](QWidget* p, QStyle* base) {
             auto* radio = new QRadioButton(QStringLiteral("On this computer"), p);
             radio->setStyle(base);
             return radio;
         },
         false, true},
        {"radio button in the app's style",
         [](QWidget* p, QStyle*) { return new QRadioButton(QStringLiteral("On this computer"), p); }, false, false},
    };
    for (const AuditCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // Applied before the palette is read, because the lines below replace two of its roles. A
        // white background makes the ratios hold whichever appearance is in use.
        taviAppearance(&window);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, kReadable);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(12, 12, 12, 12);
        QWidget* control = c.make(&window, fusion.get());
        column->addWidget(control);
        window.resize(260, 80);
        window.show();
        // A control without a visible region would give the audits nothing to measure, and the
        // cases that expect no finding would pass for the wrong reason.
        ASSERT_TRUE(processEventsUntil([&] { return control->isVisible() && !control->visibleRegion().isEmpty(); }));
        const QImage shot = window.grab().toImage();
        // Both audits work on the same picture, so their results belong to one state of the
        // window.
        const auto texts = lowContrastTexts(shot, &window);
        const auto outlines = lowContrastOutlines(shot, &window);
        // Compares in both directions: a missed faint text fails, and so does a finding in a
        // readable control. The findings are printed with the failure.
        EXPECT_EQ(!texts.isEmpty(), c.faintText) << describeFindings(texts);
        EXPECT_EQ(!outlines.isEmpty(), c.faintOutline) << describeFindings(outlines);
    }
}

}  // namespace
}  // namespace tz::test
