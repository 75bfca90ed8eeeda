// Whether the web engine can play the movie's sound: it plays it through GStreamer, which needs
// an audio sink plugin (ALSA, PulseAudio or PipeWire) to reach the speaker.
#pragma once

#include <string>
#include <vector>

namespace vexa::platform {

// The audio sinks GStreamer may pick for the engine's sound, by name, best first; empty when
// it has none (or GStreamer cannot start). Loads GStreamer's plugin registry: can take a
// moment the first time.
std::vector<std::string> WebAudioSinks();

// The run log's line about the sinks: "" when there is one, else what is missing and which
// package brings it.
std::string WebAudioProblem(const std::vector<std::string>& sinks);

}  // namespace vexa::platform
