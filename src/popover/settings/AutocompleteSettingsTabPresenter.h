#pragma once

#include "autocomplete/AutocompleteModelCatalog.h"
#include "autocomplete/AutocompleteSettingsModel.h"
#include "popover/PopoverColors.h"

#include <QList>
#include <QString>

#include <optional>

namespace tz::popover {

// The texts and choices of the Autocomplete settings tab, plain data in and out.
namespace AutocompleteSettingsTabPresenter {

// bytes / 10^9 with one decimal: "1.3 GB".
QString sizeText(qint64 bytes);
// "Qwen3.5 2B · 1.3 GB".
QString pickerText(const AutocompleteModel& model);
// "Download (1.3 GB)".
QString downloadTitle(const AutocompleteModel& model);

// The model with exactly this id in `models`, else the first one.
AutocompleteModel chosen(const QList<AutocompleteModel>& models, const QString& id);
// The picker row of `id`, or -1 when no model has it.
int pickerIndex(const QList<AutocompleteModel>& models, const QString& id);

// "Words per Tab": 1, 2, 3, 4, then "All" (0). The row of a stored value, or -1.
inline constexpr qint64 kWordsPerTabValues[] = {1, 2, 3, 4, 0};
int wordsPerTabIndex(qint64 stored);

// Installed memory in bytes, read from a meminfo file ("MemTotal: … kB").
std::optional<qint64> installedMemory(const QString& meminfoPath = QStringLiteral("/proc/meminfo"));
// Whether a computer with `installed` bytes has less memory than the model is
// meant for (below advised GiB × 0.95). Unknown memory warns of nothing.
bool lacksMemory(std::optional<qint64> installed, int advisedMemoryGB);

// The status line under the switch.
struct StatusLine {
    bool visible = false;
    QString text;
    ColorToken color = ColorToken::Secondary;
    QString symbol;        // shown before the text; empty for none
    bool spinner = false;  // a small busy indicator before the text
    QString action;        // a button below the text; empty for none
};
StatusLine statusLine(const AutocompleteStatus& status);

// The disabled apps (id → name) in the order of their rows: by name, plain
// case-sensitive comparison.
QList<QPair<QString, QString>> disabledRows(const QMap<QString, QString>& apps);

}  // namespace AutocompleteSettingsTabPresenter

}  // namespace tz::popover
