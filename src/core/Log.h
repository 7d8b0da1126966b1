#pragma once

#include <QLoggingCategory>

// Every component logs under "team.zorvik.corvalis.<component>".
// In one .cpp:  TZ_LOGGING_CATEGORY(lcMemory, "memory")
// Elsewhere:    Q_DECLARE_LOGGING_CATEGORY(lcMemory)
#define TZ_LOGGING_CATEGORY(name, component) Q_LOGGING_CATEGORY(name, "team.zorvik.corvalis." component)
