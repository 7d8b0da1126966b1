#pragma once

#include "platform/RunningProcesses.h"

#include <QList>
#include <QString>

#include <optional>

namespace tz {

// A program that shows word suggestions while typing in any application and
// takes Tab for them, as autocomplete does.
struct CompetingProgram {
    QString name;        // for the log
    QString executable;  // its program file's name, or
    QString script;      // the end of the path of the script its interpreter runs
};

// Finds another autocomplete program among the running processes: one of the
// known programs, or a second copy of this application (the same program
// file), run by this user.
class CompetingAutocomplete {
public:
    static const QList<CompetingProgram>& knownPrograms();
    // The name of the first competitor among `processes`, or nothing.
    static std::optional<QString> find(const QList<platform::RunningProcess>& processes,
                                       const platform::RunningProcess& self);
};

}  // namespace tz
