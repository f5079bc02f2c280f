// While set, every nothrow operator new of the test program fails, as it would
// when memory runs out.
#pragma once

namespace kv::test {

extern bool failNothrowNew;

}  // namespace kv::test
