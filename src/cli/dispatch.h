#pragma once

namespace vorlets {

// Carries out the command named by the argument vector in Process().Args and
// returns the exit status of a run that ends normally (always 0). Fatal exits
// and aborts leave from inside the commands.
int Dispatch();

}  // namespace vorlets
