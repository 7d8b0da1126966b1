/*
 * Shows the downloaded models list in a real window and checks its rows, sizes and delete buttons
 * against files on disk. The fixture points the shared settings and both model folders into a
 * temporary folder, then builds the jobs object around an engine that deletes for real but
 * transcribes nothing. Each test writes its files and sets the speech state before show() creates
 * the view. Sizes arrive later, so a test has to run the event loop before it reads them. settle()
 * comes after that wait, as it pictures whatever the page shows at that moment.
 */
#include "popover/settings/DownloadedModelsView.h"

#include "autocomplete/AutocompleteModelStore.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "core/UserDefaults.h"
#include "transcription/TranscriptionJobs.h"
#include "transcription/models/SpeechModelStore.h"

#include "support/ContrastAudit.h"
#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace tz;
using namespace tz::test;

namespace {

// The on-device engine as far as the list uses it: deleting removes the models folder.
class FolderOnlyEngine final : public OnDeviceTranscriber {
public:
    QCoro::Task<LocalTranscript> finishLive() override { co_return LocalTranscript{}; }
    QCoro::Task<LocalTranscript> transcribeFile(QString, std::optional<QString>) override { co_return LocalTranscript{}; }
    QCoro::Task<void> prepare(std::function<void(std::optional<double>, QString)>) override { co_return; }
    // Counts the call and also removes the folder, so a test can tell that the engine was asked
    // and that the files really went.
    QCoro::Task<void> deleteModels() override {
        ++deletes;
        SpeechModelStore::removeModels();
        co_return;
    }
    int deletes = 0;
};

// The parent folders are made first because opening a file does not create them. A size of 0 gives
// an empty file, which is enough for a marker. A failed open records a failure and leaves this
// helper, but the calling test goes on.
void writeFile(const QString& path, qint64 bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}


class DownloadedModelsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings and folders are redirected before the jobs object exists, so that nothing it
        // looks up while being built comes from the user's own files.
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file("settings.json")));
        SpeechModelStore::setModelsFolderForTesting(dir.file("Models"));
        AutocompleteModelStore::setModelsFolderForTesting(dir.file("Autocomplete Models"));
        TranscriptionJobs::Services services;
        services.onDevice = engine;
        jobs = std::make_unique<TranscriptionJobs>(services);
    }
    void TearDown() override {
        jobs.reset();
        // These overrides are static and would otherwise carry over into the next test of the
        // process.
        SpeechModelStore::setModelsFolderForTesting({});
        AutocompleteModelStore::setModelsFolderForTesting({});
        UserDefaults::setSharedForTesting(nullptr);
    }

    // The view in a card of the settings page's width, as the Transcription tab shows it.
    QWidget* show(AutocompleteModelStore* models) {
        page = std::make_unique<QWidget>();
        page->setFixedWidth(380);
        taviAppearance(page.get());  // the settings window's look
        auto* column = new QVBoxLayout(page.get());
        // Margins of 18 on both sides of the 380 wide page leave 344 for the card, and the layout
        // inside the card takes nothing more from it.
        column->setContentsMargins(18, 18, 18, 18);
        auto* card = new TaviCard(false, 12, page.get());
        auto* inCard = new QVBoxLayout(card);
        inCard->setContentsMargins(0, 0, 0, 0);
        view = new popover::DownloadedModelsView(models, *jobs, card);
        inCard->addWidget(view);
        column->addWidget(card);
        // The stretch takes the spare height, so the card keeps its natural height instead of
        // growing with the page.
        column->addStretch(1);
        page->show();
        return page.get();
    }
    QStringList labels() const {
        QStringList texts;
        for (auto* l : view->findChildren<QLabel*>()) {
            // Asks whether a label would show inside the view, so labels the view has hidden do
            // not count as text on the page.
            if (l->isVisibleTo(view)) texts << l->text();
        }
        return texts;
    }
    void settle(const QString& screenshot) {
        // Handling one event can post another, such as a new layout, so several rounds run before
        // the page is resized and pictured.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        page->adjustSize();
        const QImage shot = page->grab().toImage();
        shot.save(screenshotPath(screenshot));
        EXPECT_EQ(contrastFaults(shot, page.get()), "") << screenshot.toStdString();
    }

    TempDir dir;
    std::shared_ptr<FolderOnlyEngine> engine = std::make_shared<FolderOnlyEngine>();
    std::unique_ptr<TranscriptionJobs> jobs;
    std::unique_ptr<QWidget> page;
    // Owned by the card inside `page`, so it is valid only as long as that page; null until show()
    // has run.
    popover::DownloadedModelsView* view = nullptr;
};

