// Decoding ahead on the host: an AheadPlatform on std::thread, for tests,
// benchmarks and the fuzz target. Each DecodeAhead made here lives for the
// rest of the process (its threads never end).
#pragma once

#include "decompress/decode_ahead.h"

namespace kova::test {

// A DecodeAhead with the given number of worker threads (1..7), started.
DecodeAhead* HostAhead(int workers);
// AheadRestart on a stream in memory, which must stay valid until the next
// restart (restart on none, size 0, before it goes away).
void HostRestart(DecodeAhead* a, const uint8_t* stream, uint32_t size);

}  // namespace kova::test
