// The fuzz targets over the whole stack. Each takes one input of any bytes and runs it end to
// end; a fault stops the process with a message (or is caught by the sanitizers). Each is run
// a bounded number of times from a fixed seed as a test, and as a libFuzzer target.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/stack_rig.h"

namespace fuzz {

// The box's 128-byte responses: each one kept, changed word by word (and summed again), flipped,
// cut, extended or replaced as the input says, through the bring-up of a warm or cold box and a
// read of every item of the device's property table.
Settled RunResponses(const uint8_t* data, std::size_t size);

// The device and configuration descriptors the bare bridge and the running device show at
// enumeration, edited as the input says.
Settled RunDescriptors(const uint8_t* data, std::size_t size);

// The encoder firmware file of a cold box: its size and bytes from the input.
Settled RunFirmwareFile(const uint8_t* data, std::size_t size);

// The registry configuration: each value of the install data kept, given another number,
// another type, another text, or dropped, as the input says.
Settled RunRegistry(const uint8_t* data, std::size_t size);

// A client's stream requests to a ready device: pins opened with any format, states set with
// any word, connection properties, reads and writes with any headers, closes. The box comes up
// once per process (StartStreams); each input ends with every stream it opened closed.
bool StartStreams();
void RunStreams(const uint8_t* data, std::size_t size);
// Unplugs the box; true when nothing was left behind.
bool StopStreams();

// One whole run: plugged, settled, every property read when the device is ready, unplugged;
// the process stops when the driver left anything behind.
Settled RunStack(const StackOptions& options);

// Reads every item of the device's property table (the Get ones) with generous buffers; each
// request must complete. Used after a bring-up to reach the handlers that talk to the box.
void ReadEveryProperty(StackRun& run);

}  // namespace fuzz
