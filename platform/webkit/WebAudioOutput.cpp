#include "platform/webkit/WebAudioOutput.h"

#include <gst/gst.h>

namespace vexa::platform {

std::vector<std::string> WebAudioSinks() {
    std::vector<std::string> sinks;
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        if (error != nullptr) g_error_free(error);
        return sinks;
    }
    // What the engine's automatic audio sink chooses from: audio sinks ranked at least
    // "marginal" (a rank the user lowered to none in GST_PLUGIN_FEATURE_RANK drops out).
    GList* factories = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
    for (GList* item = factories; item != nullptr; item = item->next) {
        const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(item->data));
        // The automatic sinks only choose among the others.
        if (name != nullptr && !g_str_has_prefix(name, "auto")) sinks.emplace_back(name);
    }
    gst_plugin_feature_list_free(factories);
    return sinks;
}

std::string WebAudioProblem(const std::vector<std::string>& sinks) {
    if (!sinks.empty()) return {};
    return "The web engine has no audio output: the movie's sounds are not heard. Install "
           "gstreamer1.0-alsa (or gstreamer1.0-pulseaudio or gstreamer1.0-pipewire)";
}

}  // namespace vexa::platform
