#pragma once

namespace tz::LlamaRuntime {

// Routes the library's log to the "autocomplete-engine" category (once per process).
void ensureLogRouted();
// Loads the best CPU back end and initialises the library once per process;
// false when no back end could be loaded.
bool ensureStarted();

}  // namespace tz::LlamaRuntime
