#pragma once

// Moved to the platform layer; kept so that existing includes work.
#include "platform/Clock.h"
