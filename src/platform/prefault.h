// Pages mapped before they are first written.
#pragma once

#include <cstddef>

namespace kv {

// Asks the system to back the whole pages inside [begin, begin + size) with
// writable memory without writing to them, so that the first writes there
// take no page faults. false where the system cannot; the pages then fault
// when written, as they would have.
bool prefaultForWriting(void* begin, size_t size);

}  // namespace kv
