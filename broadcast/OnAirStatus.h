#pragma once

#include <QMetaType>

namespace qln {

// The station's on-air status, kept by the on-air state and shown by the
// on-air indicator; travels as a signal argument.
enum class OnAirStatus : int {
    Off = 0,             // broadcasting is off (link disabled or stopped)
    Connecting = 1,      // enabled, and the encoder has not answered a status check yet
    OnAir = 2,           // the last status check succeeded
    ConnectionLost = 3,  // the encoder stopped answering while on air; the heartbeat keeps trying
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::OnAirStatus)
