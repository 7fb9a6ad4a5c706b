#include "player/PlayState.h"
