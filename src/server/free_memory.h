#pragma once
// Internal to the HTTPS service: memory the process has freed goes back to the system.

namespace server::transport {

// The allocator keeps freed memory for later use, spread among the bodies and connections
// still held; after a burst of them the process would go on holding its peak. Asks it to
// give back the pages it holds free. Any thread; takes a few milliseconds.
void give_back_free_memory();

}  // namespace server::transport
