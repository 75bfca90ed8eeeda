// The movie player embedded in the main window: loads a movie by URL, delivers the movie's
// external-interface calls as invoke requests with a synchronous answer, and calls functions
// the movie registered.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexa::platform {

class IDialogWindow;

class IMovieView {
  public:
    // Gets one invoke request of the movie; whatever SetReturnValue set while it ran is the
    // call's result (nothing set: the movie gets null).
    using CallHandler = std::function<void(const std::string& request)>;
    // Gets the movie's fscommand calls (command, arguments).
    using FSCommandHandler =
        std::function<void(const std::string& command, const std::string& args)>;

    virtual ~IMovieView() = default;
    virtual void SetCallHandler(CallHandler handler) = 0;
    virtual void SetFSCommandHandler(FSCommandHandler handler) { (void)handler; }
    // Starts the player without a movie, so that a later LoadMovie only fetches and starts the
    // movie. A view that cannot start early does nothing here.
    virtual void PreparePlayer() {}
    // The origin ("scheme://host") the player's page fetches the movie's files from, which the
    // movie's server must let read its answers; "" when the page is on the server's own origin.
    virtual std::string PageOrigin() const { return {}; }
    // Loads the movie at url; it starts playing once it has loaded. A player that
    // PreparePlayer started takes it; when it did not come up, the movie gets a fresh page.
    virtual void LoadMovie(const std::string& url) = 0;
    virtual void Play() = 0;
    // Only has an effect while a call of the movie is being handled.
    virtual void SetReturnValue(const std::string& value) = 0;
    // Calls a function the movie registered with an invoke request; returns the result as an
    // XML value, or "" when there is none (unknown function, no movie, or a time-out).
    virtual std::string CallFunction(const std::string& request) = 0;
    // Position and size inside the parent window's child area.
    virtual void Place(int x, int y, int width, int height) = 0;
    virtual void Show() = 0;
    virtual void Focus() = 0;
    // Ends the movie before the program ends: the player writes what the movie stored, then
    // stops. Waits for that (a few seconds at most); later calls do nothing.
    virtual void EndMovie() {}
    // Checks in the background that the movie's sound can be heard; onProblem gets a line for
    // the run log, on another thread, when it cannot.
    virtual void CheckSoundOutput(std::function<void(const std::string& problem)> onProblem) {
        (void)onProblem;
    }
};

// The player of this platform: a web view running Ruffle, inside the window's child area.
// hostPage names the page of the movie-host folder that plays the movie.
std::unique_ptr<IMovieView> CreateMovieView(IDialogWindow& parent,
                                            const std::string& hostPage = "host.html");

// The web engine settings the player starts with, as environment variables (name, value) of
// the web processes.
std::vector<std::pair<std::string, std::string>> MovieEngineSettings();

// Puts MovieEngineSettings into the environment the web processes inherit, keeping any the
// user set. Call it first in main, while no other thread exists.
void TuneMovieEngine();

// The folder holding the host pages, the bridge script and the Ruffle files ("" when none is
// found): installed next to the program's share/ folder, else the build tree's copy.
std::string MovieHostFolder();

}  // namespace vexa::platform
