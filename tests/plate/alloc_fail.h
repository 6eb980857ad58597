// A test hook over the global operator new of the plate tests: makes one allocation fail with
// std::bad_alloc, as it does when memory runs out.
#pragma once

namespace allocfail {

// The n-th allocation from now on (1 = the next) throws std::bad_alloc; 0 switches it off.
// Only this test executable's allocations count; one thread at a time.
void FailNth(int n);
// Whether the armed failure has happened (the countdown ran out).
bool Fired();

}  // namespace allocfail
