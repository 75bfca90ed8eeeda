// The movie player on WebKitGTK: a web view whose host page runs Ruffle. The page and its own
// files come from the "vexa-host" URI scheme, on an origin that stays the same from one start
// to the next, so what the player stores for the movie is found again; the movie and what it
// loads come from the movie's server, which lets that origin read them. The movie's calls reach
// the host as synchronous posts to the scheme. What the player gives the movie is listed in
// movie/bridge.js.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/ProgramFont.h"
#include "platform/webkit/IMovieView.h"

namespace vexa::platform {

class CWebMovieView : public IMovieView {
  public:
    CWebMovieView(GtkLayout* container, std::string hostFolder, std::string hostPage);
    ~CWebMovieView() override;
    CWebMovieView(const CWebMovieView&) = delete;
    CWebMovieView& operator=(const CWebMovieView&) = delete;

    void SetCallHandler(CallHandler handler) override { m_handler = std::move(handler); }
    void SetFSCommandHandler(FSCommandHandler handler) override {
        m_fsCommandHandler = std::move(handler);
    }
    void PreparePlayer() override;
    std::string PageOrigin() const override;
    void EndMovie() override;
    void CheckSoundOutput(std::function<void(const std::string& problem)> onProblem) override;
    void LoadMovie(const std::string& url) override;
    void Play() override;
    void SetReturnValue(const std::string& value) override;
    std::string CallFunction(const std::string& request) override;
    void Place(int x, int y, int width, int height) override;
    void Show() override;
    void Focus() override;

    WebKitWebView* View() const { return m_view; }

  private:
    static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
    static void OnWebProcessTerminated(WebKitWebView* view,
                                       WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static gboolean OnPageFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
    // The page that PreparePlayer loaded says its player is there; returns the movie asked for
    // meanwhile ("" for none yet), which the page then loads itself.
    std::string OnPlayerPageReady(const std::string& pageUrl);
    // Loads the host page with movieUrl ("" for none yet).
    bool LoadHostPage(const std::string& movieUrl);
    // Whether the page gets the host's own origin (the program's page) or the movie's.
    bool OwnOrigin() const;
    // Runs script in the page and waits for its string result while the loop runs; nothing
    // when the page did not answer within timeoutMs.
    std::optional<std::string> EvaluateAndWait(const std::string& script, unsigned timeoutMs);
    void ServeFile(WebKitURISchemeRequest* request, const std::string& path);
    void ServeCall(WebKitURISchemeRequest* request);
    static void ServeDeviceFont(WebKitURISchemeRequest* request);
    void RunScript(const std::string& script);

    GtkLayout* m_container;
    std::string m_hostFolder;
    std::string m_hostPage;
    WebKitWebContext* m_context = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_placed = false;
    std::string m_pageBase;  // the address the page was last loaded under
    // Whether the page PreparePlayer loaded is the one showing, and whether its player is there;
    // a movie asked for before that waits in m_pendingMovie.
    bool m_prepared = false;
    bool m_pageReady = false;
    std::string m_pendingMovie;
    bool m_pendingPlay = false;
    CallHandler m_handler;
    FSCommandHandler m_fsCommandHandler;
    bool m_ended = false;
    // The movie asked for last, and how often it started again after the web engine crashed.
    std::string m_movieUrl;
    int m_restarts = 0;
    std::thread m_soundCheck;
    // One slot per movie call being handled (calls nest when a handler runs a modal loop).
    std::vector<std::optional<std::string>> m_answers;
};

// Where the player keeps its website data (the movie's shared objects): "player" in the
// program's per-user data folder; "" when there is no such folder.
std::string PlayerDataFolder();

// The language tags for the web view, from the process's locale; never "C" or "POSIX", which
// Ruffle rejects as invalid tags.
std::vector<std::string> PreferredLanguages();

// The player's device-font options for the host page, a JavaScript object literal: the font
// file fetched from url as the font source, and its faces as the player's sans, serif and
// typewriter fonts. "{}" without a font.
std::string DeviceFontOptions(const std::optional<ProgramFont>& font, const std::string& url);

// text as a JavaScript string literal in double quotes.
std::string JsStringLiteral(const std::string& text);

}  // namespace vexa::platform
