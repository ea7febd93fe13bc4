// Lookups in the reader-state table.
#include "status/state.h"

// Every other accessor here goes through ReaderStateTraitsOf, so its one range check guards each
// table read.
const ReaderStateTraits& ReaderStateTraitsOf(ReaderState state) {
  const int i = static_cast<int>(state);
  // The cast state is the index, so entries must stay in enum order; kHostKeyChanged is 14, and 15
  // or above gets entry 0.
  return i >= 0 && i < kReaderStateCount ? kReaderStates[i] : kReaderStates[0];
}

const char* ReaderStateText(ReaderState state) { return ReaderStateTraitsOf(state).text; }

const char* ReaderStateName(ReaderState state) { return ReaderStateTraitsOf(state).name; }

bool ReaderStateReachable(ReaderState state) { return ReaderStateTraitsOf(state).reachable; }

bool ReaderStateFailed(ReaderState state) { return ReaderStateTraitsOf(state).failed; }

OutageReader OutageReaderOf(ReaderState state) { return ReaderStateTraitsOf(state).outage; }
// True for kWrongPassword, kHostKeyUnknown and kHostKeyChanged; kPasswordWait gives false.
bool ReaderStateLocksOut(ReaderState state) { return ReaderStateTraitsOf(state).locks_out; }
