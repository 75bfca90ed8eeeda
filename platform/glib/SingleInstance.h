// One running copy of the program per user: the first start holds a lock in the state folder for
// as long as it runs; a later start asks it to come to the front and gives way, touching nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vexa::platform {

class CSingleInstance {
  public:
    enum class EClaim {
        kFirst,       // this copy runs; later starts reach onAnotherStart
        kHandedOver,  // another copy runs and was asked to come to the front
        kUnsure,      // the lock could not be taken or refused (a read-only folder): run anyway
    };

    CSingleInstance();
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the lock file "vexa.lock" in folder. With kFirst, onAnotherStart runs on GLib's
    // default main context (the UI loop) each time a later start hands over to this copy. The
    // claim holds until this object goes or the process ends, however it ends.
    EClaim Claim(const std::string& folder, std::function<void()> onAnotherStart);

  private:
    struct SState;
    std::unique_ptr<SState> m_state;
};

}  // namespace vexa::platform
