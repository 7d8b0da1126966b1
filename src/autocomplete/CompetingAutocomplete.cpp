#include "autocomplete/CompetingAutocomplete.h"

namespace tz {

namespace {

// The script an interpreter runs: its first argument that is not an option.
QString scriptOf(const platform::RunningProcess& process) {
    for (qsizetype i = 1; i < process.arguments.size(); ++i) {
        if (!process.arguments[i].startsWith(QLatin1Char('-'))) return process.arguments[i];
    }
    return {};
}

bool runs(const CompetingProgram& program, const platform::RunningProcess& process) {
    if (!program.executable.isEmpty()) return process.executable == program.executable;
    const QString script = scriptOf(process);
    return script == program.script || script.endsWith(QLatin1Char('/') + program.script);
}

}  // namespace

const QList<CompetingProgram>& CompetingAutocomplete::knownPrograms() {
    // The IBus engine of Typing Booster completes words in any application and
    // takes Tab to pick a suggestion; its launcher runs the engine in Python.
    static const QList<CompetingProgram> programs{
        {QStringLiteral("Typing Booster"), {}, QStringLiteral("ibus-typing-booster/engine/main.py")},
    };
    return programs;
}

std::optional<QString> CompetingAutocomplete::find(const QList<platform::RunningProcess>& processes,
                                                   const platform::RunningProcess& self) {
    for (const platform::RunningProcess& process : processes) {
        if (process.pid == self.pid || process.zombie || !process.uid || process.uid != self.uid) continue;
        // The same program file, whatever it is called: another build of the app elsewhere is no copy.
        if (self.program && process.program == self.program) return QStringLiteral("another copy of this app");
        for (const CompetingProgram& program : knownPrograms()) {
            if (runs(program, process)) return program.name;
        }
    }
    return std::nullopt;
}

}  // namespace tz