TEST_F(DownloadedModelsViewTest, ListsTheSpeechModelsWithTheirMeasuredSizeAndDeletesThem) {
    writeFile(SpeechModelStore::modelFilePath(), 300'000);
    ASSERT_TRUE(SpeechModelStore::markReady());
    jobs->setLocalModelState(LocalModel::Ready{});
    show(nullptr);
    // Shown at once with 0 bytes; the size arrives from the measurement.
    ASSERT_EQ(view->rows().size(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return view->transcriptionBytes() > 0; }));
    // A lower bound, because the measurement may count more in the folder than the model file
    // itself.
    EXPECT_GE(view->transcriptionBytes(), 300'000);
    // Copied after the size has arrived, so that its detail text holds the measured size the label
    // should show.
    const auto row = view->rows().at(0);
    EXPECT_EQ(row.name, QStringLiteral("Whisper large-v3 turbo"));
    settle(QStringLiteral("downloaded-models-speech.png"));
    EXPECT_TRUE(labels().contains(row.detail())) << labels().join(" | ").toStdString();
    EXPECT_TRUE(labels().contains(*DownloadedModelsList::total(view->rows())));
    // The button's object name is "delete-" followed by the row's id, which for the speech model
    // is "transcription".
    auto* button = view->findChild<QPushButton*>(QStringLiteral("delete-transcription"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Delete Whisper large-v3 turbo"));

    button->click();
    // No autocomplete store was passed to show(), so the speech row is the only one and deleting
    // it empties the list.
    ASSERT_TRUE(processEventsUntil([&] { return view->rows().isEmpty(); }));
    EXPECT_EQ(engine->deletes, 1);
    EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::modelsFolder()));
    // The size has its own wait, since it need not drop to 0 at the moment the row goes.
    ASSERT_TRUE(processEventsUntil([&] { return view->transcriptionBytes() == 0; }));
    settle(QStringLiteral("downloaded-models-empty.png"));
    EXPECT_TRUE(labels().contains(QString::fromLatin1(DownloadedModelsList::kEmpty)));
    EXPECT_TRUE(labels().contains(QString::fromLatin1(DownloadedModelsList::kFootnote)));
}

TEST_F(DownloadedModelsViewTest, CatalogFilesComeAndGoWithTheStoreAndTheSpeechState) {
    const AutocompleteModel writing = LocalWritingModelCatalog::all().at(0);
    const AutocompleteModel projector = LocalWritingModelCatalog::projectors().at(0);
    for (const auto& entry : {writing, projector}) {
        writeFile(AutocompleteModelStore::fileURL(entry), 10);
        writeFile(AutocompleteModelStore::markerURL(entry), 0);
    }
    AutocompleteModelStore store;
    writeFile(SpeechModelStore::modelFilePath(), 50'000);
    // The ready marker is not written here: the speech row depends on this state, not on the
    // marker.
    jobs->setLocalModelState(LocalModel::Ready{});
    show(&store);
    ASSERT_TRUE(processEventsUntil([&] { return view->transcriptionBytes() > 0; }));
    QStringList ids;
    for (const auto& row : view->rows()) ids << row.id;
    // Order matters: the store's rows come first, as listed in the catalog, and the speech model
    // is last.
    EXPECT_EQ(ids, (QStringList{writing.id, projector.id, QStringLiteral("transcription")}));
    settle(QStringLiteral("downloaded-models-three.png"));

    // A new speech download hides the speech row; the catalog rows stay.
    jobs->setLocalModelState(LocalModel::Preparing{0.2, QStringLiteral("Downloading model…")});
    // No events run between the change of state and this check, so the view has to update its rows
    // within the call.
    EXPECT_EQ(view->rows().size(), 2);

    // Deleting a catalog row removes its file through the store.
    auto* button = view->findChild<QPushButton*>(QStringLiteral("delete-") + writing.id);
    ASSERT_TRUE(button);
    button->click();
    EXPECT_FALSE(AutocompleteModelStore::isInstalled(writing));
    // Of three rows the speech one is hidden and one catalog row is now deleted, which leaves the
    // projector. This too is checked without running the event loop.
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows().at(0).id, projector.id);
}

}  // namespace
