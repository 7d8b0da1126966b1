/*
 * Builds the transcription tab: an engine picker with its price and caption, and below it a block
 * for the on-device engine with language and model controls. Two sync closures carry the display,
 * one for the tab and one for the model block. Each reads the current state afresh, runs once
 * before its signals are connected, and runs again on each change. User actions go to the state or
 * its jobs object, and the widgets then show what those hold, not what was clicked.
 */
#include "popover/settings/SettingsTabs.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"
#include "popover/settings/SettingsWidgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace tz::popover {

QString localModelProgressText(const QString& label, std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction)) return label;
    const auto percent = static_cast<long long>(std::trunc(*fraction * 100.0));
    return label + QStringLiteral("  \u00B7  ") + QString::number(percent) + QStringLiteral(" %");
}

QString engineEntryText(TranscriptionEngine engine) {
    return engine == TranscriptionEngine::Cloud ? QStringLiteral("Cloud (Scribe v2)")
                                                : QStringLiteral("On-device (Whisper)");
}

namespace {

// A value outside the three cases gives an empty entry.
QString languageEntryText(TranscriptionLanguage language) {
    switch (language) {
    case TranscriptionLanguage::Auto: return QStringLiteral("Auto-detect");
    case TranscriptionLanguage::De: return QStringLiteral("Deutsch");
    case TranscriptionLanguage::En: return QStringLiteral("English");
    }
    return {};
}

// Unlike settingsStack(), this keeps a margin at the top. It belongs to each state's widget, so it
// disappears together with a hidden one.
QVBoxLayout* stack(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 4, 0, 0);  // 4 px above every state's block
    column->setSpacing(spacing);
    return column;
}

