// The application object: shows the main dialog modally and ends when it closes. One copy runs
// per user: a later start gives way to it before anything of the running copy is touched.
#pragma once

#include <functional>

#include "app/CMireloDlg.h"

namespace vexa {

class CMireloApp {
  public:
    explicit CMireloApp(CMireloDlg::Platform platform) : m_platform(std::move(platform)) {}
    void SetTrace(CMireloDlg::TraceProc trace) { m_trace = std::move(trace); }
    // Asked first: false when another copy runs (and has been asked to come to the front).
    void SetInstanceClaim(std::function<bool()> claim) { m_claim = std::move(claim); }
    // Runs the dialog; returns false, as the application has no message loop of its own.
    // result gets the dialog's end code (0 when another copy runs and no dialog was shown).
    bool InitInstance(int* result = nullptr);

  private:
    CMireloDlg::Platform m_platform;
    CMireloDlg::TraceProc m_trace;
    std::function<bool()> m_claim;
};

}  // namespace vexa
