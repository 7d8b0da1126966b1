/*
 * Gives the view tests their common ground: a model whose actions write to a log, a private
 * settings file, and helpers for waiting and for screenshots. A test changes the state through
 * setState(), acts on a widget and reads calls to see which action ran, with no session manager
 * needed. SetUp() replaces the shared settings before it builds the composer, and TearDown() takes
 * back that replacement and the dark override, so neither reaches a later test.
 */
#pragma once

#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "core/TaviTheme.h"
#include "core/UserDefaults.h"
#include "assistant/ui/SwitchRecorder.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "support/TempDir.h"
#include "writing/views/WritingViewModel.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace tz::writing::test {

using tz::test::processEventsUntil;

using tz::test::SwitchRecorder;

using tz::test::screenshotPath;

// The condition is never met, so the event loop runs for the full time. This suits changes that
// offer nothing definite to wait for.
inline void settle(int ms = 80) {
    processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

using tz::test::switchAppearance;

// Saves `widget` as it is drawn now, in both appearances: <name>-light.png and <name>-dark.png.
inline void shoot(QWidget* widget, const QString& name) {
    for (bool dark : {false, true}) {
        switchAppearance(dark);
        widget->repaint();
        // The image is sized in device pixels and then told the ratio, so drawing stays in widget
        // units: 340 × 140 at ratio 2 gives 680 × 280 pixels.
        QImage image(widget->size() * widget->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(widget->devicePixelRatioF());
        // A new QImage holds uninitialised memory, which would show wherever the widget paints
        // nothing.
        image.fill(Qt::transparent);
        widget->render(&image);
        image.save(screenshotPath(QStringLiteral("writing-") + name + (dark ? "-dark.png" : "-light.png")));
    }
    // Leaves the light appearance on, whichever was on before the call.
    switchAppearance(false);
}

inline QString pngBase64(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xF6, 0xFA));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width(), 28), QColor(0x2F, 0x6F, 0xEB));
    p.setPen(Qt::black);
    p.drawText(QRect(16, 44, size.width() - 32, 40), Qt::AlignLeft, QStringLiteral("Re: Quarterly numbers"));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// A view model with a composer over a switchable recorder, a private settings
// file, and a log of the operations the windows call.
class WritingViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.path() + "/settings.json"));
        composer = std::make_unique<AskTaviComposer>(recorder, AskTaviComposer::Services{});
        // The model gets a bare pointer. It is declared after composer, so it is destroyed first.
        model.setComposer(composer.get());
        WritingActions& a = model.actions;
        a.trigger = [this](std::optional<QString> revising) {
            calls << "trigger:" + revising.value_or("-");
            // Clears the draft as well as logging, so text typed before a trigger does not carry
            // over.
            composer->clearDraft();
        };
        a.generate = [this] { calls << "generate"; };
        a.cancel = [this] { calls << "cancel"; };
        a.openHistory = [this] { calls << "openHistory"; };
        a.loadHistory = [this](bool more) { calls << (more ? "loadMore" : "refresh"); };
        a.openSession = [this](QString id) { calls << "openSession:" + id; };
        a.openRevision = [this](QString id) { calls << "openRevision:" + id; };
        a.clearRevision = [this] {
            calls << "clearRevision";
            // Changes the state besides logging, so the views see the selected revision go.
            WritingViewState s = model.state();
            s.selectedRevision.reset();
            model.setState(s);
        };
        a.deleteSelectedSession = [this] { calls << "delete"; };
        a.setProjectChoice = [this](QString choice) { calls << "project:" + choice; };
        a.openWritingModeSettings = [this] { calls << "settings"; };
        a.openPermissionSettings = [this] {
            calls << "permission";
            // Answers that the permission was not granted.
            return false;
        };
    }
    void TearDown() override {
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        UserDefaults::setSharedForTesting(nullptr);
    }
    // The compose page of a captured Mail field, with a screenshot and two projects.
    void compose() {
        setState([](WritingViewState& s) {
            s.phase = WritingPhase::Composing;
            s.status = "Writing into Mail · Reply to Ann";
            QImage shot(1280, 800, QImage::Format_RGB32);
            shot.fill(QColor(0xE8, 0xEE, 0xF8));
            s.screenshot = shot;
            s.projects = {{"p1", "Quarterly report", {}, false}, {"p2", "Hiring", {}, false}};
            s.projectChoice = "p2";
        });
    }
    void setState(const std::function<void(WritingViewState&)>& edit) {
        // Edits a copy and sets it back whole, so the model gets one change however many fields
        // the edit touches.
        WritingViewState s = model.state();
        edit(s);
        model.setState(s);
    }

    tz::test::TempDir dir;
    SwitchRecorder recorder;
    std::unique_ptr<AskTaviComposer> composer;
    WritingViewModel model;
    QStringList calls;
    tz::test::ManualClock clock;
};

}  // namespace tz::writing::test
