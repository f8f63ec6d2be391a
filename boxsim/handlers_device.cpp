// Commands about the box itself: what it is and what its encoder firmware is doing.
#include "boxsim/handlers.h"

namespace boxsim {

void HandleFirmwareState(BoxState& state, const DecodedBlock&, Reply& reply) {
  reply.Set(0, state.firmwareState);
}

void HandleDeviceInfo(BoxState& state, const DecodedBlock&, Reply& reply) {
  for (std::size_t i = 0; i < state.deviceInfo.size(); ++i) reply.Set(i, state.deviceInfo[i]);
}

}  // namespace boxsim
