#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace tz::coach {

// What the coach is doing, as the tray window shows it.
namespace CoachStates {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Preparing {
    QString label;
    bool operator==(const Preparing&) const = default;
};
struct Active {
    bool operator==(const Active&) const = default;
};
struct Failed {
    QString message;
    std::optional<QString> code;  // the transcription server's machine code
    bool operator==(const Failed&) const = default;
};
}  // namespace CoachStates
using CoachState = std::variant<CoachStates::Idle, CoachStates::Preparing, CoachStates::Active, CoachStates::Failed>;

}  // namespace tz::coach