// The on-device model block: one look per state of the model.
QWidget* localModelControls(app::AppState& state, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("localModel"));
    // No spacing here, as each state's widget brings its own gap.
    QVBoxLayout* column = settingsStack(block, 0);

    auto* notInstalled = new QWidget(block);
    auto* notInstalledColumn = stack(notInstalled, 6);
    notInstalledColumn->addWidget(settingsCaption(
        QStringLiteral("The model isn't downloaded yet \u2014 needed before you can transcribe on-device."),
        notInstalled));
    auto* download = new QPushButton(QStringLiteral("Download model (~630 MB)"), notInstalled);
    download->setObjectName(QStringLiteral("downloadModel"));
    setIcon(download, QStringLiteral("arrow.down.circle"), ColorToken::Text, 14);
    notInstalledColumn->addWidget(download, 0, Qt::AlignLeft);

    auto* progress = new QWidget(block);
    auto* progressColumn = stack(progress, 4);
    auto* bar = new QProgressBar(progress);
    bar->setObjectName(QStringLiteral("modelProgress"));
    // A thousand steps let the bar move by tenths of a percent, finer than the whole percent in
    // the text.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    progressColumn->addWidget(bar);
    auto* progressText = settingsCaption(QString(), progress);
    progressText->setObjectName(QStringLiteral("modelProgressText"));
    progressColumn->addWidget(progressText);

    auto* busy = new QWidget(block);
    auto* busyColumn = stack(busy, 4);
    auto* busyRow = new QHBoxLayout;
    busyRow->setSpacing(6);
    busyRow->addWidget(new BusySpinner(12, busy), 0, Qt::AlignTop);
    auto* busyText = settingsCaption(QString(), busy);
    busyText->setObjectName(QStringLiteral("modelBusyText"));
    busyRow->addWidget(busyText, 1);
    busyColumn->addLayout(busyRow);

    auto* ready = new QWidget(block);
    auto* readyColumn = stack(ready, 0);
    auto* readyRow = new QHBoxLayout;
    auto* check = new QLabel(ready);
    check->setPixmap(PopoverIcons::icon(QStringLiteral("checkmark.circle.fill"), ColorToken::Green, 13).pixmap(13, 13));
    readyRow->addWidget(check);
    readyRow->addWidget(plainLabel(QStringLiteral("Model ready"), 11, ColorToken::Green, ready));
    readyRow->addStretch(1);
    auto* remove = new QPushButton(QStringLiteral("Delete"), ready);
    remove->setObjectName(QStringLiteral("deleteModel"));
    remove->setFont(TaviTheme::font(11));
    setDestructive(remove, true);
    readyRow->addWidget(remove);
    readyColumn->addLayout(readyRow);

    auto* failed = new QWidget(block);
    auto* failedColumn = stack(failed, 6);
    auto* failure = settingsCaption(QString(), failed, ColorToken::Red);
    failure->setObjectName(QStringLiteral("modelFailure"));
    failedColumn->addWidget(failure);
    auto* retry = new QPushButton(QStringLiteral("Retry download"), failed);
    retry->setObjectName(QStringLiteral("retryDownload"));
    failedColumn->addWidget(retry, 0, Qt::AlignLeft);

    // All five share one column. Hidden widgets take no room in a layout, so the one that sync
    // shows sits at the top.
    for (QWidget* look : {notInstalled, progress, busy, ready, failed}) column->addWidget(look);

    // The closures below keep this reference, so the jobs object has to outlive the block.
    TranscriptionJobs& jobs = state.transcriptionJobs();
    // The model's state is a variant, so it is in one state at a time. Preparing is split into two
    // looks: the bar when a usable fraction is known, the spinner when it is not. That makes five
    // looks for four states.
    auto sync = [&jobs, notInstalled, progress, busy, ready, failed, bar, progressText, busyText, failure] {
        const LocalModelState& model = jobs.localModelState();
        const auto* preparing = std::get_if<LocalModel::Preparing>(&model);
        // The pointer is tested before the fraction, and the fraction before its value, so nothing
        // absent is dereferenced. NaN and infinity count as not measured.
        const bool measured = preparing && preparing->fraction && std::isfinite(*preparing->fraction);
        notInstalled->setVisible(std::holds_alternative<LocalModel::NotInstalled>(model));
        progress->setVisible(measured);
        busy->setVisible(preparing && !measured);
        ready->setVisible(std::holds_alternative<LocalModel::Ready>(model));
        failed->setVisible(std::holds_alternative<LocalModel::Failed>(model));
        if (preparing) {
            // Clamped before scaling, so the value stays in the bar's range: 0.4275 gives 427, and
            // 1.2 gives 1000.
            if (measured) bar->setValue(static_cast<int>(std::clamp(*preparing->fraction, 0.0, 1.0) * 1000));
            // Both texts are filled although one of the two looks is hidden, so either is current
            // when a step gains or loses its fraction.
            progressText->setText(localModelProgressText(preparing->label, preparing->fraction));
            busyText->setText(preparing->label);
        }
        if (const auto* failure_ = std::get_if<LocalModel::Failed>(&model)) failure->setText(failure_->message);
    };
    sync();
    // The block is the context object: the connection ends with it, so sync is not called with
    // pointers to destroyed widgets.
    QObject::connect(&jobs, &TranscriptionJobs::localModelStateChanged, block, sync);
    // The buttons change no widget themselves. The look changes when the jobs object announces a
    // new state, and a retry makes the same call as a first download.
    QObject::connect(download, &QPushButton::clicked, block, [&jobs] { jobs.downloadLocalModel(); });
    QObject::connect(retry, &QPushButton::clicked, block, [&jobs] { jobs.downloadLocalModel(); });
    QObject::connect(remove, &QPushButton::clicked, block, [&jobs] { jobs.deleteLocalModel(); });
    return block;
}

}  // namespace

