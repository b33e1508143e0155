// The sockets that another thread has shut down (the console's kill keys), until their owner closes
// them. Both socket implementations consult it so that every wait, send and receive on such a
// socket fails at once, whether or not the system itself wakes a pending wait for a shutdown from
// another thread (Linux does, Windows and wine do not reliably).
#pragma once

#include "platform/Platform.h"

namespace platform::shutdown_registry {

void add(SocketHandle socket);
// The owner forgets its socket when it closes it: the system may hand the same handle to a new
// socket at once, which must not inherit the mark.
void remove(SocketHandle socket);
bool contains(SocketHandle socket);

}  // namespace platform::shutdown_registry
