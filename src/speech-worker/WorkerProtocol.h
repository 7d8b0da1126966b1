#pragma once

// The speech worker's pipe protocol, shared by the worker and the app's client.
//
// Requests on the worker's standard input, one after another: a little-endian
// uint32 length, that many bytes of a JSON object with the request's "id" (a
// number), then, when the object has "samples": N, N little-endian 32-bit float
// samples (16 kHz mono).
// Replies on its standard output: one JSON object per request, on one line, with
// the request's "id": {"id", "ok": true, …} or {"id", "ok": false, "error": "<sentence>"}.
// The app takes a reply only for the request it waits for, and only with every
// field below present and of its type.
//
// Commands ("command"):
//   "load"       {"model": path}                       loads the recognizer model
//   "unload"     {}                                    releases it
//   "transcribe" {"samples", "options": {…}}           → {"results": [{"language", "segments": [
//                                                           {"start","end","text","words": [[text,start,end]…]}]}]}
//   "diarize"    {"samples", "options": {…}}           → {"turns": [[start, end, speaker]…]}
//   "attach"     {"turns", "segments", "threshold"}    → {"speakerSegments": [[{"start","end","speakers","text"}…]…]}
// The worker ends when its input closes.

#include <cstdint>

namespace tz::speech::protocol {
// A header larger than this is refused (the worker stops).
constexpr std::uint32_t kMaxHeaderBytes = 64u * 1024u * 1024u;
// More samples than this in one request are refused: about 12 hours at 16 kHz.
constexpr std::uint64_t kMaxSamples = 16000ull * 3600ull * 12ull;
}  // namespace tz::speech::protocol