QWidget* buildTranscriptionSettingsTab(app::AppState& state, QWidget* page) {
    // The page must already have a QVBoxLayout, since the cast gives null for any other.
    auto* column = qobject_cast<QVBoxLayout*>(page->layout());
    auto* tab = new QWidget(page);
    QVBoxLayout* items = settingsStack(tab, 4);

    auto* engineRow = new QHBoxLayout;
    QComboBox* engine = settingsPicker(QStringLiteral("Engine"), "engine", engineRow, tab);
    // The enum value travels as item data, so sync and the handler find an engine by value and not
    // by its place in the list.
    for (TranscriptionEngine e : kAllTranscriptionEngines) engine->addItem(engineEntryText(e), static_cast<int>(e));
    auto* cost = plainLabel(QString(), 11, ColorToken::Secondary, tab);
    cost->setObjectName(QStringLiteral("engineCost"));
    engineRow->addWidget(cost);
    engineRow->addStretch(1);
    items->addLayout(engineRow);
    auto* engineCaption = settingsCaption(QString(), tab);
    engineCaption->setObjectName(QStringLiteral("engineCaption"));
    items->addWidget(engineCaption);

    // Language and model controls share this parent, so one setVisible() in sync shows or hides
    // them together.
    auto* local = new QWidget(tab);
    local->setObjectName(QStringLiteral("onDevice"));
    QVBoxLayout* localColumn = settingsStack(local, 4);
    QComboBox* language = settingsPicker(QStringLiteral("Language"), "language", localColumn, local);
    for (TranscriptionLanguage l : kAllTranscriptionLanguages) language->addItem(languageEntryText(l), static_cast<int>(l));
    localColumn->addWidget(settingsCaption(QStringLiteral("Auto-detect handles mixed German/English. Pick a language if "
                                                          "a call is only in one \u2014 it's more reliable."),
                                           local));
    localColumn->addWidget(localModelControls(state, local));
    items->addWidget(local);
    column->addWidget(tab);

    // Brings the tab in line with the state: both pickers, the price, the caption and whether the
    // on-device part shows. The signals and the choice handlers below all end here, so a new
    // element that depends on the engine belongs here too.
    auto sync = [&state, engine, language, cost, engineCaption, local] {
        const TranscriptionEngine chosen = state.transcriptionEngine();
        {
            // Setting the index from code is not a user's choice, so both pickers stay silent
            // meanwhile. The inner braces end the silence right after. findData() gives -1 for a
            // value not in the list, which clears the selection.
            const QSignalBlocker engineBlocker(engine), languageBlocker(language);
            engine->setCurrentIndex(engine->findData(static_cast<int>(chosen)));
            language->setCurrentIndex(language->findData(static_cast<int>(state.transcriptionLanguage())));
        }
        const AuthManager* auth = state.auth();
        // The state may have no auth manager; the price then counts in "credit". The caption needs
        // a plural for that one word alone, so "credit" reads "Costs credits per minute." and
        // "gold" stays "Costs gold per minute."
        const QString unit = auth ? auth->balanceUnit() : QStringLiteral("credit");
        cost->setText(costLabel(chosen, unit));
        // The caption names the same unit as the price beside the choice ("5 gold/min": "Costs gold per minute").
        const QString units = unit == QLatin1String("credit") ? QStringLiteral("credits") : unit;
        engineCaption->setText(chosen == TranscriptionEngine::Local
                                   ? QStringLiteral("Runs entirely on this computer \u2014 no credits, works offline, "
                                                    "audio never leaves your device.")
                                   : QStringLiteral("Sends the recording to Tavi's servers for the highest-quality "
                                                    "transcription with speaker labels. Costs ") +
                                         units + QStringLiteral(" per minute."));
        local->setVisible(chosen == TranscriptionEngine::Local);
    };
    sync();
    QObject::connect(&state, &app::AppState::transcriptionEngineChanged, tab, sync);
    QObject::connect(&state, &app::AppState::transcriptionLanguageChanged, tab, sync);
    // The price unit comes from the auth manager, so a change of user can alter both the price and
    // the caption.
    if (AuthManager* auth = state.auth()) QObject::connect(auth, &AuthManager::userChanged, tab, sync);
    // Every choice is handed to the state, also of the engine already chosen.
    QObject::connect(engine, &QComboBox::activated, tab, [&state, engine, sync](int index) {
        state.setTranscriptionEngine(static_cast<TranscriptionEngine>(engine->itemData(index).toInt()));
        // Run even if the state announced nothing, so that the picker returns to the engine the
        // state really holds.
        sync();
    });
    // activated is emitted for a user's choice and not for setCurrentIndex(), so sync does not
    // lead back here.
    QObject::connect(language, &QComboBox::activated, tab, [&state, language, sync](int index) {
        state.setTranscriptionLanguage(static_cast<TranscriptionLanguage>(language->itemData(index).toInt()));
        sync();
    });
    return page;
}

}  // namespace tz::popover
