/*
 * Wraps the platform's movie view as the dialog's player control. Create makes at most one view at
 * a time through the factory it was given, routes the view's two events to the sinks set by
 * SetEventSink, and places and shows it. Every later method passes through to the view and does
 * nothing, or returns an empty string, while there is no view.
 */
#include "app/CShockwaveflash1.h"

#include <utility>

namespace vexa {

CShockwaveflash1::CShockwaveflash1(ViewFactory factory) : m_factory(std::move(factory)) {}

CShockwaveflash1::~CShockwaveflash1() {
    // The view holds handlers that use this object's sinks, and the sinks are destroyed before
    // m_view. Resetting the view first means no event can arrive once the sinks are gone.
    DestroyWindow();
}

bool CShockwaveflash1::Create(platform::IDialogWindow& parent, int x, int y, int width, int height,
                              int id) {
    // A second Create replaces the earlier view, so the control never holds two players.
    DestroyWindow();
    if (!m_factory) return false;
    m_view = m_factory(parent);
    // A factory that returns no view leaves the control uncreated, and m_id is not set.
    if (!m_view) return false;
    m_id = id;
    // Movie calls are delivered while the view lives; the sink may change meanwhile.
    m_view->SetCallHandler([this](const std::string& request) {
        if (m_onFlashCall) m_onFlashCall(request);
    });
    m_view->SetFSCommandHandler([this](const std::string& command, const std::string& args) {
        if (m_onFSCommand) m_onFSCommand(command, args);
    });
    m_view->Place(x, y, width, height);
    m_view->Show();
    return true;
}

void CShockwaveflash1::DestroyWindow() {
    m_view.reset();
}

void CShockwaveflash1::SetEventSink(FlashCallSink onFlashCall, FSCommandSink onFSCommand) {
    m_onFlashCall = std::move(onFlashCall);
    m_onFSCommand = std::move(onFSCommand);
}

void CShockwaveflash1::PreparePlayer() {
    if (m_view) m_view->PreparePlayer();
}

std::string CShockwaveflash1::PageOrigin() const {
    return m_view ? m_view->PageOrigin() : std::string();
}

void CShockwaveflash1::EndMovie() {
    if (m_view) m_view->EndMovie();
}

void CShockwaveflash1::CheckSoundOutput(std::function<void(const std::string& problem)> onProblem) {
    if (m_view) m_view->CheckSoundOutput(std::move(onProblem));
}

void CShockwaveflash1::LoadMovie(int layer, const std::string& url) {
    // The player holds one movie; every layer replaces it.
    (void)layer;
    if (m_view) m_view->LoadMovie(url);
}

void CShockwaveflash1::Play() {
    if (m_view) m_view->Play();
}

std::string CShockwaveflash1::CallFunction(const std::string& request) {
    return m_view ? m_view->CallFunction(request) : std::string();
}

void CShockwaveflash1::SetReturnValue(const std::string& value) {
    if (m_view) m_view->SetReturnValue(value);
}

void CShockwaveflash1::MoveWindow(int x, int y, int width, int height) {
    if (m_view) m_view->Place(x, y, width, height);
}

void CShockwaveflash1::ShowWindow() {
    if (m_view) m_view->Show();
}

void CShockwaveflash1::SetFocus() {
    if (m_view) m_view->Focus();
}

}  // namespace vexa
