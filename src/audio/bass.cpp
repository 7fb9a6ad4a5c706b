#include "audio/bass.h"
