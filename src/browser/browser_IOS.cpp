#include "catalogue/Logging.h"
