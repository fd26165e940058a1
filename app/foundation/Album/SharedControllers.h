#pragma once
// Makes both shared result controllers (their first fetch runs on the main queue) so the album
// and the pickers find them ready. Callable from any thread but the main thread's waiters.
void warmSharedFetchedResultsControllers();
