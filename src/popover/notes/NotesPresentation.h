#pragma once

// The notes sections name their colours with the window's tokens and show
// outside text in tool tips through the window's plain-text helper.
#include "popover/PopoverColors.h"
#include "popover/PopoverWidgets.h"
