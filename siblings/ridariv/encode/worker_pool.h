// The threads that encode a large JPEG beside the thread that asked for it.
//
// One pool serves the whole process, so that a host converting on several
// threads at once shares the machine's cores instead of starting cores x
// calls threads. It is made when a conversion first needs it: as many
// threads as the process may run on cores (its affinity mask, as nproc
// counts them), less one for the calling thread, which always works too,
// and at most kMaxPoolThreads, named "ridariv-encode". A thread that cannot be started is done
// without; with none, the caller does all the work alone.
//
// Lifetime. Between conversions the threads wait, idle, with every signal
// blocked so that the host's signals reach the host's threads. They stop
// when the library is unloaded (dlclose) or the process exits: a static
// object's destructor tells them to stop and joins each one, so no thread
// runs the library's code once it is gone. A thread busy with a conversion
// of another host thread stops when it has no more of that conversion's
// work to take, and the conversion's own thread finishes it. The pool's
// state lives in the library's own memory and is never destroyed, so that
// such a conversion still finds it intact while the process exits. After
// fork(), the child has none of the parent's threads: it makes the pool
// anew (the parent's lock may have been held by one of them) and starts
// threads of its own when it needs them.
#ifndef RIDARIV_WORKER_POOL_H
#define RIDARIV_WORKER_POOL_H

#include "ridariv/ridariv.h"

namespace ridariv {

constexpr int kMaxPoolThreads = 63;

// Work that the calling thread and some of the pool's threads share. Work()
// runs on each of them at once and returns when nothing is left for that
// thread to take. It must not throw.
class SharedWork {
 public:
  virtual void Work() = 0;

 protected:
  ~SharedWork() = default;
};

// How many of the pool's threads a conversion may ask for, starting them if
// they are not yet running: 0 when none can be had.
int AvailableHelpers();

// Runs work->Work() on the calling thread and on up to `helpers` of the
// pool's threads, and returns once every thread that took part has returned
// from it.
void RunOnPool(SharedWork* work, int helpers);

// For tests and benchmarks: the threads a conversion uses, the caller
// included; 0, the default, takes them from the cores the process may run
// on.
RIDARIV_EXPORT void SetEncodeThreads(int threads);

// Stops the pool's threads and waits for them, as unloading the library
// does; unlike unloading, they start again when next needed. For tests that
// count the calls a conversion makes from a pool not yet started.
RIDARIV_EXPORT void StopWorkerPool();

}  // namespace ridariv

#endif  // RIDARIV_WORKER_POOL_H
