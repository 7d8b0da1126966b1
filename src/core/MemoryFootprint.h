#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace tz::platform {
class MemoryInfo;
}

namespace tz {

// Diagnostic log lines of the process's memory footprint under the category
// "memory". Measures, formats and logs; nothing reads its output but a person
// reading the log. Callable from any thread.
namespace MemoryFootprint {

// Where the footprint is read; the app hands in its platform's MemoryInfo at
// start-up. Without one (or after nullptr) /proc/self is read.
void setSource(std::shared_ptr<platform::MemoryInfo> source);

// The footprint in bytes; 0 when the system does not tell.
std::uint64_t currentBytes();

// Reads the footprint, logs "footprint @ <label>: <size>" and returns it.
std::uint64_t log(const QString& label);
// Logs "footprint @ <label>: <before> → <after> (<difference>)".
void logRelease(const QString& label, std::uint64_t before, std::uint64_t after);
// Logs heartbeatMessage().
void logHeartbeat(qint64 elapsedSec, std::uint64_t bytes, std::uint64_t baseline);
// "footprint @ recording+<s>s: <size> (<difference> since start)".
QString heartbeatMessage(qint64 elapsedSec, std::uint64_t bytes, std::uint64_t baseline);

// "512 B", "1.50 KB", "212.40 MB", … up to TB; always a decimal point.
QString format(std::uint64_t bytes);
// "+" and the size of later − earlier, or "-" and the size of earlier − later.
QString signedDifference(std::uint64_t earlier, std::uint64_t later);

}  // namespace MemoryFootprint
}  // namespace tz
