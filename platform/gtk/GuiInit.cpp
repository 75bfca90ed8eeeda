#include "platform/gtk/GuiInit.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "platform/gtk/ProgramFont.h"

namespace vexa::platform {

bool InitGui(int* argc, char*** argv, const char* programName, const char* displayName) {
    // Trace lines go to stdout, which the web processes share: one write per line keeps them
    // whole.
    if (DebugTraceEnabled()) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_set_prgname(programName);
    g_set_application_name(displayName);
    // The display's GL visuals are looked up when it opens, which loads the GL driver; the
    // user's own GDK_GL setting stays.
    if (!HardwareGlAvailable()) g_setenv("GDK_GL", "disable", FALSE);
    if (gtk_init_check(argc, argv) == FALSE) return false;
    // The program's own texts are Chinese; the desktop's default font may have no glyph of them.
    ApplyProgramFont();
    return true;
}

bool HardwareGlAvailable(const std::string& driFolder) {
    const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (software != nullptr && *software != '\0' && std::string(software) != "0") return false;
    GDir* dir = g_dir_open(driFolder.c_str(), 0, nullptr);
    if (dir == nullptr) return false;
    bool renderNode = false;
    for (const gchar* name = g_dir_read_name(dir); name != nullptr && !renderNode;
         name = g_dir_read_name(dir))
        renderNode = g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
    return renderNode;
}

void PresentProgramWindows() {
    GList* windows = gtk_window_list_toplevels();
    for (int boxes = 0; boxes < 2; ++boxes) {
        for (GList* item = windows; item != nullptr; item = item->next) {
            GtkWindow* window = GTK_WINDOW(item->data);
            bool isBox = gtk_window_get_transient_for(window) != nullptr;
            if (gtk_widget_get_visible(GTK_WIDGET(window)) && isBox == (boxes == 1))
                gtk_window_present(window);
        }
    }
    g_list_free(windows);
}

bool DebugTraceEnabled() {
    const char* domains = g_getenv("G_MESSAGES_DEBUG");
    if (domains == nullptr) return false;
    return std::strstr(domains, "vexa") != nullptr || std::strstr(domains, "all") != nullptr;
}

void DebugTrace(const std::string& line) {
    g_log("vexa", G_LOG_LEVEL_DEBUG, "%s", line.c_str());
}

}  // namespace vexa::platform
