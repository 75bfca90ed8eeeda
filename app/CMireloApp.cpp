#include "app/CMireloApp.h"

namespace vexa {

bool CMireloApp::InitInstance(int* result) {
    // Two copies would share the recording files, the outbox and the run log, and each would
    // wipe or move what the other has in hand.
    if (m_claim && !m_claim()) {
        if (m_trace) m_trace("another copy runs: handed over to it");
        if (result != nullptr) *result = 0;
        return false;
    }
    int end = 0;
    {
        CMireloDlg dlg(m_platform);
        dlg.SetTrace(m_trace);
        end = dlg.DoModal();
        if (m_trace) m_trace("ending: destroying the dialog");
    }
    if (m_trace) m_trace("ending: dialog destroyed");
    if (result != nullptr) *result = end;
    return false;
}

}  // namespace vexa
