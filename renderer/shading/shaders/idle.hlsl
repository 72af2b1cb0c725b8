// The idle thread's work: a dispatch that does nothing, so the queue has something to finish.
[numthreads(1, 1, 1)] void CSMain() {}
