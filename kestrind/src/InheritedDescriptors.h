#pragma once

// Closes every descriptor above standard error but the two kept (-1: none):
// a worker serves with its own, not with what the first process holds for
// itself, such as the metrics server's listening socket.
void CloseInheritedDescriptors(int fdKeep, int fdAlsoKeep);
