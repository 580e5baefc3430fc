// The engine's process-wide state: the status byte the self-tests leave and the calling
// thread's last error. Every export reports its result through Finish. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

namespace ce {

// The status byte of the last self-test run; 0 is healthy.
std::uint8_t Status();
void SetStatus(std::uint8_t status);

// Records a failure as the thread's last error and passes the result on.
int Finish(int result);

// True when a self-test failed, after which every cipher, digest and random export
// answers CE_ERROR_SELFTEST.
inline bool Refusing() { return Status() != 0; }

// Runs every known-answer self-test and stores the status byte; returns it.
std::uint8_t RunSelfTests();

}  // namespace ce
