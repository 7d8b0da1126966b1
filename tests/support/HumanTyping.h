#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tz::test {

// One key going down or up at a set time after the start of a script.
struct ScriptedKey {
    int atMs = 0;
    uint32_t keysym = 0;  // of the US layout's first or second level
    bool down = true;
};

// Types as a person does, through XTest on a connection of its own and on a
// thread of its own (so that the test's event loop runs meanwhile): each key
// goes down, is held 30–150 ms and comes up; the next key may go down before
// the last came up, as in fast typing. Characters of the US layout's first
// group (Tab "\t", Return "\n" and Escape "\x1b" included); a shifted character waits for the
// keys before it to come up and holds Shift around itself alone.
class HumanTypist {
public:
    ~HumanTypist();

    // Starts typing `text` at `keysPerSecond` on average (each gap drawn from
    // half to one and a half of the mean); returns at once.
    void start(const QString& text, double keysPerSecond = 12, uint32_t seed = 1);
    // Plays `keys` (in time order) at their times; returns at once.
    void startScript(std::vector<ScriptedKey> keys);
    bool done() const { return done_.load(); }
    // Waits until the whole text is typed; false when no display could be opened.
    bool finish();

    // Types `text` and returns once it is typed (the calling thread waits; use
    // `start` while something on this thread has to run).
    static bool type(const QString& text, double keysPerSecond = 12, uint32_t seed = 1);
    // One key, by keysym, held `holdMs`, on the calling thread.
    static bool press(uint32_t keysym, int holdMs = 80);

private:
    std::thread thread_;
    std::atomic<bool> done_{true};
    std::atomic<bool> ok_{true};
};

}  // namespace tz::test
