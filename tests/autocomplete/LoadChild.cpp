// Starts the autocomplete manager over a models folder and a settings file and
// loads its model once; prints the status and whether a model is loaded.
//   tz_autocomplete_load_child MODELS_FOLDER SETTINGS_FILE
#include "ManagerFixture.h"

#include "autocomplete/AutocompleteEngine.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tz;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    AutocompleteModelStore::setModelsFolderForTesting(QString::fromLocal8Bit(argv[1]));
    UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(QString::fromLocal8Bit(argv[2])));
    test::ManagerServices fakes;
    int code = 0;
    {
        AutocompleteManager manager(fakes.services());
        try {
            test::runTask(manager.ensureModelLoaded());
            const bool loaded = test::runTask(manager.engine().loadedModelPath()).has_value();
            std::printf("%s loaded=%s\n", qUtf8Printable(manager.status().describe()), loaded ? "true" : "false");
        } catch (...) {
            code = 3;
        }
    }
    UserDefaults::setSharedForTesting(nullptr);
    return code;
}
