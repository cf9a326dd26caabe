// The character-output hook of the raw path. No output device is defined for
// it, so every text reaches nobody. Kept in a file of its own so that a test
// can link its own hook in its place.
#include "boot/fatal.h"

extern "C" void put_char(char) {}
