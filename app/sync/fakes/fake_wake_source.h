/*
 * A wake source that tests trigger by calling wake(), which emits woke at once.
 */
#pragma once

#include "app/sync/wake_source.h"

namespace halvo::sync {

class FakeWakeSource final : public WakeSource {
    Q_OBJECT
public:
    using WakeSource::WakeSource;
    void wake() { Q_EMIT woke(); }
};

} // namespace halvo::sync
