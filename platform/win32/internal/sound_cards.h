// The sound cards' state, shared by the mixer API and the cards' test interface.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/sound_cards.h"

namespace plat::win32::detail {

// One mixer device; a handle keeps the card it was opened on, so that a card taken out fails
// its handles instead of handing them to the card now at the same id.
struct SoundCard {
  test::win32::MixerDeviceModel model;
};

struct SoundCards {
  std::mutex mutex;
  std::vector<std::shared_ptr<SoundCard>> devices;
  std::size_t writes = 0;
};

SoundCards& TheSoundCards();

}  // namespace plat::win32::detail
